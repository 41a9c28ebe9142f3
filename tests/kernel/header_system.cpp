// platform/kernel.h compiled as kernel-mode C++: no exceptions, no RTTI,
// no C++ library headers.
#include "tests/kernel/header_units.h"

namespace {

#define VEX_PROBE_VALUE(probe) probe,
const size_t layoutInSystemCode[] = {VEX_KERNEL_LAYOUT_PROBES(VEX_PROBE_VALUE)};

}  // namespace

extern "C" KERNEL_LAYOUT KernelLayoutInSystemCode(void)
{
    return KERNEL_LAYOUT{sizeof layoutInSystemCode / sizeof layoutInSystemCode[0],
                         layoutInSystemCode};
}

extern "C" void RunHelpersInSystemCode(HELPER_OUTCOME* Outcome)
{
    HelperScenario(Outcome);
}

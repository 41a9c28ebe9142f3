/* platform/kernel.h compiled as strict C11. */
#include "tests/kernel/header_units.h"

#define VEX_PROBE_VALUE(probe) probe,
static const size_t layoutInC[] = {VEX_KERNEL_LAYOUT_PROBES(VEX_PROBE_VALUE)};

KERNEL_LAYOUT KernelLayoutInC(void)
{
    /* The count is worked out from the array itself, so it follows the probe list, and the pointer
       stays valid because the array is static. */
    KERNEL_LAYOUT layout = {sizeof layoutInC / sizeof layoutInC[0], layoutInC};
    return layout;
}

void RunHelpersInC(HELPER_OUTCOME *Outcome)
{
    HelperScenario(Outcome);
}

// Interrupt request levels: one per thread, as one per processor would be.
#include <string>

#include "platform/kernel.h"
#include "sim/kernel/thread_state.h"
#include "sim/kernel/verifier.h"

namespace vexsim::kernel::detail {

ThreadState& CurrentThread()
{
    // In the initial thread-data block, as the platform library is loaded
    // with the program: reached without a call.
    [[gnu::tls_model("initial-exec")]] thread_local ThreadState state;
    return state;
}

// Compares the calling thread's level with PASSIVE_LEVEL and does nothing when they match. It
// hands no result back, so a service that calls it cannot branch on the outcome.
void RequirePassiveLevel(const char* service, const void* caller)
{
    const KIRQL irql = CurrentThread().irql;
    if (irql != PASSIVE_LEVEL)
        ReportViolation(rules::CallAbovePassive, caller,
                        std::string(service) + " at IRQL " + std::to_string(irql));
}

}  // namespace vexsim::kernel::detail

using vexsim::kernel::ReportViolation;
using vexsim::kernel::detail::CurrentThread;
namespace rules = vexsim::kernel::rules;

extern "C" {

NTSYSAPI KIRQL NTAPI KeGetCurrentIrql(VOID)
{
    return CurrentThread().irql;
}

NTSYSAPI KIRQL FASTCALL KfRaiseIrql(KIRQL NewIrql)
{
    auto& thread = CurrentThread();
    // Raising to the current level is accepted: 2 to 2 passes, 2 to 1 is reported.
    if (NewIrql < thread.irql)
        ReportViolation(rules::IrqlRaisedDown, __builtin_return_address(0),
                        "from " + std::to_string(thread.irql) + " to " + std::to_string(NewIrql));
    // Read before the overwrite, because the caller needs the previous level to pass to
    // KfLowerIrql later.
    const KIRQL old = thread.irql;
    thread.irql = NewIrql;
    return old;
}

NTSYSAPI VOID FASTCALL KfLowerIrql(KIRQL NewIrql)
{
    auto& thread = CurrentThread();
    if (NewIrql > thread.irql)
        ReportViolation(rules::IrqlLoweredUp, __builtin_return_address(0),
                        "from " + std::to_string(thread.irql) + " to " + std::to_string(NewIrql));
    thread.irql = NewIrql;
}

}  // extern "C"

// Per-thread kernel state: the thread's IRQL, the spin locks it holds and,
// on a system thread, where PsTerminateSystemThread jumps to.
#pragma once

#include <csetjmp>
#include <vector>

#include "platform/kernel.h"

namespace vexsim::kernel::detail {

struct ThreadState {
    KIRQL irql = PASSIVE_LEVEL;
    std::vector<PKSPIN_LOCK> heldLocks;
    // Set while a system thread runs.
    std::jmp_buf* exitJump = nullptr;
    PKSTART_ROUTINE startRoutine = nullptr;
};

ThreadState& CurrentThread();

// Reports a call of `service` made above PASSIVE_LEVEL.
void RequirePassiveLevel(const char* service, const void* caller);

}  // namespace vexsim::kernel::detail

// Spin locks held by the calling thread, for the host's rule that no
// notification is made while one is held.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/kernel.h"

namespace vexsim::kernel {

size_t SpinLocksHeldByCurrentThread();

// Runs on a thread that is about to take a spin lock, before it tries, at
// the thread's own IRQL; `systemThread` tells a system thread. A test holds
// a driver thread at that point to order it against another. Empty: none.
using SpinLockHook = std::function<void(PKSPIN_LOCK lock, bool systemThread)>;
void SetSpinLockHook(SpinLockHook hook);

}  // namespace vexsim::kernel

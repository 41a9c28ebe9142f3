// Events, as a test orders driver threads by them.
#pragma once

#include <functional>

#include "platform/kernel.h"

namespace vexsim::kernel {

// Runs on a thread that is about to reset an event, before it does;
// `systemThread` tells a system thread. A test holds a driver thread at
// that point to order it against another. Empty: none.
using EventResetHook = std::function<void(PRKEVENT event, bool systemThread)>;
void SetEventResetHook(EventResetHook hook);

}  // namespace vexsim::kernel

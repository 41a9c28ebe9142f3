// Whether the simulated machine has come to rest: nothing in it can move
// on until somebody outside sets an event or moves the clock. A client that
// waits for rest after each of its actions sees the driver's threads do
// the same work at the same point of time in every run, however the host
// machine schedules them.
#pragma once

#include <chrono>

namespace vexsim::kernel {

// True when every system thread is blocked in a wait and no blocked wait
// (of any thread) can end now: none of its objects is signalled as it
// needs and its time-out, if any, has not come.
bool AtRest();

// Waits in real time until AtRest(); false if it does not come within
// `limit`.
bool WaitUntilAtRest(std::chrono::milliseconds limit);

}  // namespace vexsim::kernel

// The kernel's clock. System time runs with the host machine's clock
// unless a test switches it to virtual time: then it moves only when the
// test advances it or a thread delays (a delay moves it on by its length
// instead of sleeping), and timed waits expire as it passes their deadline.
// A move wakes only the waits it ends, and a delay yields the processor
// only when it ended one, so a loop of delays costs the same on a busy
// machine as on an idle one.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/kernel.h"

namespace vexsim::kernel {

// 100 ns units.
inline constexpr LONGLONG kMicrosecond = 10;
inline constexpr LONGLONG kMillisecond = 10'000;
inline constexpr LONGLONG kSecond = 10'000'000;

// Switches to virtual time, starting at `start` (by default the current
// system time, so the clock does not jump).
void UseVirtualTime();
void UseVirtualTime(LONGLONG start);
void UseRealTime();
bool IsVirtualTime();

// Moves virtual time on; only valid while virtual time is in use. Returns
// how many timed waits the move ended (each is woken).
size_t AdvanceVirtualTime(LONGLONG interval);

// 100 ns units since 1601, as KeQuerySystemTime reports it.
LONGLONG SystemTime();

// The steady clock's reading at which real system time reaches
// `systemTime` (meaningful in real time only).
std::chrono::steady_clock::time_point SteadyTimeAt(LONGLONG systemTime);

// Threads blocked in KeWaitForSingleObject / KeWaitForMultipleObjects now.
size_t ThreadsWaiting();

}  // namespace vexsim::kernel

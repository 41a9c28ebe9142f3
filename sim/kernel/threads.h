// System threads: each runs its start routine on a POSIX thread at
// PASSIVE_LEVEL and ends when the routine returns or calls
// PsTerminateSystemThread, from any call depth.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vexsim::kernel {

size_t RunningSystemThreadCount();

// CPU time in ns (user and kernel) used so far by every system thread of
// this process, those still running and those that have ended.
int64_t SystemThreadCpuNs();

// Waits (in real time) until no system thread runs; true when none does.
bool WaitForSystemThreads(std::chrono::milliseconds timeout);

// Gives running system threads up to `grace` to end, then reports each one
// still running (with the call that created it); true when none is left.
bool VerifyNoSystemThreads(std::chrono::milliseconds grace);

// Fails the nth PsCreateSystemThread from now (1: the next one) with
// STATUS_INSUFFICIENT_RESOURCES; 0 disarms it.
void FailNthThreadCreation(uint64_t n);

// Whether a thread is blocked waiting on `object`: an event, or a thread
// object (what ObReferenceObjectByHandle gave for a system thread's handle).
bool IsAwaited(const void* object);

// Runs on a system thread as it calls PsTerminateSystemThread, before it
// ends; an empty routine removes it.
using ThreadEndHook = std::function<void()>;
void SetThreadEndHook(ThreadEndHook hook);

}  // namespace vexsim::kernel

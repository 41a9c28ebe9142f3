// Rest: every system thread waits, and no wait can end by itself.
#include "sim/kernel/rest.h"

#include <mutex>
#include <thread>

#include "sim/kernel/clock.h"
#include "sim/kernel/dispatcher.h"
#include "sim/kernel/threads.h"

namespace vexsim::kernel {
namespace {

// Lock held: whether the waiter's wait is satisfied or timed out now.
bool CanEnd(const detail::Waiter& waiter, LONGLONG now)
{
    if (waiter.deadline && now >= *waiter.deadline)
        return true;
    ULONG signalled = 0;
    for (ULONG i = 0; i < waiter.count; ++i)
        signalled += waiter.events[i]->Header.SignalState > 0;
    return waiter.type == WaitAny ? signalled > 0 : signalled == waiter.count;
}

}  // namespace

bool AtRest()
{
    const size_t systemThreads = RunningSystemThreadCount();
    auto& dispatcher = detail::TheDispatcher();
    std::lock_guard<std::mutex> guard(dispatcher.lock);
    const LONGLONG now = SystemTime();
    size_t waitingSystemThreads = 0;
    for (const auto& waiter : dispatcher.blocked) {
        if (CanEnd(*waiter, now))
            return false;
        waitingSystemThreads += waiter->systemThread ? 1 : 0;
    }
    return waitingSystemThreads == systemThreads;
}

bool WaitUntilAtRest(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (unsigned polls = 0;; ++polls) {
        if (AtRest())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        // A woken thread usually blocks again within microseconds.
        if (polls < 200)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

}  // namespace vexsim::kernel

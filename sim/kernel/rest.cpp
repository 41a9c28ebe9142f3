// Rest: every system thread waits, and no wait can end by itself.
#include "sim/kernel/rest.h"

#include <mutex>
#include <thread>

#include "sim/kernel/clock.h"
#include "sim/kernel/dispatcher.h"
#include "sim/kernel/threads.h"

namespace vexsim::kernel {
namespace {

// Whether the blocked wait can end now: its objects are signalled as it
// needs, or its time-out has come. The waiter's lock and its objects'
// locks are held.
bool CanEnd(const detail::Waiter& waiter, LONGLONG now)
{
    if (waiter.deadline && now >= *waiter.deadline)
        return true;
    ULONG signalled = 0;
    for (ULONG i = 0; i < waiter.count; ++i)
        signalled += waiter.events[i]->Header.SignalState > 0;
    return waiter.type == WaitAny ? signalled > 0 : signalled == waiter.count;
}

// The locks of every object some thread waits on now.
detail::ObjectSlots SlotsOfWaits(const detail::Registry& registry)
{
    detail::ObjectSlots slots;
    for (detail::Waiter* waiter : registry.waiters) {
        std::lock_guard guard(waiter->lock);
        if (waiter->state != detail::WaitState::Idle)
            for (ULONG i = 0; i < waiter->count; ++i)
                slots.set(detail::ObjectSlot(waiter->events[i]));
    }
    return slots;
}

// The registry's lock and the locks of `slots` held.
bool AtRestLocked(const detail::Registry& registry, const detail::ObjectSlots& slots,
                  size_t systemThreads)
{
    const LONGLONG now = SystemTime();
    size_t waitingSystemThreads = 0;
    for (detail::Waiter* waiter : registry.waiters) {
        std::lock_guard guard(waiter->lock);
        if (waiter->state == detail::WaitState::Idle)
            continue;
        if (waiter->state == detail::WaitState::Satisfied)
            return false;
        for (ULONG i = 0; i < waiter->count; ++i)
            if (!slots.test(detail::ObjectSlot(waiter->events[i])))
                return false;  // a wait begun since the slots were gathered
        if (CanEnd(*waiter, now))
            return false;
        waitingSystemThreads += waiter->systemThread ? 1 : 0;
    }
    return waitingSystemThreads == systemThreads;
}

}  // namespace

bool AtRest()
{
    const size_t systemThreads = RunningSystemThreadCount();
    detail::Registry& registry = detail::TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const detail::ObjectSlots slots = SlotsOfWaits(registry);
    detail::LockSlots(slots);
    const bool rest = AtRestLocked(registry, slots, systemThreads);
    detail::UnlockSlots(slots);
    return rest;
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

// System time, virtual time and delays.
#include "sim/kernel/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sim/kernel/dispatcher.h"
#include "sim/kernel/thread_state.h"
#include "sim/kernel/verifier.h"

namespace vexsim::kernel {
namespace {

// 100 ns units from 1601 to 1970.
constexpr LONGLONG kUnixEpoch = 116'444'736'000'000'000LL;

LONGLONG Units(std::chrono::nanoseconds duration)
{
    return duration.count() / 100;
}

struct Clock {
    // Real time: the wall clock read once, carried on by the steady clock,
    // so that system time never steps backwards.
    const LONGLONG realStart =
        kUnixEpoch + Units(std::chrono::system_clock::now().time_since_epoch());
    const std::chrono::steady_clock::time_point steadyStart = std::chrono::steady_clock::now();
    std::atomic<bool> virtualOn{false};
    std::atomic<int64_t> virtualNow{0};

    LONGLONG RealNow() const
    {
        return realStart + Units(std::chrono::steady_clock::now() - steadyStart);
    }
};

Clock& TheClock()
{
    static Clock* clock = new Clock;
    return *clock;
}

// Moves virtual time on to `target` if it is later, and gathers the
// waiters whose time-out that ends. The dispatcher lock is held.
void MoveVirtualTimeTo(LONGLONG target, std::vector<std::shared_ptr<detail::Waiter>>& waiters)
{
    Clock& clock = TheClock();
    if (target > clock.virtualNow.load(std::memory_order_relaxed))
        clock.virtualNow.store(target, std::memory_order_relaxed);
    detail::TheDispatcher().CollectExpired(clock.virtualNow.load(std::memory_order_relaxed),
                                           waiters);
}

void SwitchTime(bool virtualOn, LONGLONG start)
{
    auto& dispatcher = detail::TheDispatcher();
    std::vector<std::shared_ptr<detail::Waiter>> waiters;
    {
        std::lock_guard<std::mutex> guard(dispatcher.lock);
        TheClock().virtualNow.store(start, std::memory_order_relaxed);
        TheClock().virtualOn.store(virtualOn, std::memory_order_relaxed);
        dispatcher.Collect(nullptr, waiters);
    }
    detail::Wake(waiters);
}

}  // namespace

namespace detail {

Dispatcher& TheDispatcher()
{
    static Dispatcher* dispatcher = new Dispatcher;
    return *dispatcher;
}

void Dispatcher::Collect(const KEVENT* event, std::vector<std::shared_ptr<Waiter>>& out) const
{
    for (const std::shared_ptr<Waiter>& waiter : blocked) {
        bool wanted = event == nullptr;
        for (ULONG i = 0; i < waiter->count && !wanted; ++i)
            wanted = waiter->events[i] == event;
        if (wanted)
            out.push_back(waiter);
    }
}

void Dispatcher::CollectExpired(LONGLONG now, std::vector<std::shared_ptr<Waiter>>& out) const
{
    for (const std::shared_ptr<Waiter>& waiter : blocked) {
        if (waiter->deadline && *waiter->deadline <= now)
            out.push_back(waiter);
    }
}

void Wake(std::vector<std::shared_ptr<Waiter>>& waiters)
{
    for (const std::shared_ptr<Waiter>& waiter : waiters)
        waiter->wake.notify_all();
    waiters.clear();
}

}  // namespace detail

void UseVirtualTime()
{
    UseVirtualTime(SystemTime());
}

void UseVirtualTime(LONGLONG start)
{
    SwitchTime(true, start);
}

void UseRealTime()
{
    SwitchTime(false, 0);
}

bool IsVirtualTime()
{
    return TheClock().virtualOn.load(std::memory_order_relaxed);
}

size_t AdvanceVirtualTime(LONGLONG interval)
{
    std::vector<std::shared_ptr<detail::Waiter>> waiters;
    {
        std::lock_guard<std::mutex> guard(detail::TheDispatcher().lock);
        if (!IsVirtualTime()) {
            std::fprintf(stderr, "AdvanceVirtualTime: virtual time is not in use\n");
            std::abort();
        }
        MoveVirtualTimeTo(TheClock().virtualNow.load(std::memory_order_relaxed) + interval,
                          waiters);
    }
    const size_t ended = waiters.size();
    detail::Wake(waiters);
    return ended;
}

LONGLONG SystemTime()
{
    const Clock& clock = TheClock();
    return clock.virtualOn.load(std::memory_order_relaxed)
               ? clock.virtualNow.load(std::memory_order_relaxed)
               : clock.RealNow();
}

size_t ThreadsWaiting()
{
    auto& dispatcher = detail::TheDispatcher();
    std::lock_guard<std::mutex> guard(dispatcher.lock);
    return dispatcher.waiting;
}

}  // namespace vexsim::kernel

using namespace vexsim::kernel;

extern "C" {

NTSYSAPI VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    CurrentTime->QuadPart = SystemTime();
}

NTSYSAPI NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval)
{
    if (detail::CurrentThread().irql >= DISPATCH_LEVEL)
        ReportViolation(rules::DelayAtRaisedIrql, __builtin_return_address(0));
    const LONGLONG interval = Interval->QuadPart;
    {
        std::unique_lock<std::mutex> guard(detail::TheDispatcher().lock);
        if (IsVirtualTime()) {
            const LONGLONG now = TheClock().virtualNow.load(std::memory_order_relaxed);
            std::vector<std::shared_ptr<detail::Waiter>> waiters;
            MoveVirtualTimeTo(interval < 0 ? now - interval : interval, waiters);
            guard.unlock();
            // A thread whose time-out this ended gets the processor before
            // the delaying thread goes on; when none did, nothing waits for
            // this moment and the delay gives nothing up.
            const bool ended = !waiters.empty();
            detail::Wake(waiters);
            if (ended)
                std::this_thread::yield();
            return STATUS_SUCCESS;
        }
    }
    const LONGLONG length = interval < 0 ? -interval : interval - SystemTime();
    if (length > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(length * 100));
    else
        std::this_thread::yield();
    return STATUS_SUCCESS;
}

}  // extern "C"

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
// blocked waits whose time-out that ends; the registry's lock is held.
void MoveVirtualTimeTo(LONGLONG target, detail::WakeList& woken)
{
    Clock& clock = TheClock();
    if (target > clock.virtualNow.load(std::memory_order_relaxed))
        clock.virtualNow.store(target, std::memory_order_relaxed);
    const LONGLONG now = clock.virtualNow.load(std::memory_order_relaxed);
    for (detail::Waiter* waiter : detail::TheRegistry().waiters) {
        std::lock_guard guard(waiter->lock);
        if (waiter->state == detail::WaitState::Blocked && waiter->deadline &&
            *waiter->deadline <= now)
            woken.Add(*waiter);
    }
}

// Every blocked wait looks at the clock again.
void SwitchTime(bool virtualOn, LONGLONG start)
{
    detail::Registry& registry = detail::TheRegistry();
    detail::WakeList woken;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        TheClock().virtualNow.store(start, std::memory_order_relaxed);
        TheClock().virtualOn.store(virtualOn, std::memory_order_relaxed);
        for (detail::Waiter* waiter : registry.waiters) {
            std::lock_guard waiterGuard(waiter->lock);
            if (waiter->state == detail::WaitState::Blocked) {
                waiter->recheck = true;
                woken.Add(*waiter);
            }
        }
    }
    woken.WakeAll();
}

}  // namespace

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
    detail::WakeList woken;
    {
        std::lock_guard<std::mutex> guard(detail::TheRegistry().lock);
        if (!IsVirtualTime()) {
            std::fprintf(stderr, "AdvanceVirtualTime: virtual time is not in use\n");
            std::abort();
        }
        MoveVirtualTimeTo(TheClock().virtualNow.load(std::memory_order_relaxed) + interval,
                          woken);
    }
    return woken.WakeAll();
}

LONGLONG SystemTime()
{
    const Clock& clock = TheClock();
    return clock.virtualOn.load(std::memory_order_relaxed)
               ? clock.virtualNow.load(std::memory_order_relaxed)
               : clock.RealNow();
}

std::chrono::steady_clock::time_point SteadyTimeAt(LONGLONG systemTime)
{
    const Clock& clock = TheClock();
    return clock.steadyStart + std::chrono::nanoseconds((systemTime - clock.realStart) * 100);
}

size_t ThreadsWaiting()
{
    detail::Registry& registry = detail::TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    size_t waiting = 0;
    for (detail::Waiter* waiter : registry.waiters) {
        std::lock_guard waiterGuard(waiter->lock);
        waiting += waiter->state != detail::WaitState::Idle;
    }
    return waiting;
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
    // A delay in real time takes no lock; one in virtual time takes the
    // registry's, which orders it with switches and other moves.
    if (IsVirtualTime()) {
        std::unique_lock<std::mutex> guard(detail::TheRegistry().lock);
        if (IsVirtualTime()) {
            const LONGLONG now = TheClock().virtualNow.load(std::memory_order_relaxed);
            detail::WakeList woken;
            MoveVirtualTimeTo(interval < 0 ? now - interval : interval, woken);
            guard.unlock();
            // A thread whose time-out this ended gets the processor before
            // the delaying thread goes on; when none did, nothing waits for
            // this moment and the delay gives nothing up.
            if (woken.WakeAll() != 0)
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

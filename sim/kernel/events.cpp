// Events and waits. An event's state is its own KEVENT record, in memory the
// driver owns; it is read and written only under the dispatcher lock, and
// KeSetEvent lets go of the record before it lets go of the lock, so a
// waiter may free the event as soon as its wait returns.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel.h"
#include "sim/kernel/clock.h"
#include "sim/kernel/dispatcher.h"
#include "sim/kernel/events.h"
#include "sim/kernel/test_hook.h"
#include "sim/kernel/thread_state.h"
#include "sim/kernel/verifier.h"

namespace vexsim::kernel {
namespace {

constexpr UCHAR kEventSize = sizeof(KEVENT) / sizeof(LONG);

bool IsInitialisedEvent(const KEVENT* event)
{
    return event->Header.Size == kEventSize &&
           (event->Header.Type == NotificationEvent || event->Header.Type == SynchronizationEvent);
}

// A satisfied wait takes the signal of a synchronization event.
void Satisfy(KEVENT* event)
{
    if (event->Header.Type == SynchronizationEvent)
        event->Header.SignalState = 0;
}

// Index of the object that satisfies the wait now, or nothing.
std::optional<ULONG> TrySatisfy(ULONG count, KEVENT* const* events, WAIT_TYPE type)
{
    if (type == WaitAny) {
        for (ULONG i = 0; i < count; ++i) {
            if (events[i]->Header.SignalState > 0) {
                Satisfy(events[i]);
                return i;
            }
        }
        return std::nullopt;
    }
    for (ULONG i = 0; i < count; ++i) {
        if (events[i]->Header.SignalState <= 0)
            return std::nullopt;
    }
    for (ULONG i = 0; i < count; ++i)
        Satisfy(events[i]);
    return 0;
}

const std::shared_ptr<detail::Waiter>& ThisThreadsWaiter();

NTSTATUS Wait(ULONG count, PVOID objects[], WAIT_TYPE type, const LARGE_INTEGER* timeout,
              PKWAIT_BLOCK waitBlocks, const void* caller)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS ||
        (count > THREAD_WAIT_OBJECTS && waitBlocks == nullptr)) {
        ReportViolation(rules::WaitBlocksMissing, caller,
                        std::to_string(count) + " objects, no wait-block array");
        return STATUS_INVALID_PARAMETER;
    }
    const bool poll = timeout != nullptr && timeout->QuadPart == 0;
    if (!poll && detail::CurrentThread().irql >= DISPATCH_LEVEL)
        ReportViolation(rules::WaitAtRaisedIrql, caller,
                        timeout ? "with a time-out" : "without a time-out");

    auto* const events = reinterpret_cast<KEVENT* const*>(objects);
    const std::shared_ptr<detail::Waiter>& self = ThisThreadsWaiter();
    auto& dispatcher = detail::TheDispatcher();
    std::unique_lock<std::mutex> guard(dispatcher.lock);
    std::optional<int64_t> deadline;
    if (timeout != nullptr && !poll)
        deadline = timeout->QuadPart < 0 ? SystemTime() - timeout->QuadPart : timeout->QuadPart;
    for (ULONG i = 0; i < count; ++i) {
        if (!IsInitialisedEvent(events[i])) {
            guard.unlock();
            ReportViolation(rules::EventNotInitialised, caller,
                            "wait object " + std::to_string(i));
            return STATUS_INVALID_PARAMETER;
        }
    }
    for (;;) {
        if (const auto index = TrySatisfy(count, events, type))
            return STATUS_WAIT_0 + static_cast<NTSTATUS>(*index);
        if (poll)
            return STATUS_TIMEOUT;
        const LONGLONG now = SystemTime();
        if (deadline && now >= *deadline)
            return STATUS_TIMEOUT;
        detail::Waiter& waiter = *self;
        waiter.count = count;
        waiter.events = events;
        waiter.type = type;
        waiter.deadline = deadline;
        waiter.systemThread = detail::CurrentThread().startRoutine != nullptr;
        dispatcher.blocked.push_back(self);
        ++dispatcher.waiting;
        if (deadline && !IsVirtualTime())
            waiter.wake.wait_for(guard, std::chrono::nanoseconds((*deadline - now) * 100));
        else
            waiter.wake.wait(guard);
        --dispatcher.waiting;
        auto& blocked = dispatcher.blocked;
        for (auto at = blocked.begin(); at != blocked.end(); ++at) {
            if (at->get() == &waiter) {
                blocked.erase(at);
                break;
            }
        }
    }
}

// The calling thread's own sleeping place, for all its waits.
const std::shared_ptr<detail::Waiter>& ThisThreadsWaiter()
{
    thread_local const std::shared_ptr<detail::Waiter> waiter = std::make_shared<detail::Waiter>();
    return waiter;
}

TestHook<PRKEVENT, bool>& TheResetHook()
{
    static auto* hook = new TestHook<PRKEVENT, bool>;
    return *hook;
}

// Runs `change` on an initialised event under the dispatcher lock and
// returns the state it had before.
template <typename Change>
LONG ChangeEvent(PRKEVENT event, const void* caller, Change change)
{
    std::unique_lock<std::mutex> guard(detail::TheDispatcher().lock);
    if (!IsInitialisedEvent(event)) {
        guard.unlock();
        ReportViolation(rules::EventNotInitialised, caller);
        return 0;
    }
    const LONG previous = event->Header.SignalState;
    change(event);
    return previous;
}

}  // namespace

void SetEventResetHook(EventResetHook hook)
{
    TheResetHook().Set(std::move(hook));
}

}  // namespace vexsim::kernel

using namespace vexsim::kernel;

extern "C" {

NTSYSAPI VOID NTAPI KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    std::lock_guard<std::mutex> guard(detail::TheDispatcher().lock);
    Event->Header.Type = static_cast<UCHAR>(Type);
    Event->Header.Absolute = 0;
    Event->Header.Size = kEventSize;
    Event->Header.Inserted = 0;
    Event->Header.SignalState = State ? 1 : 0;
    InitializeListHead(&Event->Header.WaitListHead);
}

NTSYSAPI LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN)
{
    std::vector<std::shared_ptr<detail::Waiter>> waiters;
    const LONG previous = ChangeEvent(Event, __builtin_return_address(0), [&](PRKEVENT event) {
        if (event->Header.SignalState == 0) {
            event->Header.SignalState = 1;
            detail::TheDispatcher().Collect(event, waiters);
        }
    });
    // The threads waiting on the event wake once the dispatcher lock is
    // free, so that none of them wakes only to block on it. The event
    // itself is not touched here.
    detail::Wake(waiters);
    return previous;
}

NTSYSAPI LONG NTAPI KeResetEvent(PRKEVENT Event)
{
    TheResetHook().Run(Event, detail::CurrentThread().startRoutine != nullptr);
    return ChangeEvent(Event, __builtin_return_address(0),
                       [](PRKEVENT event) { event->Header.SignalState = 0; });
}

NTSYSAPI VOID NTAPI KeClearEvent(PRKEVENT Event)
{
    ChangeEvent(Event, __builtin_return_address(0),
                [](PRKEVENT event) { event->Header.SignalState = 0; });
}

NTSYSAPI LONG NTAPI KeReadStateEvent(PRKEVENT Event)
{
    return ChangeEvent(Event, __builtin_return_address(0), [](PRKEVENT) {});
}

NTSYSAPI NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE,
                                              BOOLEAN, PLARGE_INTEGER Timeout)
{
    PVOID objects[1] = {Object};
    return Wait(1, objects, WaitAny, Timeout, nullptr, __builtin_return_address(0));
}

NTSYSAPI NTSTATUS NTAPI KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                                 KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                                 PLARGE_INTEGER Timeout,
                                                 PKWAIT_BLOCK WaitBlockArray)
{
    return Wait(Count, Object, WaitType, Timeout, WaitBlockArray, __builtin_return_address(0));
}

}  // extern "C"

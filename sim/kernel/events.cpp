// Events and waits. An event's state is its own KEVENT record, in memory the
// driver owns, with the wait blocks of its blocked waiters linked on its
// wait list; both are read and written only under the event's object lock,
// and KeSetEvent lets go of the record before it lets go of that lock, so
// a waiter may free the event as soon as its wait returns.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/kernel.h"
#include "sim/kernel/clock.h"
#include "sim/kernel/dispatcher.h"
#include "sim/kernel/events.h"
#include "sim/kernel/test_hook.h"
#include "sim/kernel/thread_state.h"
#include "sim/kernel/verifier.h"

namespace vexsim::kernel {
namespace {

using detail::ObjectLocks;
using detail::WaitBlock;
using detail::Waiter;
using detail::WaitState;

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

// Index of the object that satisfies the wait now, or nothing; the
// objects' locks are held.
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

// The event was just signalled, its lock held: its blocked waiters, oldest
// first, are satisfied while the signal lasts (a synchronization event's
// goes to the first WaitAny waiter); a WaitAll waiter is woken to look at
// all its objects itself.
void SatisfyWaiters(KEVENT* event, detail::WakeList& woken)
{
    PLIST_ENTRY const head = &event->Header.WaitListHead;
    for (PLIST_ENTRY at = head->Flink; at != head && event->Header.SignalState > 0;
         at = at->Flink) {
        const WaitBlock& block = *CONTAINING_RECORD(at, WaitBlock, entry);
        Waiter& waiter = *block.waiter;
        std::lock_guard guard(waiter.lock);
        if (waiter.state != WaitState::Blocked)
            continue;
        if (waiter.type == WaitAny) {
            waiter.state = WaitState::Satisfied;
            waiter.satisfiedBy = block.index;
            Satisfy(event);
        } else {
            waiter.recheck = true;
        }
        woken.Add(waiter);
    }
}

// Sleeps until a set satisfies the wait, something asks for a look, or the
// time-out comes; the objects' locks are NOT held.
void Sleep(Waiter& self)
{
    for (;;) {
        // The ticket before the look: a change after it ends the sleep.
        const uint32_t ticket = self.wake.Ticket();
        std::optional<std::chrono::steady_clock::time_point> until;
        {
            std::lock_guard guard(self.lock);
            if (self.state != WaitState::Blocked || self.recheck) {
                self.recheck = false;
                return;
            }
            if (self.deadline) {
                const LONGLONG now = SystemTime();
                if (now >= *self.deadline) {
                    self.recheck = false;
                    return;
                }
                if (!IsVirtualTime())
                    until = SteadyTimeAt(*self.deadline);
            }
        }
        if (until)
            self.wake.SleepUntil(ticket, *until);
        else
            self.wake.Sleep(ticket);
    }
}

// The objects' locks held: links the thread's wait blocks on its objects.
void Block(Waiter& self, ULONG count, KEVENT* const* events, WAIT_TYPE type,
           std::optional<int64_t> deadline)
{
    {
        std::lock_guard guard(self.lock);
        self.state = WaitState::Blocked;
        self.recheck = false;
        self.count = count;
        self.events = events;
        self.type = type;
        self.deadline = deadline;
        self.systemThread = detail::CurrentThread().startRoutine != nullptr;
    }
    for (ULONG i = 0; i < count; ++i) {
        WaitBlock& block = self.blocks[i];
        block.waiter = &self;
        block.index = i;
        InsertTailList(&events[i]->Header.WaitListHead, &block.entry);
    }
}

// The objects' locks held: how the blocked wait ends now, or nothing; once
// it ends its blocks are unlinked.
std::optional<NTSTATUS> TryEnd(Waiter& self, ULONG count, KEVENT* const* events, WAIT_TYPE type,
                               std::optional<int64_t> deadline)
{
    std::optional<NTSTATUS> status;
    {
        std::lock_guard guard(self.lock);
        if (self.state == WaitState::Satisfied)
            status = STATUS_WAIT_0 + static_cast<NTSTATUS>(self.satisfiedBy);
        else if (const auto index = TrySatisfy(count, events, type))
            status = STATUS_WAIT_0 + static_cast<NTSTATUS>(*index);
        else if (deadline && SystemTime() >= *deadline)
            status = STATUS_TIMEOUT;
        if (!status)
            return status;
        self.state = WaitState::Idle;
    }
    for (ULONG i = 0; i < count; ++i)
        RemoveEntryList(&self.blocks[i].entry);
    return status;
}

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
    Waiter& self = detail::ThisThreadsWaiter();  // registered before any object lock
    std::optional<int64_t> deadline;
    LONGLONG now = 0;
    if (timeout != nullptr && !poll) {
        now = SystemTime();
        deadline = timeout->QuadPart < 0 ? now - timeout->QuadPart : timeout->QuadPart;
    }
    ObjectLocks locks(count, events);
    for (ULONG i = 0; i < count; ++i) {
        if (!IsInitialisedEvent(events[i])) {
            locks.unlock();
            ReportViolation(rules::EventNotInitialised, caller,
                            "wait object " + std::to_string(i));
            return STATUS_INVALID_PARAMETER;
        }
    }
    if (const auto index = TrySatisfy(count, events, type))
        return STATUS_WAIT_0 + static_cast<NTSTATUS>(*index);
    // The time read for the deadline serves: a later one only ends the
    // wait sooner, and the sleep looks at the clock again.
    if (poll || (deadline && now >= *deadline))
        return STATUS_TIMEOUT;
    Block(self, count, events, type, deadline);
    for (;;) {
        locks.unlock();
        Sleep(self);
        locks.lock();
        if (const auto status = TryEnd(self, count, events, type, deadline))
            return *status;
    }
}

TestHook<PRKEVENT, bool>& TheResetHook()
{
    static auto* hook = new TestHook<PRKEVENT, bool>;
    return *hook;
}

// Runs `change` on an initialised event under its lock and returns the
// state it had before.
template <typename Change>
LONG ChangeEvent(PRKEVENT event, const void* caller, Change change)
{
    ObjectLocks locks(event);
    if (!IsInitialisedEvent(event)) {
        locks.unlock();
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
    detail::ObjectLocks locks(Event);
    Event->Header.Type = static_cast<UCHAR>(Type);
    Event->Header.Absolute = 0;
    Event->Header.Size = kEventSize;
    Event->Header.Inserted = 0;
    Event->Header.SignalState = State ? 1 : 0;
    InitializeListHead(&Event->Header.WaitListHead);
}

NTSYSAPI LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN)
{
    detail::WakeList woken;
    const LONG previous = ChangeEvent(Event, __builtin_return_address(0), [&](PRKEVENT event) {
        if (event->Header.SignalState == 0) {
            event->Header.SignalState = 1;
            SatisfyWaiters(event, woken);
        }
    });
    // The threads this set satisfied wake once its lock is free, so that
    // none of them wakes only to block on it. The event itself is not
    // touched here.
    woken.WakeAll();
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

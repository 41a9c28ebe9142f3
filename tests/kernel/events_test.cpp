/*
 * Tests kernel events and the waits on them, mostly once for each event type, because a satisfied
 * wait resets a synchronization event but leaves a notification event set. Polls with a zero
 * time-out check results on the test's own thread. Tests of blocking waits start a second thread
 * and go on only when ThreadsWaiting reports it blocked, so that the signal or the clock change
 * meets a real waiter. Deadlines are tested on virtual time, apart from one test on the real
 * clock.
 */
#include <memory>
#include <string>
#include <tuple>

#include "tests/kernel/kernel_test.h"

namespace kerneltest {
namespace {

class EventTest : public KernelTest, public ::testing::WithParamInterface<EVENT_TYPE> {};

INSTANTIATE_TEST_SUITE_P(KernelEvents, EventTest,
                         ::testing::Values(NotificationEvent, SynchronizationEvent),
                         [](const auto& info) {
                             return info.param == NotificationEvent ? "Notification"
                                                                    : "Synchronization";
                         });

// Signalled objects (bit i for object i) and the index a WaitAny reports.
struct WaitAnyCase {
    unsigned signalled;
    ULONG reported;
};

class WaitAnyTest : public KernelTest,
                    public ::testing::WithParamInterface<std::tuple<EVENT_TYPE, WaitAnyCase>> {};

// With objects 1 and 2 signalled (0b110) the wait reports index 1. A synchronization event 1 is
// then reset while event 2 stays set; notification events all stay set.
TEST_P(WaitAnyTest, ReportsLowestSignalledIndexAndTakesOnlyThatSignal)
{
    const auto [type, c] = GetParam();
    KEVENT events[3];
    PVOID objects[3];
    for (int i = 0; i < 3; ++i) {
        KeInitializeEvent(&events[i], type, (c.signalled >> i) & 1);
        objects[i] = &events[i];
    }
    // A zero interval makes the wait a poll: it returns at once whether or not an object is
    // signalled.
    LARGE_INTEGER poll = Interval(0);

    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &poll,
                                       nullptr),
              STATUS_WAIT_0 + static_cast<NTSTATUS>(c.reported));

    for (ULONG i = 0; i < 3; ++i) {
        const bool wasSignalled = (c.signalled >> i) & 1;
        // Only the reported object may lose its signal, and only if it is a synchronization event.
        const bool taken = type == SynchronizationEvent && i == c.reported;
        EXPECT_EQ(KeReadStateEvent(&events[i]), wasSignalled && !taken) << "object " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(KernelWaitAny, WaitAnyTest,
    ::testing::Combine(::testing::Values(NotificationEvent, SynchronizationEvent),
                       ::testing::Values(WaitAnyCase{0b001, 0}, WaitAnyCase{0b110, 1},
                                         WaitAnyCase{0b101, 0}, WaitAnyCase{0b100, 2},
                                         WaitAnyCase{0b111, 0})),
    [](const ::testing::TestParamInfo<std::tuple<EVENT_TYPE, WaitAnyCase>>& info) {
        const WaitAnyCase& c = std::get<1>(info.param);
        // Builds names such as Notification_Signalled12_Reports1 for the case {0b110, 1}. Each
        // combination needs its own name, as the test framework rejects duplicates.
        std::string name =
            std::get<0>(info.param) == NotificationEvent ? "Notification" : "Synchronization";
        name += "_Signalled";
        for (int i = 0; i < 3; ++i)
            name += (c.signalled >> i) & 1 ? std::to_string(i) : "";
        return name + "_Reports" + std::to_string(c.reported);
    });

TEST_P(EventTest, PollOfUnsignalledObjectsTimesOutAtOnce)
{
    KEVENT events[2];
    PVOID objects[2] = {&events[0], &events[1]};
    KeInitializeEvent(&events[0], GetParam(), FALSE);
    KeInitializeEvent(&events[1], GetParam(), FALSE);
    LARGE_INTEGER poll = Interval(0);

    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &poll,
                                       nullptr),
              STATUS_TIMEOUT);
    // The wait on a single object must time out in the same way as the wait on several.
    EXPECT_EQ(KeWaitForSingleObject(&events[0], Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
}

TEST_P(EventTest, SatisfiedWaitResetsOnlyASynchronizationEvent)
{
    KEVENT event;
    KeInitializeEvent(&event, GetParam(), TRUE);
    LARGE_INTEGER poll = Interval(0);
    // The first wait uses up a synchronization event's signal, so the second one times out; a
    // notification event satisfies both.
    const NTSTATUS second = GetParam() == SynchronizationEvent ? STATUS_TIMEOUT : STATUS_WAIT_0;

    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), second);
    EXPECT_EQ(KeReadStateEvent(&event), GetParam() == NotificationEvent);
}

TEST_P(EventTest, SetWakesABlockedWaiter)
{
    KEVENT event;
    KeInitializeEvent(&event, GetParam(), FALSE);
    // Starts as a value that neither outcome of the wait would give, so a status that was never
    // stored would fail the check.
    std::atomic<NTSTATUS> status{STATUS_PENDING};
    std::thread waiter([&] {
        status = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    });
    // Without this the set could come before the wait, which would then succeed without ever
    // blocking.
    ASSERT_TRUE(Eventually([] { return ThreadsWaiting() == 1; }));

    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    waiter.join();

    EXPECT_EQ(status, STATUS_WAIT_0);
    // The woken waiter consumed a synchronization event's signal, so its state reads 0; a
    // notification event still reads 1.
    EXPECT_EQ(KeReadStateEvent(&event), GetParam() == NotificationEvent);
}

TEST_P(EventTest, SetAndResetReturnThePreviousState)
{
    KEVENT event;
    KeInitializeEvent(&event, GetParam(), FALSE);

    // Each call returns the state before it. Two sets do not add up: the first reset finds 1 and
    // the second already finds 0.
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 1);
    EXPECT_EQ(KeResetEvent(&event), 1);
    EXPECT_EQ(KeResetEvent(&event), 0);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    // KeClearEvent returns nothing, so its effect is read back separately.
    KeClearEvent(&event);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
}

// The waiter owns the event's memory and frees it the moment its wait
// returns, as a request's per-request area goes away once it completes;
// the setter must not touch the record after that (AddressSanitizer).
TEST_P(EventTest, WaiterMayFreeTheEventAsSoonAsItsWaitReturns)
{
    // Repeated because a late access by the setter depends on how the two threads interleave.
    for (int round = 0; round < 200; ++round) {
        auto* event = static_cast<PRKEVENT>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), PoolTag("Test")));
        ASSERT_NE(event, nullptr);
        KeInitializeEvent(event, GetParam(), FALSE);
        // The pointer is captured by value, and the waiter alone frees the block; the main thread
        // must not use it after KeSetEvent.
        std::thread waiter([event] {
            KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
            ExFreePool(event);
        });
        ASSERT_TRUE(Eventually([] { return ThreadsWaiting() == 1; }));
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        waiter.join();
    }
    // No block with this tag may remain, which shows that every round's waiter got as far as its
    // free.
    EXPECT_EQ(PoolBlocksOutstanding(PoolTag("Test")), 0u);
}

TEST_P(EventTest, WaitAllNeedsEveryObjectAndTakesNothingUntilThen)
{
    KEVENT events[2];
    PVOID objects[2] = {&events[0], &events[1]};
    KeInitializeEvent(&events[0], GetParam(), TRUE);
    KeInitializeEvent(&events[1], GetParam(), FALSE);
    LARGE_INTEGER poll = Interval(0);

    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &poll,
                                       nullptr),
              STATUS_TIMEOUT);
    // The wait that timed out must not have consumed event 0, although it was signalled. This
    // matters for synchronization events, which a partial wait would have reset.
    EXPECT_EQ(KeReadStateEvent(&events[0]), 1);

    KeSetEvent(&events[1], IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &poll,
                                       nullptr),
              STATUS_WAIT_0);
    // Once both are signalled, the wait takes both signals together: synchronization events end at
    // 0, notification events at 1.
    const LONG left = GetParam() == NotificationEvent;
    EXPECT_EQ(KeReadStateEvent(&events[0]), left);
    EXPECT_EQ(KeReadStateEvent(&events[1]), left);
}

// A wait blocked on an unsignalled event while the test moves virtual time
// on, then (if the case says so) signals it.
struct TimeoutCase {
    const char* name;
    // Relative deadlines count from the start of the wait, absolute ones name a point on the
    // clock, and None passes no time-out at all.
    enum { Relative, Absolute, None } kind;
    LONGLONG advance;
    bool signalAfterwards;
    NTSTATUS expected;
};

class TimeoutTest : public KernelTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TimeoutTest, WaitEndsByTimeOutOnlyOnceTheClockPassesItsDeadline)
{
    const TimeoutCase& c = GetParam();
    // Must come before Now(), so that the start time and the deadline are on the same clock.
    UseVirtualTime();
    const LONGLONG start = Now();
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    // A negative interval is relative and a positive one absolute; both put the deadline one
    // second after start. For None the value is computed but not used.
    LARGE_INTEGER timeout = Interval(c.kind == TimeoutCase::Relative ? -kSecond : start + kSecond);
    std::atomic<NTSTATUS> status{STATUS_PENDING};
    std::atomic<int64_t> endedAt{0};
    std::thread waiter([&] {
        status = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE,
                                       c.kind == TimeoutCase::None ? nullptr : &timeout);
        endedAt = Now();
    });
    // The waiter must be blocked before the clock moves: a relative wait that began after the
    // advance would get a later deadline and could hang the test.
    ASSERT_TRUE(Eventually([] { return ThreadsWaiting() == 1; }));

    AdvanceVirtualTime(c.advance);
    // Signalled only after the advance, so a wait that had wrongly timed out by then would already
    // have its status and fail the check.
    if (c.signalAfterwards)
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    waiter.join();

    EXPECT_EQ(status, c.expected);
    if (c.expected == STATUS_TIMEOUT) {
        // Checks that the wait did not end early; the waiter reads the clock itself, right after
        // its wait returns.
        EXPECT_GE(endedAt, start + kSecond);
    }
}

// kSecond - 1 stops one clock unit short of the deadline, so the signal must win, while a relative
// wait must already time out at exactly kSecond. The last case moves the clock a whole year to
// show that a wait without a time-out never expires.
INSTANTIATE_TEST_SUITE_P(KernelTimeouts, TimeoutTest,
    ::testing::Values(
        TimeoutCase{"RelativeSignalledBeforeDeadline", TimeoutCase::Relative, kSecond - 1, true,
                    STATUS_WAIT_0},
        TimeoutCase{"RelativePastDeadline", TimeoutCase::Relative, kSecond, false, STATUS_TIMEOUT},
        TimeoutCase{"AbsoluteSignalledBeforeDeadline", TimeoutCase::Absolute, kSecond - 1, true,
                    STATUS_WAIT_0},
        TimeoutCase{"AbsolutePastDeadline", TimeoutCase::Absolute, 2 * kSecond, false,
                    STATUS_TIMEOUT},
        TimeoutCase{"NoneOutlastsAYear", TimeoutCase::None, 365 * 24 * 3600 * kSecond, true,
                    STATUS_WAIT_0}),
    [](const auto& info) { return info.param.name; });

// Nothing signals the event, so only the time-out can end the wait. There is no upper limit on the
// time taken, since a busy machine may wake the thread late.
TEST_F(KernelTest, RealTimeWaitTimesOutNoEarlierThanItsInterval)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER timeout = Interval(-20 * kMillisecond);
    const LONGLONG start = Now();

    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_GE(Now() - start, 20 * kMillisecond);
}

}  // namespace
}  // namespace kerneltest

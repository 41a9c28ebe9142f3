/*
 * Tests the kernel clock, mostly in virtual time, where delays and AdvanceVirtualTime move the
 * clock and no real time has to pass. Times are in units of 100 ns: a negative interval is
 * relative to the present and a positive one is an absolute time. The tests with waiting threads
 * first make sure that those threads are waiting and only then move the clock, because a relative
 * deadline is fixed when the wait begins.
 */
#include "tests/kernel/kernel_test.h"

namespace kerneltest {
namespace {

// Less the 1601-to-1970 offset used further down, this leaves 1,555,526,400 seconds of Unix time.
constexpr LONGLONG kStart = 132'000'000'000'000'000LL;  // in 2019

class KernelVirtualTimeTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        UseVirtualTime(kStart);
    }
};

// The I2C bus time-out: 200 us steps for five seconds.
TEST_F(KernelVirtualTimeTest, DelayLoopMovesTheClockByTheSumOfItsDelays)
{
    // Being relative, the same interval serves for every call: 25,000 * 200 us = 5 s exactly.
    LARGE_INTEGER step = Interval(-200 * kMicrosecond);
    for (int i = 0; i < 25'000; ++i)
        ASSERT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &step), STATUS_SUCCESS);

    EXPECT_EQ(Now() - kStart, 5 * kSecond);
}

struct DelayCase {
    const char* name;
    LONGLONG interval;
    LONGLONG clockAfter;
};

class DelayTest : public KernelVirtualTimeTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayTest, DelayMovesTheClockToItsEnd)
{
    LARGE_INTEGER interval = Interval(GetParam().interval);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    EXPECT_EQ(Now(), GetParam().clockAfter);
}

// An absolute time in the past ends the delay at once and must not turn the clock back; an
// interval of zero leaves it where it is too.
INSTANTIATE_TEST_SUITE_P(KernelDelays, DelayTest,
    ::testing::Values(DelayCase{"Relative", -2 * kSecond, kStart + 2 * kSecond},
                      DelayCase{"Absolute", kStart + 3 * kSecond, kStart + 3 * kSecond},
                      DelayCase{"AbsoluteInThePast", kStart - kSecond, kStart},
                      DelayCase{"Zero", 0, kStart}),
    [](const auto& info) { return info.param.name; });

// A thread waiting with a time-out while another thread's bus polling
// moves the clock: the wait ends when those delays pass its deadline.
TEST_F(KernelVirtualTimeTest, TimedWaitExpiresWhenAnotherThreadsDelaysPassItsDeadline)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    std::atomic<bool> waitEnded{false};
    NTSTATUS status = STATUS_PENDING;
    LONGLONG endedAt = 0;
    std::thread waiter([&] {
        LARGE_INTEGER timeout = Interval(-kSecond);
        status = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        endedAt = Now();
        waitEnded = true;
    });
    // Without this the poller could move the clock first; the deadline would then lie beyond the
    // point where the poller stops, and the wait would not expire.
    ASSERT_TRUE(Eventually([] { return ThreadsWaiting() == 1; }));

    std::thread poller([&] {
        LARGE_INTEGER step = Interval(-200 * kMicrosecond);
        // 5,000 steps of 200 us bring the clock to the deadline, and the loop ends there.
        while (Now() < kStart + kSecond)
            KeDelayExecutionThread(KernelMode, FALSE, &step);
    });
    poller.join();
    EXPECT_TRUE(Eventually([&] { return waitEnded.load(); }));
    if (!waitEnded)
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);  // frees a wait that missed its deadline
    waiter.join();

    // Both variables are plain; they can be read here because the waiter has been joined.
    EXPECT_EQ(status, STATUS_TIMEOUT);
    EXPECT_GE(endedAt, kStart + kSecond);
}

// A move of the clock wakes only the waits whose time-out it ends; a wait
// without one is left to its event.
TEST_F(KernelVirtualTimeTest, ClockMoveEndsOnlyTheTimeOutsItReaches)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    NTSTATUS timedStatus = STATUS_PENDING;
    NTSTATUS untimedStatus = STATUS_PENDING;
    std::thread timed([&] {
        LARGE_INTEGER timeout = Interval(-kSecond);
        timedStatus = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
    });
    std::thread untimed([&] {
        untimedStatus = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    });
    // Both waits must have begun at kStart for the unit-exact steps below to hold.
    ASSERT_TRUE(Eventually([] { return ThreadsWaiting() == 2; }));

    // The result is the number of waits ended by the move. One unit short of the deadline ends
    // none, and the next single unit ends the timed wait.
    EXPECT_EQ(AdvanceVirtualTime(kSecond - 1), 0u);
    EXPECT_EQ(ThreadsWaiting(), 2u);
    EXPECT_EQ(AdvanceVirtualTime(1), 1u);
    timed.join();
    EXPECT_EQ(timedStatus, STATUS_TIMEOUT);
    EXPECT_EQ(AdvanceVirtualTime(kSecond), 0u);
    EXPECT_EQ(ThreadsWaiting(), 1u);

    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    untimed.join();
    EXPECT_EQ(untimedStatus, STATUS_WAIT_0);
}

TEST_F(KernelTest, SystemTimeCountsFrom1601)
{
    // The distance from 1601 to 1970, 11,644,473,600 seconds, in units of 100 ns. The tolerance of
    // 60 seconds covers the rounding and the two clocks being read one after the other.
    constexpr LONGLONG kUnixEpoch = 116'444'736'000'000'000LL;
    const auto sinceUnixEpoch = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());

    EXPECT_NEAR(static_cast<double>((Now() - kUnixEpoch) / kSecond),
                static_cast<double>(sinceUnixEpoch.count()), 60.0);
}

TEST_F(KernelTest, SwitchingToVirtualTimeKeepsTheClockWhereItWas)
{
    const LONGLONG before = Now();
    UseVirtualTime();
    const LONGLONG virtualStart = Now();
    AdvanceVirtualTime(kSecond);

    // Real time may pass between the first reading and the switch, so only an order can be
    // required. After the switch the clock stands still until moved, which makes the next check
    // exact.
    EXPECT_GE(virtualStart, before);
    EXPECT_EQ(Now(), virtualStart + kSecond);
}

}  // namespace
}  // namespace kerneltest

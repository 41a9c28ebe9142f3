#include "tests/kernel/kernel_test.h"

namespace kerneltest {
namespace {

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
    ASSERT_TRUE(Eventually([] { return ThreadsWaiting() == 1; }));

    std::thread poller([&] {
        LARGE_INTEGER step = Interval(-200 * kMicrosecond);
        for (int i = 0; i < 500'000 && !waitEnded; ++i)
            KeDelayExecutionThread(KernelMode, FALSE, &step);
    });
    poller.join();
    if (!waitEnded)
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);  // frees a wait that missed its deadline
    waiter.join();

    EXPECT_EQ(status, STATUS_TIMEOUT);
    EXPECT_GE(endedAt, kStart + kSecond);
}

TEST_F(KernelTest, SystemTimeCountsFrom1601)
{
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

    EXPECT_GE(virtualStart, before);
    EXPECT_EQ(Now(), virtualStart + kSecond);
}

}  // namespace
}  // namespace kerneltest

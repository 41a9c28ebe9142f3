// Rest: once the machine is at rest, whatever a set event or a move of the
// clock set off in a system thread has been done, every time, however the
// host machine schedules the thread.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/kernel.h"
#include "sim/kernel/clock.h"
#include "sim/kernel/rest.h"
#include "sim/kernel/threads.h"

namespace {

using namespace vexsim::kernel;

constexpr std::chrono::seconds kLimit{30};

// A system thread that counts each wake-up: its work event, or 200 ms of
// the kernel's clock without one.
struct Worker {
    KEVENT work;
    KEVENT stop;
    std::atomic<int> worked{0};
    std::atomic<int> timedOut{0};
};

VOID NTAPI Work(PVOID context)
{
    auto* worker = static_cast<Worker*>(context);
    PVOID objects[2] = {&worker->stop, &worker->work};
    for (;;) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -200 * kMillisecond;
        const NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive,
                                                         KernelMode, FALSE, &timeout, nullptr);
        if (status == STATUS_WAIT_0)
            return;
        if (status == STATUS_TIMEOUT)
            worker->timedOut++;
        else
            worker->worked++;
    }
}

class Rest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseVirtualTime();
        KeInitializeEvent(&worker_.work, SynchronizationEvent, FALSE);
        KeInitializeEvent(&worker_.stop, NotificationEvent, FALSE);
        HANDLE thread = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, Work, &worker_),
                  STATUS_SUCCESS);
        ZwClose(thread);
    }
    void TearDown() override
    {
        KeSetEvent(&worker_.stop, IO_NO_INCREMENT, FALSE);
        EXPECT_TRUE(WaitForSystemThreads(kLimit));
        UseRealTime();
    }

    Worker worker_;
};

TEST_F(Rest, AtRestTheWorkAnEventSetOffIsDone)
{
    ASSERT_TRUE(WaitUntilAtRest(kLimit));
    for (int i = 1; i <= 500; i++) {
        KeSetEvent(&worker_.work, IO_NO_INCREMENT, FALSE);
        ASSERT_TRUE(WaitUntilAtRest(kLimit));
        ASSERT_EQ(worker_.worked, i) << "set " << i;
    }
    EXPECT_EQ(worker_.timedOut, 0) << "the clock did not move";
}

// The time-out falls where the clock passes it, not where the thread ran.
TEST_F(Rest, AtRestATimeOutTheClockPassedHasBeenHandled)
{
    ASSERT_TRUE(WaitUntilAtRest(kLimit));
    for (int round = 1; round <= 50; round++) {
        AdvanceVirtualTime(199 * kMillisecond);
        ASSERT_TRUE(WaitUntilAtRest(kLimit));
        ASSERT_EQ(worker_.timedOut, round - 1) << "round " << round;
        AdvanceVirtualTime(1 * kMillisecond);
        ASSERT_TRUE(WaitUntilAtRest(kLimit));
        ASSERT_EQ(worker_.timedOut, round) << "round " << round;
    }
}

}  // namespace

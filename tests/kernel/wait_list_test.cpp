// Blocked waits as the threads in them see them: a set ends only waits on
// its own event, a synchronization event's signal goes to the thread that
// has waited longest at the moment of the set, and a blocked WaitAll ends
// only once every object is signalled.
#include <memory>
#include <mutex>
#include <vector>

#include "sim/kernel/rest.h"
#include "tests/kernel/kernel_test.h"

namespace kerneltest {
namespace {

// Threads blocked in waits of their own; each records when its wait ended.
class Waiters {
public:
    ~Waiters()
    {
        for (std::thread& thread : threads_)
            thread.join();
    }

    // Starts a thread waiting on `objects` and returns once it is blocked.
    size_t Start(std::vector<PKEVENT> objects, WAIT_TYPE type)
    {
        const size_t index = threads_.size();
        statuses_.push_back(std::make_unique<std::atomic<NTSTATUS>>(STATUS_PENDING));
        const size_t blockedBefore = ThreadsWaiting();
        threads_.emplace_back([this, index, objects, type] {
            std::vector<PVOID> pointers(objects.begin(), objects.end());
            const NTSTATUS status = KeWaitForMultipleObjects(
                static_cast<ULONG>(pointers.size()), pointers.data(), type, Executive, KernelMode,
                FALSE, nullptr, nullptr);
            std::lock_guard<std::mutex> guard(lock_);
            statuses_[index]->store(status);
            ended_.push_back(index);
        });
        EXPECT_TRUE(Eventually([&] { return ThreadsWaiting() == blockedBefore + 1; }));
        return index;
    }

    // The waiters whose wait ended, in the order they ended.
    std::vector<size_t> Ended()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return ended_;
    }
    NTSTATUS Status(size_t waiter) const { return statuses_[waiter]->load(); }

    // Waits until `count` waits in all have ended.
    bool EndedCount(size_t count)
    {
        return Eventually([&] { return Ended().size() == count; });
    }

private:
    std::mutex lock_;
    std::vector<size_t> ended_;
    std::vector<std::unique_ptr<std::atomic<NTSTATUS>>> statuses_;
    std::vector<std::thread> threads_;
};

struct OwnWaitersCase {
    const char* name;
    EVENT_TYPE type;
    size_t waitersOnEach;
    size_t endedBySet;  // of the set event's waiters
};

class OwnWaitersTest : public KernelTest, public ::testing::WithParamInterface<OwnWaitersCase> {};

TEST_P(OwnWaitersTest, SetEndsOnlyWaitsOnItsOwnEvent)
{
    const OwnWaitersCase& c = GetParam();
    KEVENT set, other;
    KeInitializeEvent(&set, c.type, FALSE);
    KeInitializeEvent(&other, c.type, FALSE);
    Waiters waiters;
    for (size_t i = 0; i < c.waitersOnEach; ++i) {
        waiters.Start({&set}, WaitAny);
        waiters.Start({&other}, WaitAny);
    }

    KeSetEvent(&set, IO_NO_INCREMENT, FALSE);
    // At rest no wait that can end is left: those the set ended are over.
    ASSERT_TRUE(WaitUntilAtRest(kEventually));
    EXPECT_EQ(ThreadsWaiting(), 2 * c.waitersOnEach - c.endedBySet);
    ASSERT_TRUE(waiters.EndedCount(c.endedBySet));

    for (size_t waiter : waiters.Ended()) {
        EXPECT_EQ(waiter % 2, 0u) << "a waiter of the other event woke";
        EXPECT_EQ(waiters.Status(waiter), STATUS_WAIT_0);
    }
    EXPECT_EQ(KeReadStateEvent(&other), 0);

    // Whatever is still blocked ends now.
    for (size_t i = 0; i < c.waitersOnEach; ++i) {
        KeSetEvent(&set, IO_NO_INCREMENT, FALSE);
        KeSetEvent(&other, IO_NO_INCREMENT, FALSE);
    }
    EXPECT_TRUE(waiters.EndedCount(2 * c.waitersOnEach));
}

INSTANTIATE_TEST_SUITE_P(KernelWaitLists, OwnWaitersTest,
    ::testing::Values(OwnWaitersCase{"NotificationEndsAllItsWaiters", NotificationEvent, 3, 3},
                      OwnWaitersCase{"SynchronizationEndsOneWaiter", SynchronizationEvent, 3, 1},
                      // More waiters on one event than a wake-up list holds
                      // inline.
                      OwnWaitersCase{"NotificationEndsEachOfNineWaiters", NotificationEvent, 9, 9},
                      OwnWaitersCase{"SynchronizationEndsOneOfNineWaiters", SynchronizationEvent,
                                     9, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(KernelTest, SynchronizationSignalGoesToTheLongestWaiterAtTheSet)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    Waiters waiters;
    for (int i = 0; i < 3; ++i)
        waiters.Start({&event}, WaitAny);
    LARGE_INTEGER poll = Interval(0);

    for (size_t round = 0; round < 3; ++round) {
        EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
        // The signal is the waiter's from the moment of the set: nobody
        // else can take it, and the event reads not signalled.
        EXPECT_EQ(KeReadStateEvent(&event), 0) << "round " << round;
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll),
                  STATUS_TIMEOUT);
        ASSERT_TRUE(waiters.EndedCount(round + 1));
        EXPECT_EQ(waiters.Ended().back(), round);
    }
}

// Nine waiters, more than a wake-up list holds inline: each set ends the
// one that has waited longest, so they end in the order they began.
TEST_F(KernelTest, SynchronizationSignalsEndNineWaitersInTheOrderTheyWaited)
{
    constexpr size_t kWaiters = 9;
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    Waiters waiters;
    for (size_t i = 0; i < kWaiters; ++i)
        waiters.Start({&event}, WaitAny);

    for (size_t round = 0; round < kWaiters; ++round) {
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        ASSERT_TRUE(waiters.EndedCount(round + 1));
        EXPECT_EQ(waiters.Ended().back(), round);
        EXPECT_EQ(waiters.Status(round), STATUS_WAIT_0);
    }
    EXPECT_EQ(ThreadsWaiting(), 0u);
}

// A notification set with nine waiters on the event and some on others:
// one set ends all nine at once.
TEST_F(KernelTest, NotificationSetEndsNineWaitersAtOnce)
{
    constexpr size_t kWaiters = 9;
    KEVENT event, other;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KeInitializeEvent(&other, NotificationEvent, FALSE);
    Waiters waiters;
    for (size_t i = 0; i < kWaiters; ++i)
        waiters.Start({&event}, WaitAny);
    const size_t both = waiters.Start({&other, &event}, WaitAny);

    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    ASSERT_TRUE(waiters.EndedCount(kWaiters + 1));
    for (size_t i = 0; i < kWaiters; ++i)
        EXPECT_EQ(waiters.Status(i), STATUS_WAIT_0) << "waiter " << i;
    EXPECT_EQ(waiters.Status(both), STATUS_WAIT_0 + 1);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(ThreadsWaiting(), 0u);
}

TEST_F(KernelTest, BlockedWaitAnyReportsTheObjectSetAndTakesOnlyItsSignal)
{
    KEVENT events[3];
    for (KEVENT& event : events)
        KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    Waiters waiters;
    const size_t waiter = waiters.Start({&events[0], &events[1], &events[2]}, WaitAny);

    KeSetEvent(&events[2], IO_NO_INCREMENT, FALSE);
    ASSERT_TRUE(waiters.EndedCount(1));

    EXPECT_EQ(waiters.Status(waiter), STATUS_WAIT_0 + 2);
    KeSetEvent(&events[0], IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeReadStateEvent(&events[0]), 1) << "a wait that ended still took a signal";
    EXPECT_EQ(KeReadStateEvent(&events[2]), 0);
}

class BlockedWaitAllTest : public KernelTest, public ::testing::WithParamInterface<EVENT_TYPE> {};

INSTANTIATE_TEST_SUITE_P(KernelWaitLists, BlockedWaitAllTest,
                         ::testing::Values(NotificationEvent, SynchronizationEvent),
                         [](const auto& info) {
                             return info.param == NotificationEvent ? "Notification"
                                                                    : "Synchronization";
                         });

TEST_P(BlockedWaitAllTest, EndsOnlyOnceEveryObjectIsSignalled)
{
    KEVENT events[3];
    for (KEVENT& event : events)
        KeInitializeEvent(&event, GetParam(), FALSE);
    Waiters waiters;
    const size_t waiter = waiters.Start({&events[0], &events[1], &events[2]}, WaitAll);

    KeSetEvent(&events[0], IO_NO_INCREMENT, FALSE);
    KeSetEvent(&events[2], IO_NO_INCREMENT, FALSE);
    // The wait looks at its objects after each set, takes nothing and
    // blocks again.
    ASSERT_TRUE(WaitUntilAtRest(kEventually));
    EXPECT_EQ(ThreadsWaiting(), 1u);
    EXPECT_EQ(KeReadStateEvent(&events[0]), 1);
    EXPECT_EQ(KeReadStateEvent(&events[2]), 1);

    KeSetEvent(&events[1], IO_NO_INCREMENT, FALSE);
    ASSERT_TRUE(waiters.EndedCount(1));

    EXPECT_EQ(waiters.Status(waiter), STATUS_WAIT_0);
    const LONG left = GetParam() == NotificationEvent;
    for (KEVENT& event : events)
        EXPECT_EQ(KeReadStateEvent(&event), left);
}

}  // namespace
}  // namespace kerneltest

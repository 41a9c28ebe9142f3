/*
 * Checks spin locks and the interlocked list calls of the simulated kernel. Two tests let real
 * threads compete, for a counter and for a queue, and compare totals after joining them. The
 * others run on one thread and follow the IRQL, the number of locks held and the entries the list
 * calls return.
 */
#include <algorithm>

#include "sim/kernel/spin_locks.h"
#include "tests/kernel/kernel_test.h"

namespace kerneltest {
namespace {

TEST_F(KernelTest, SpinLockExcludesOtherThreads)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    long counter = 0;  // plain on purpose: only the lock guards it
    constexpr int kThreads = 4;
    constexpr int kRounds = 20'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                KIRQL old;
                KeAcquireSpinLock(&lock, &old);
                // A separate read and write: without exclusion two threads could read the same
                // number and both store its successor, leaving the total below 4 * 20,000 =
                // 80,000.
                counter = counter + 1;
                KeReleaseSpinLock(&lock, old);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(KernelTest, SpinLockRaisesToDispatchLevelAndReleaseRestoresTheCallersLevel)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Differs from both levels expected below, so the check also proves that the acquire wrote the
    // old level.
    KIRQL old = 0xFF;

    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(SpinLocksHeldByCurrentThread(), 1u);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(SpinLocksHeldByCurrentThread(), 0u);

    // Acquired at DISPATCH_LEVEL, the lock hands back that level, so its release must not drop to
    // PASSIVE_LEVEL. Only the final KeLowerIrql does, with the level saved before the raise.
    KIRQL passive;
    KeRaiseIrql(DISPATCH_LEVEL, &passive);
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(passive);
}

struct Item {
    LIST_ENTRY link;
    int value;
};

// Steps back from the link to the item that contains it. Null, which the list calls give for an
// empty list, becomes -1, a value no item here has.
int ValueOf(PLIST_ENTRY entry)
{
    return entry ? CONTAINING_RECORD(entry, Item, link)->value : -1;
}

TEST_F(KernelTest, InterlockedListCallsReturnTheFormerEndAndLeaveTheLockFree)
{
    LIST_ENTRY head;
    InitializeListHead(&head);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    Item items[3] = {{{}, 1}, {{}, 2}, {{}, 3}};

    // An insert returns the entry that was at that end before, or null for an empty list. Adding
    // 2, then 3 at the tail, then 1 at the head returns null, 2 and 2, and leaves 1, 2, 3.
    EXPECT_EQ(ExInterlockedInsertTailList(&head, &items[1].link, &lock), nullptr);
    EXPECT_EQ(ValueOf(ExInterlockedInsertTailList(&head, &items[2].link, &lock)), 2);
    EXPECT_EQ(ValueOf(ExInterlockedInsertHeadList(&head, &items[0].link, &lock)), 2);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(SpinLocksHeldByCurrentThread(), 0u);

    EXPECT_EQ(ValueOf(ExInterlockedRemoveHeadList(&head, &lock)), 1);
    EXPECT_EQ(ValueOf(ExInterlockedRemoveHeadList(&head, &lock)), 2);
    EXPECT_EQ(ValueOf(ExInterlockedRemoveHeadList(&head, &lock)), 3);
    EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), nullptr);
    EXPECT_TRUE(IsListEmpty(&head));
}

// Producers queue from several threads while one consumer takes the head,
// as the data path and the capture thread share a stream's queue.
TEST_F(KernelTest, InterlockedQueueHandsEveryEntryOverExactlyOnce)
{
    LIST_ENTRY head;
    InitializeListHead(&head);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    constexpr int kPerProducer = 5'000;
    // Sized once and never grown, because the list links point into this storage.
    std::vector<Item> items(2 * kPerProducer);
    for (size_t i = 0; i < items.size(); ++i)
        items[i].value = static_cast<int>(i);

    std::vector<int> seen(items.size(), 0);
    std::thread consumer([&] {
        // Ends on the number taken and not on an empty list, since the queue can run dry while
        // producers are still adding.
        for (size_t taken = 0; taken < items.size();) {
            if (PLIST_ENTRY entry = ExInterlockedRemoveHeadList(&head, &lock)) {
                // Only the consumer writes seen, and the test reads it after the join, so it needs
                // no lock.
                ++seen[ValueOf(entry)];
                ++taken;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread producers[2];
    for (int p = 0; p < 2; ++p) {
        producers[p] = std::thread([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                ExInterlockedInsertTailList(&head, &items[p * kPerProducer + i].link, &lock);
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    consumer.join();

    // Counts the items seen exactly once; one taken twice would drop out of the count just as a
    // missed one does.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(items.size()));
}

}  // namespace
}  // namespace kerneltest

/*
 * Tests the simulated pool: accounting by tag, alignment, injected allocation failures and leak
 * reports. Blocks are allocated under two tags, so that a count, fault or leak check meant for one
 * can be shown to leave the other alone. The fault tests arm a failure first and then run a fixed
 * series of allocations, comparing which ones failed. Tests using the fixture must take the
 * verifier reports they provoke, or its teardown fails them.
 */
#include <algorithm>
#include <cstring>

#include "tests/kernel/kernel_test.h"

namespace kerneltest {

constexpr ULONG kDriverTag = PoolTag("Wdm ");
constexpr ULONG kOtherTag = PoolTag("Othr");

// An allocation site with a name the leak report can give. The barrier
// keeps the call out of tail position, so the return address stays here.
extern "C" __attribute__((noinline, visibility("default"))) PVOID AllocateForLeakReport(SIZE_T size)
{
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, size, kDriverTag);
    __asm__ volatile("" ::: "memory");
    return block;
}

namespace {

TEST(KernelPoolTagTest, TagTextIsTheFourCharactersInMemoryOrder)
{
    // The first character is in the lowest byte: 'W' is 0x57 and the trailing space is 0x20,
    // giving 0x206D6457 on a little-endian machine.
    EXPECT_EQ(kDriverTag, 0x206D6457u);
    EXPECT_EQ(PoolTagText(kDriverTag), "Wdm ");
    // Read from the low byte up, this is 0x43, 0x42, 0x41, 0x01, or "CBA" and a byte that cannot
    // be printed, which is shown as a dot.
    EXPECT_EQ(PoolTagText(0x01414243), "CBA.");
}

TEST_F(KernelTest, PoolAccountsLiveBlocksByTag)
{
    PVOID a = ExAllocatePoolWithTag(NonPagedPool, 10, kDriverTag);
    PVOID b = ExAllocatePoolWithTag(PagedPool, 300, kDriverTag);
    PVOID c = ExAllocatePoolWithTag(NonPagedPool, 7, kOtherTag);
    ASSERT_TRUE(a && b && c);
    std::memset(b, 0, 300);  // the whole block is the caller's

    // The sum of the sizes asked for, 10 + 300, with no header or rounding counted in. The 7 bytes
    // under the other tag are left out.
    EXPECT_EQ(PoolBytesOutstanding(kDriverTag), 310u);
    EXPECT_EQ(PoolBlocksOutstanding(kDriverTag), 2u);
    EXPECT_EQ(PoolBlocksOutstanding(kOtherTag), 1u);
    const auto blocks = LivePoolBlocks();
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [](const PoolBlock& block) {
        return block.tag == kDriverTag && block.size == 300 && block.type == PagedPool;
    }));

    ExFreePool(a);
    ExFreePoolWithTag(b, kDriverTag);
    ExFreePool(c);
    EXPECT_EQ(PoolBytesOutstanding(kDriverTag), 0u);
    EXPECT_EQ(PoolBlocksOutstanding(kOtherTag), 0u);
}

TEST_F(KernelTest, PoolBlocksAreAlignedForAnyRecord)
{
    for (SIZE_T size : {1u, 8u, 24u, 100u}) {
        PVOID block = ExAllocatePoolWithTag(NonPagedPool, size, kDriverTag);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u) << size;
        ExFreePool(block);
    }
}

// Allocates four blocks with the tags given, freeing them again; returns
// which allocations failed.
std::vector<bool> FailuresOf(const std::vector<ULONG>& tags)
{
    std::vector<bool> failed;
    for (ULONG tag : tags) {
        PVOID block = ExAllocatePoolWithTag(NonPagedPool, 16, tag);
        failed.push_back(block == nullptr);
        // Each block is freed before the next request, so a failure depends on the order of
        // requests and not on how many blocks are live.
        if (block)
            ExFreePool(block);
    }
    return failed;
}

TEST_F(KernelTest, NthAllocationFailsOnceCountingEveryTag)
{
    // The third request fails although its tag appears only twice by then, which shows that the
    // count spans tags. The two after it succeed, so the fault fires once.
    FailNthAllocation(3);
    EXPECT_EQ(FailuresOf({kDriverTag, kOtherTag, kOtherTag, kDriverTag, kDriverTag}),
              (std::vector<bool>{false, false, true, false, false}));
}

TEST_F(KernelTest, NthAllocationOfATagFailsOnceCountingOnlyThatTag)
{
    // The driver tag is used by requests 1, 4 and 5, so its second use is request 4.
    FailNthAllocation(2, kDriverTag);
    EXPECT_EQ(FailuresOf({kDriverTag, kOtherTag, kOtherTag, kDriverTag, kDriverTag}),
              (std::vector<bool>{false, false, false, true, false}));
}

TEST_F(KernelTest, TagFailureFailsEveryAllocationWithTheTagUntilCleared)
{
    FailAllocationsWithTag(kDriverTag);
    EXPECT_EQ(FailuresOf({kDriverTag, kOtherTag, kDriverTag}),
              (std::vector<bool>{true, false, true}));
    ClearPoolFaults();
    EXPECT_EQ(FailuresOf({kDriverTag}), (std::vector<bool>{false}));
}

// A path with three allocation points that undoes its work when one fails,
// the shape of a driver's bring-up.
bool BuildThreeBlocks(PVOID blocks[3])
{
    for (int i = 0; i < 3; ++i) {
        blocks[i] = ExAllocatePoolWithTag(NonPagedPool, 32 * (i + 1), kDriverTag);
        if (blocks[i] == nullptr) {
            // Starts from the index that failed and steps down before each free, so only blocks
            // already obtained are released. A failure at index 2 frees 1 and then 0; a failure at
            // index 0 frees nothing.
            while (i-- > 0)
                ExFreePool(blocks[i]);
            return false;
        }
    }
    return true;
}

TEST_F(KernelTest, AllocationCountLetsATestFailEachAllocationPointInTurn)
{
    PVOID blocks[3];
    // A first run without faults measures how many allocations the path makes; the difference
    // leaves out earlier tests' allocations under the same tag.
    const uint64_t before = PoolAllocationCount(kDriverTag);
    ASSERT_TRUE(BuildThreeBlocks(blocks));
    const uint64_t points = PoolAllocationCount(kDriverTag) - before;
    for (PVOID block : blocks)
        ExFreePool(block);
    ASSERT_EQ(points, 3u);

    for (uint64_t k = 1; k <= points; ++k) {
        // The check relies on k being counted from this call, not from the start of the program.
        // Since k does not exceed the number of allocation points, each round reaches its fault
        // and uses it up.
        FailNthAllocation(k, kDriverTag);
        EXPECT_FALSE(BuildThreeBlocks(blocks)) << "allocation " << k;
        EXPECT_EQ(PoolBlocksOutstanding(kDriverTag), 0u) << "allocation " << k;
    }
}

TEST_F(KernelTest, LeakCheckReportsEveryLeakedBlockWithTagSizeAndAllocator)
{
    PVOID leaked[2] = {AllocateForLeakReport(64), AllocateForLeakReport(300)};
    // Still live during both leak checks, to show that a block with another tag is neither
    // reported nor makes the check fail.
    PVOID other = ExAllocatePoolWithTag(NonPagedPool, 5, kOtherTag);

    EXPECT_FALSE(VerifyNoPoolLeaks(kDriverTag));
    // Taking the reports also empties the record, so these expected leaks do not fail the
    // teardown.
    const auto reports = TakeVerifierReports();
    ASSERT_EQ(reports.size(), 2u);
    std::vector<std::string> details;
    for (const VerifierReport& report : reports) {
        EXPECT_EQ(report.rule, rules::PoolLeak);
        EXPECT_THAT(report.caller, ::testing::HasSubstr("AllocateForLeakReport"));
        details.push_back(report.detail);
    }
    // Matched in either order, so the test does not depend on the order in which live blocks are
    // listed.
    EXPECT_THAT(details, ::testing::UnorderedElementsAre(
                             ::testing::AllOf(::testing::HasSubstr("64 bytes"),
                                              ::testing::HasSubstr("'Wdm '"),
                                              ::testing::HasSubstr("NonPagedPool")),
                             ::testing::AllOf(::testing::HasSubstr("300 bytes"),
                                              ::testing::HasSubstr("'Wdm '"))));

    for (PVOID block : leaked)
        ExFreePool(block);
    EXPECT_TRUE(VerifyNoPoolLeaks(kDriverTag));
    ExFreePool(other);
}

#if defined(__SANITIZE_ADDRESS__)
// A write just before a block lands in its header, which AddressSanitizer
// guards.
TEST(KernelPoolDeathTest, WriteBeforeABlockIsCaughtByAddressSanitizer)
{
    // In this style the child process starts the test program again and runs only this test,
    // instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text matched is what AddressSanitizer prints for memory a program has poisoned itself,
    // so a crash for another reason does not pass.
    EXPECT_DEATH(
        {
            auto* volatile block =
                static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 16, kDriverTag));
            block[-1] = 0;
        },
        "use-after-poison");
}
#endif

}  // namespace
}  // namespace kerneltest

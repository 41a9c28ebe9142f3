/*
 * Checks that platform/kernel.h means the same to C and to kernel-mode C++ as it does here. One
 * test compares the sizes and offsets those two units report with the values this unit's compiler
 * computes from the same probe list. The other has each of the two units run the shared helper
 * scenario and checks the outcome it fills in against fixed values.
 */
#include <vector>

#include "tests/kernel/header_units.h"
#include "tests/kernel/kernel_test.h"

namespace kerneltest {
namespace {

std::vector<size_t> Values(KERNEL_LAYOUT layout)
{
    return std::vector<size_t>(layout.Values, layout.Values + layout.Count);
}

TEST(KernelHeaderTest, CAndKernelModeCppLayTheRecordsOutAsTheTestsDo)
{
#define VEX_PROBE_VALUE(probe) probe,
    const std::vector<size_t> here = {VEX_KERNEL_LAYOUT_PROBES(VEX_PROBE_VALUE)};
#undef VEX_PROBE_VALUE

    // Whole vectors are compared, so a different number of probes fails as well as a different
    // value; probes are matched by position.
    EXPECT_EQ(Values(KernelLayoutInC()), here);
    EXPECT_EQ(Values(KernelLayoutInSystemCode()), here);
}

class HelperTest : public ::testing::TestWithParam<void (*)(HELPER_OUTCOME*)> {};

TEST_P(HelperTest, ListInterlockedNoFenceAndMemoryHelpersBehave)
{
    HELPER_OUTCOME o{};
    GetParam()(&o);

    EXPECT_TRUE(o.EmptyAtStart);
    EXPECT_EQ(o.RemovedTail, 4);
    EXPECT_FALSE(o.EmptyAfterMiddleRemoval);
    EXPECT_THAT(o.Drained, ::testing::ElementsAre(1, 3, 2));
    EXPECT_TRUE(o.HeadOfEmptyIsHead);
    EXPECT_TRUE(o.EmptyAfterOnlyEntryRemoved);
    EXPECT_EQ(o.Increment, 6);
    EXPECT_EQ(o.Decrement, 5);
    EXPECT_EQ(o.ExchangeOld, 5);
    EXPECT_EQ(o.CompareMissOld, 9);
    EXPECT_EQ(o.CompareHitOld, 9);
    EXPECT_EQ(o.ExchangeAddOld, 1);
    EXPECT_EQ(o.Final, 11);
    EXPECT_TRUE(o.PointerSwapped);
    EXPECT_EQ(o.NoFence, 3);
    EXPECT_TRUE(o.NoFence64);
    EXPECT_TRUE(o.MemoryAsWritten);
}

INSTANTIATE_TEST_SUITE_P(KernelHeaderUnits, HelperTest,
                         ::testing::Values(RunHelpersInC, RunHelpersInSystemCode),
                         [](const auto& info) {
                             return info.param == RunHelpersInC ? "C11" : "KernelModeCpp";
                         });

}  // namespace
}  // namespace kerneltest

// The board's Device builds its scaler from the pool, programs the chip
// through it, and goes on without one when the pool has none to give.
#include <gtest/gtest.h>

#include "device/device.h"
#include "device/scaler.h"
#include "sim/kernel/pool.h"
#include "tests/scaler/chip_window.h"

namespace {

using vexsim::kernel::ClearPoolFaults;
using vexsim::kernel::FailNthAllocation;
using vexsim::kernel::PoolAllocationCount;
using vexsim::kernel::PoolBlocksOutstanding;

TEST(ScalerOfTheDevice, ProgramsTheChipAndGoesBackToThePool)
{
    vextest::BoardFixture board;
    PORT_CONFIGURATION_INFORMATION config = board.ConfigInfo();
    size_t blocksBefore = PoolBlocksOutstanding(VEXCAP_POOL_TAG);
    {
        Device device(&config);
        Scaler *scaler = device.GetScaler();
        ASSERT_NE(scaler, nullptr);

        const MRect window = {0, 0, 320, 240};
        scaler->SetAnalogWin(window);
        EXPECT_EQ(scaler->SetDigitalWin(window), Success);
        scalertest::ChipWindow expected = {320, 66, 5419, 0, 500, 26, 0, 1};
        EXPECT_EQ(scalertest::ReadChipWindow(board.Chip()), expected);
    }
    EXPECT_EQ(PoolBlocksOutstanding(VEXCAP_POOL_TAG), blocksBefore);
}

// Fails each of the Device's allocations in turn: one of them is the
// scaler's, and every Device is still built and gives back what it took.
TEST(ScalerOfTheDevice, WithoutPoolTheDeviceGoesOnWithNoScaler)
{
    vextest::BoardFixture board;
    PORT_CONFIGURATION_INFORMATION config = board.ConfigInfo();
    size_t blocksBefore = PoolBlocksOutstanding(VEXCAP_POOL_TAG);

    uint64_t countBefore = PoolAllocationCount(VEXCAP_POOL_TAG);
    { Device device(&config); }
    uint64_t allocations = PoolAllocationCount(VEXCAP_POOL_TAG) - countBefore;
    ASSERT_GT(allocations, 0u);

    int withoutScaler = 0;
    for (uint64_t n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        FailNthAllocation(n, VEXCAP_POOL_TAG);
        {
            Device device(&config);
            if (device.GetScaler() == nullptr)
                ++withoutScaler;
        }
        ClearPoolFaults();
        EXPECT_EQ(PoolBlocksOutstanding(VEXCAP_POOL_TAG), blocksBefore);
    }
    EXPECT_EQ(withoutScaler, 1);
}

}  // namespace

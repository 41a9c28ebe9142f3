// The decoder as the adapter's bring-up and tear-down leave the chip.
#include <gtest/gtest.h>

#include "adapter/adapter.h"
#include "decoder/decoder.h"
#include "device/device.h"
#include "sim/kernel/pool.h"
#include "tests/support/board_fixture.h"

namespace {

using vexsim::board::PowerOnValues;

// Runs the adapter's initialise and uninitialise handlers against a simulated board and checks
// what they leave in the chip and in the driver's pool. HostBoard wraps each handler call in a
// request block. One test compares the registers and the order of writes after a good bring-up,
// then expects tear-down to cause no register access. The other fails the allocations one by one
// and looks for the run in which the Decoder could not be made. Leaks are judged by the blocks
// outstanding under this tag.
const ULONG kDriverTag = vexsim::kernel::PoolTag("Wdm ");

// A board as the host hands it to bring-up, with the extension zero-filled,
// and the adapter's initialisation and tear-down requests.
struct HostBoard {
    HostBoard() : board(Setup()), config(board.ConfigInfo()) {}

    static vextest::BoardSetup Setup()
    {
        vextest::BoardSetup setup;
        setup.attachScript = false;
        return setup;
    }

    // Builds a fresh zeroed request for each call and returns the status the handler left in it.
    // The config and extension outlive the request, so initialise and uninitialise work on the
    // same board.
    NTSTATUS Run(void (*handler)(PHW_STREAM_REQUEST_BLOCK), SRB_COMMAND command)
    {
        HW_STREAM_REQUEST_BLOCK srb = {};
        srb.Command = command;
        srb.HwDeviceExtension = board.Extension();
        srb.CommandData.ConfigInfo = &config;
        handler(&srb);
        return srb.Status;
    }
    NTSTATUS Initialize() { return Run(HwInitialize, SRB_INITIALIZE_DEVICE); }
    NTSTATUS Uninitialize() { return Run(HwUnInitialize, SRB_UNINITIALIZE_DEVICE); }

    // Must stay declared before config: members are initialised in declaration order, and config
    // is copied from what board returns.
    vextest::BoardFixture board;
    PORT_CONFIGURATION_INFORMATION config;
};

TEST(DecoderBringUp, ChipHoldsExactlyWhatConstructionAndBringUpWrote)
{
    HostBoard host;
    ASSERT_EQ(host.Initialize(), STATUS_SUCCESS);

    // Starts from the power-on values and applies each expected change, so a stray write that
    // alters another register fails the comparison.
    std::vector<uint8_t> expected(PowerOnValues().begin(), PowerOnValues().end());
    expected[0x01] &= ~0x80;
    expected[0x10] &= ~0x20;
    expected[0x11] = 0x4F;
    expected[0x1A] &= ~0x01;
    expected[0x1B] &= ~0x80;
    expected[0x1E] = 0x7F;
    expected[0x16] |= 0x80;  // output off: the bit away from polarity 0
    EXPECT_EQ(host.board.Registers(), expected);

    // Order matters here: two resets, then the constructor's settings, and last 0x16, where
    // bring-up turns the output off after the Decoder exists.
    std::vector<uint8_t> written = {0x1F, 0x1F, 0x11, 0x1E, 0x01, 0x1B, 0x10, 0x1A, 0x16};
    EXPECT_EQ(host.board.TakeWrittenRegisters(), written);

    Device *device = host.board.Extension()->BoardDevice;
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->GetDecoder(), nullptr);
    EXPECT_FALSE(device->GetDecoder()->IsOutputEnabled());
    // Throws away the accesses logged so far, including the one IsOutputEnabled just made, so the
    // next check sees tear-down alone.
    host.board.TakeRegisterAccesses();

    // Tear-down leaves the chip alone and gives every block back.
    ASSERT_EQ(host.Uninitialize(), STATUS_SUCCESS);
    EXPECT_TRUE(host.board.TakeRegisterAccesses().empty());
    EXPECT_EQ(host.board.Registers(), expected);
    EXPECT_EQ(vexsim::kernel::PoolBlocksOutstanding(kDriverTag), 0u);
}

// Fails each of bring-up's allocations in turn. The run whose Device read
// the identity but never reset the chip is the one without a Decoder.
TEST(DecoderBringUp, WithoutItsDecoderTheBoardIsRefusedAndNothingLeaks)
{
    uint64_t allocations;
    {
        HostBoard host;
        // The count is taken as a difference, so whatever was allocated before bring-up does not
        // lengthen the loop below.
        uint64_t before = vexsim::kernel::PoolAllocationCount(kDriverTag);
        ASSERT_EQ(host.Initialize(), STATUS_SUCCESS);
        allocations = vexsim::kernel::PoolAllocationCount(kDriverTag) - before;
        ASSERT_EQ(host.Uninitialize(), STATUS_SUCCESS);
    }

    int runsWithoutDecoder = 0;
    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << allocations);
        HostBoard host;
        uint8_t outputControl = host.board.Chip().Register(0x16);
        // Armed only after the board is built, so that k counts bring-up's own allocations from 1.
        vexsim::kernel::FailNthAllocation(k, kDriverTag);
        NTSTATUS status = host.Initialize();
        vexsim::kernel::ClearPoolFaults();

        bool resetChip = false;
        bool readIdentity = false;
        bool wroteOutputControl = false;
        for (const vextest::RegisterAccess &access : host.board.TakeRegisterAccesses()) {
            bool write = access.kind == vextest::RegisterAccess::Write;
            resetChip |= write && access.reg == 0x1F;
            wroteOutputControl |= write && access.reg == 0x16;
            readIdentity |= access.kind == vextest::RegisterAccess::Read && access.reg == 0x17;
        }
        // The identity register 0x17 was read but reset register 0x1F was never written: the
        // Device got going, but no Decoder constructor ran.
        if (readIdentity && !resetChip) {
            ++runsWithoutDecoder;
            EXPECT_EQ(status, STATUS_NO_SUCH_DEVICE);
            EXPECT_EQ(host.board.Extension()->BoardDevice, nullptr);
            EXPECT_FALSE(wroteOutputControl);
            EXPECT_EQ(host.board.Chip().Register(0x16), outputControl);
        }
        // A run may succeed despite the failed allocation. It then has to be torn down before the
        // leak check, or its live blocks would count as leaked.
        if (NT_SUCCESS(status)) {
            EXPECT_EQ(host.Uninitialize(), STATUS_SUCCESS);
        }
        EXPECT_EQ(vexsim::kernel::PoolBlocksOutstanding(kDriverTag), 0u);
    }
    // Proves that the branch above was entered, and just once. Without this, its expectations
    // could be skipped in every run and the test would still pass.
    EXPECT_EQ(runsWithoutDecoder, 1);
}

}  // namespace

// What the decoder's construction and destruction do to the chip.
#include <gtest/gtest.h>

#include "decoder/decoder.h"
#include "sim/kernel/pool.h"
#include "tests/support/board_fixture.h"

namespace {

using vexsim::board::PowerOnValues;
using vextest::AccessLog;
using vextest::RegRead;
using vextest::RegWrite;

// Pins down the register traffic of the Decoder's constructor and destructor. The constructor
// resets the chip twice, writes two whole registers, then clears one bit in each of four others by
// reading and rewriting them. Destruction sends nothing, and a failed pool allocation means the
// constructor never runs. The tests compare the ordered access log, the final registers and the
// pool's block count.
TEST(DecoderConstruction, ResetsTwiceThenProgramsTheFixedSettings)
{
    vextest::BoardFixture board;
    // Something the resets must undo.
    board.Chip().SetRegister(0x01, 0xFF);
    // Registers set directly on the chip leave no entry in the access log. If the resets failed to
    // undo these, the reads below would return 0xFF instead of the reset values.
    board.Chip().SetRegister(0x1A, 0xFF);

    Decoder decoder(board.Extension());

    const auto& reset = PowerOnValues();
    AccessLog expected = {
        RegWrite(0x1F, 0x00),
        RegWrite(0x1F, 0x00),
        RegWrite(0x11, 0x4F),
        RegWrite(0x1E, 0x7F),
        // Input format bit 7, HSFMT, low-colour removal, adaptive AGC: each
        // cleared in the register as the reset left it.
        RegRead(0x01, reset[0x01]),
        RegWrite(0x01, reset[0x01] & ~0x80),
        RegRead(0x1B, reset[0x1B]),
        RegWrite(0x1B, reset[0x1B] & ~0x80),
        RegRead(0x10, reset[0x10]),
        RegWrite(0x10, reset[0x10] & ~0x20),
        RegRead(0x1A, reset[0x1A]),
        RegWrite(0x1A, reset[0x1A] & ~0x01),
    };
    EXPECT_EQ(board.TakeRegisterAccesses(), expected);
}

TEST(DecoderConstruction, LeavesTheResetValuesExceptWhatItProgrammed)
{
    vextest::BoardFixture board;
    Decoder decoder(board.Extension());

    // Checks the end state rather than the traffic: six registers differ from power-on, and every
    // other one must match it.
    std::vector<uint8_t> expected(PowerOnValues().begin(), PowerOnValues().end());
    expected[0x01] &= ~0x80;
    expected[0x10] &= ~0x20;
    expected[0x11] = 0x4F;
    expected[0x1A] &= ~0x01;
    expected[0x1B] &= ~0x80;
    expected[0x1E] = 0x7F;
    EXPECT_EQ(board.Registers(), expected);
}

TEST(DecoderConstruction, ComesFromTheDriversPoolAndLeavesTheChipAloneWhenDestroyed)
{
    vextest::BoardFixture board;
    const ULONG tag = vexsim::kernel::PoolTag("Wdm ");
    size_t before = vexsim::kernel::PoolBlocksOutstanding(tag);

    Decoder *decoder = new (NonPagedPool) Decoder(board.Extension());
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(vexsim::kernel::PoolBlocksOutstanding(tag), before + 1);
    // Taking the log also empties the bus's list of operations, so the check after the delete sees
    // only what destruction sent.
    board.TakeRegisterAccesses();
    std::vector<uint8_t> registers = board.Registers();

    delete decoder;
    EXPECT_EQ(vexsim::kernel::PoolBlocksOutstanding(tag), before);
    EXPECT_TRUE(board.Bus().Operations().empty());
    EXPECT_EQ(board.Registers(), registers);
}

TEST(DecoderConstruction, ExhaustedPoolGivesNoDecoderAndNoBusTraffic)
{
    vextest::BoardFixture board;
    vexsim::kernel::FailNthAllocation(1);
    // This operator new reports failure with a null pointer, and C++ then skips the constructor.
    // That is why not even the resets reach the bus.
    Decoder *decoder = new (NonPagedPool) Decoder(board.Extension());
    vexsim::kernel::ClearPoolFaults();

    EXPECT_EQ(decoder, nullptr);
    EXPECT_TRUE(board.Bus().Operations().empty());
}

}  // namespace

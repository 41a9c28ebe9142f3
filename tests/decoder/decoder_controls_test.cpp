// The decoder operations that read or write one register or field: the
// transform each applies, the bits it leaves alone, and what a failed chip
// read makes of it.
#include <climits>

#include <gtest/gtest.h>

#include "decoder/decoder.h"
#include "tests/support/board_fixture.h"

namespace {

using vextest::AccessLog;
using vextest::RegRead;
using vextest::RegWrite;

// Register contents around the field under test: each bit of the field
// starts once as 1 and once as 0 among the two.
const uint8_t kBackgrounds[] = {0xA5, 0x5A};

// Exercises the decoder's single-register operations on a simulated chip. Most tests walk a table
// of member pointers: they seed a register directly, call the operation, then compare both the
// logged bus traffic and the register's content. Taking the log empties it, so each round has to
// take what it caused before the next one compares. Failed reads have tests of their own, since
// the decoder turns them into all-ones values.
class DecoderControls : public ::testing::Test {
protected:
    // Drops the constructor's resets and settings from the log, so that each test starts with an
    // empty one.
    DecoderControls() : decoder(board.Extension()) { board.TakeRegisterAccesses(); }

    // Declared before decoder, which is built on this board's extension and is destroyed before
    // it.
    vextest::BoardFixture board;
    Decoder decoder;
};

// One row per setter that changes a single bit, naming the register and the bit it may touch.
struct FieldSetCase {
    const char *name;
    void (Decoder::*set)(int);
    uint8_t reg;
    uint8_t bit;
    // Argument 2 tells the transforms apart. {0, 1, 1} means any non-zero value sets the bit and
    // {0, 1, 0} means only 1 does. {1, 0, 0} and {1, 0, 1} are the same two inverted, for bits
    // that turn the feature on at 0.
    uint8_t written[3];  // for the arguments 0, 1 and 2
};

// The transforms are not uniform even within one register: in 0x0B, SetLumaDecimation takes
// exactly 1 as on, while its neighbours take any non-zero value. Keep a row's three values when
// changing a setter, as callers may pass numbers other than 0 and 1.
const FieldSetCase kFieldSets[] = {
    {"SetLumaNotchFilter", &Decoder::SetLumaNotchFilter, 0x0B, 7, {1, 0, 0}},
    {"SetLumaDecimation", &Decoder::SetLumaDecimation, 0x0B, 5, {1, 0, 1}},
    {"SetCbFirst", &Decoder::SetCbFirst, 0x0B, 4, {1, 0, 0}},
    {"SetChromaAGC", &Decoder::SetChromaAGC, 0x10, 6, {0, 1, 1}},
    {"SetLowColorAutoRemoval", &Decoder::SetLowColorAutoRemoval, 0x10, 5, {0, 1, 1}},
    {"SetFullOutputRange", &Decoder::SetFullOutputRange, 0x12, 7, {0, 1, 1}},
    {"SetVBIFrameMode", &Decoder::SetVBIFrameMode, 0x12, 4, {0, 1, 1}},
    {"SetCodeInsertionEnabled", &Decoder::SetCodeInsertionEnabled, 0x12, 3, {0, 1, 0}},
    {"Set16BitDataStream", &Decoder::Set16BitDataStream, 0x12, 2, {0, 1, 0}},
    {"SetChromaComb", &Decoder::SetChromaComb, 0x13, 6, {0, 1, 1}},
    {"SetInterlaced", &Decoder::SetInterlaced, 0x13, 5, {0, 1, 1}},
    {"SetHighOdd", &Decoder::SetHighOdd, 0x16, 3, {1, 0, 1}},
    {"SetAnalogThresholdLow", &Decoder::SetAnalogThresholdLow, 0x1A, 5, {0, 1, 1}},
    {"SetAGCFunction", &Decoder::SetAGCFunction, 0x1A, 4, {1, 0, 0}},
    {"PowerDown", &Decoder::PowerDown, 0x1A, 3, {0, 1, 1}},
    {"SetLumaADC", &Decoder::SetLumaADC, 0x1A, 2, {1, 0, 0}},
    {"SetChromaADC", &Decoder::SetChromaADC, 0x1A, 1, {1, 0, 0}},
    {"SetAdaptiveAGC", &Decoder::SetAdaptiveAGC, 0x1A, 0, {0, 1, 1}},
    {"SetHSFMT", &Decoder::SetHSFMT, 0x1B, 7, {0, 1, 1}},
    {"SetACTFMT", &Decoder::SetACTFMT, 0x1B, 6, {0, 1, 1}},
    {"SetCLKGATE", &Decoder::SetCLKGATE, 0x1B, 5, {0, 1, 1}},
    {"SetVBIEN", &Decoder::SetVBIEN, 0x1B, 4, {0, 1, 1}},
    {"SetVBIFMT", &Decoder::SetVBIFMT, 0x1B, 3, {0, 1, 1}},
};

TEST_F(DecoderControls, EachFieldSetReadsItsRegisterAndRewritesOnlyItsBit)
{
    for (const FieldSetCase &c : kFieldSets) {
        for (int argument = 0; argument <= 2; ++argument) {
            for (uint8_t background : kBackgrounds) {
                SCOPED_TRACE(testing::Message() << c.name << "(" << argument << ") over 0x"
                                                << std::hex << int(background));
                // Seeded afresh each round, since the previous round's write changed the register.
                board.Chip().SetRegister(c.reg, background);
                (decoder.*c.set)(argument);

                uint8_t mask = uint8_t(1u << c.bit);
                // For SetHSFMT, bit 7, over 0xA5: the mask is 0x80, so argument 0 gives 0x25 and
                // argument 1 gives 0xA5 again.
                uint8_t expected = uint8_t((background & ~mask) | (c.written[argument] << c.bit));
                AccessLog log = {RegRead(c.reg, background),
                                                RegWrite(c.reg, expected)};
                // The write is expected even when the bit already has its new value. Skipping an
                // unchanged write would fail here.
                EXPECT_EQ(board.TakeRegisterAccesses(), log);
                EXPECT_EQ(board.Chip().Register(c.reg), expected);
            }
        }
    }
}

// One row per yes-or-no query. Here trueWhenOne plays the part that the inverted rows play for the
// setters.
struct FieldTestCase {
    const char *name;
    int (Decoder::*is)();
    uint8_t reg;
    uint8_t bit;
    bool trueWhenOne;  // TRUE when the bit reads 1, else when it reads 0
};

// Queries of bits that are on at 0 carry false: IsHighOdd does, matching SetHighOdd, which writes
// 0 for the argument 1.
const FieldTestCase kFieldTests[] = {
    {"IsVideoPresent", &Decoder::IsVideoPresent, 0x00, 7, true},
    {"IsDeviceInHLock", &Decoder::IsDeviceInHLock, 0x00, 6, true},
    {"IsEvenField", &Decoder::IsEvenField, 0x00, 5, true},
    {"Is525LinesVideo", &Decoder::Is525LinesVideo, 0x00, 4, false},
    {"IsCrystal0Selected", &Decoder::IsCrystal0Selected, 0x00, 3, false},
    {"IsLumaOverflow", &Decoder::IsLumaOverflow, 0x00, 1, true},
    {"IsChromaOverflow", &Decoder::IsChromaOverflow, 0x00, 0, true},
    {"IsLumaNotchFilter", &Decoder::IsLumaNotchFilter, 0x0B, 7, false},
    {"IsCompositeVideo", &Decoder::IsCompositeVideo, 0x0B, 6, false},
    {"IsLumaDecimation", &Decoder::IsLumaDecimation, 0x0B, 5, false},
    {"IsCbFirst", &Decoder::IsCbFirst, 0x0B, 4, false},
    {"IsChromaAGC", &Decoder::IsChromaAGC, 0x10, 6, true},
    {"IsLowColorAutoRemoval", &Decoder::IsLowColorAutoRemoval, 0x10, 5, true},
    {"IsFullOutputRange", &Decoder::IsFullOutputRange, 0x12, 7, true},
    {"IsVBIFrameMode", &Decoder::IsVBIFrameMode, 0x12, 4, true},
    {"IsCodeInsertionEnabled", &Decoder::IsCodeInsertionEnabled, 0x12, 3, true},
    {"Is16BitDataStream", &Decoder::Is16BitDataStream, 0x12, 2, true},
    {"IsChromaComb", &Decoder::IsChromaComb, 0x13, 6, true},
    {"IsInterlaced", &Decoder::IsInterlaced, 0x13, 5, true},
    {"IsHighOdd", &Decoder::IsHighOdd, 0x16, 3, false},
    {"IsAnalogThresholdLow", &Decoder::IsAnalogThresholdLow, 0x1A, 5, true},
    {"IsAGCFunction", &Decoder::IsAGCFunction, 0x1A, 4, false},
    {"IsPowerDown", &Decoder::IsPowerDown, 0x1A, 3, true},
    {"IsLumaADC", &Decoder::IsLumaADC, 0x1A, 2, false},
    {"IsChromaADC", &Decoder::IsChromaADC, 0x1A, 1, false},
    {"IsAdaptiveAGC", &Decoder::IsAdaptiveAGC, 0x1A, 0, true},
    {"IsHSFMT", &Decoder::IsHSFMT, 0x1B, 7, true},
    {"IsACTFMT", &Decoder::IsACTFMT, 0x1B, 6, true},
    {"IsCLKGATE", &Decoder::IsCLKGATE, 0x1B, 5, true},
    {"IsVBIEN", &Decoder::IsVBIEN, 0x1B, 4, true},
    {"IsVBIFMT", &Decoder::IsVBIFMT, 0x1B, 3, true},
};

TEST_F(DecoderControls, EachFieldTestIsOneReadOfItsBit)
{
    for (const FieldTestCase &c : kFieldTests) {
        for (int level = 0; level <= 1; ++level) {
            SCOPED_TRACE(testing::Message() << c.name << " with the bit at " << level);
            uint8_t mask = uint8_t(1u << c.bit);
            // Every other bit of the register at the opposite level.
            uint8_t value = level ? mask : uint8_t(~mask);
            // With the neighbours at the opposite level, a query that looked at a wrong bit would
            // give the opposite answer. For bit 5 the register is 0x20 at level 1 and 0xDF at
            // level 0.
            board.Chip().SetRegister(c.reg, value);

            // The two comparisons are made before the conditional, so TRUE is expected when the
            // level is the one that means yes. Level 0 with trueWhenOne false also gives TRUE.
            EXPECT_EQ((decoder.*c.is)(), (level == 1) == c.trueWhenOne ? TRUE : FALSE);
            // The expected value comes from the chip rather than from the local variable, so the
            // log is compared with what the register really holds.
            AccessLog log = {RegRead(c.reg, board.Chip().Register(c.reg))};
            EXPECT_EQ(board.TakeRegisterAccesses(), log);
        }
    }
}

TEST_F(DecoderControls, AFailedReadTestsAsAllOnes)
{
    board.Chip().SetRefusesReads(true);
    for (const FieldTestCase &c : kFieldTests) {
        SCOPED_TRACE(c.name);
        // A failed read acts as 0xFF, so the answer depends on the bit's sense alone. A silent
        // chip reports video present, but not 525 lines.
        EXPECT_EQ((decoder.*c.is)(), c.trueWhenOne ? TRUE : FALSE);
    }
}

TEST_F(DecoderControls, AWrittenValueReadsBackThroughItsTest)
{
    // The transforms of a Set and its test agree for 0 and 1; for 2 the
    // "exactly 1" operations turn the feature off.
    struct RoundTrip {
        void (Decoder::*set)(int);
        int (Decoder::*is)();
        // The answers expected after setting 0, 1 and 2. They are in terms of the feature, so an
        // inverted bit does not show here.
        int reported[3];
    };
    const RoundTrip trips[] = {
        {&Decoder::SetHighOdd, &Decoder::IsHighOdd, {FALSE, TRUE, FALSE}},
        {&Decoder::SetLumaDecimation, &Decoder::IsLumaDecimation, {FALSE, TRUE, FALSE}},
        {&Decoder::SetCodeInsertionEnabled, &Decoder::IsCodeInsertionEnabled, {FALSE, TRUE, FALSE}},
        {&Decoder::Set16BitDataStream, &Decoder::Is16BitDataStream, {FALSE, TRUE, FALSE}},
        {&Decoder::SetChromaComb, &Decoder::IsChromaComb, {FALSE, TRUE, TRUE}},
        {&Decoder::SetLumaNotchFilter, &Decoder::IsLumaNotchFilter, {FALSE, TRUE, TRUE}},
        {&Decoder::SetAGCFunction, &Decoder::IsAGCFunction, {FALSE, TRUE, TRUE}},
    };
    // No register is seeded between rounds. Each setter rewrites its bit whatever was there, so
    // the result depends on the argument alone.
    for (const RoundTrip &trip : trips) {
        for (int argument = 0; argument <= 2; ++argument) {
            SCOPED_TRACE(testing::Message() << "row " << (&trip - trips) << " argument "
                                            << argument);
            (decoder.*trip.set)(argument);
            EXPECT_EQ((decoder.*trip.is)(), trip.reported[argument]);
        }
    }
}

// One row per field of two adjacent bits; startBit is the lower one. Unlike the single-bit
// setters, these return an ErrorCode.
struct TwoBitCase {
    const char *name;
    ErrorCode (Decoder::*set)(int);
    int (Decoder::*get)();
    uint8_t reg;
    uint8_t startBit;
};

const TwoBitCase kTwoBitFields[] = {
    {"HorizontalFilter", &Decoder::SetHorizontalFilter, &Decoder::GetHorizontalFilter, 0x10, 3},
    {"LumaCoring", &Decoder::SetLumaCoring, &Decoder::GetLumaCoring, 0x12, 5},
    {"OES", &Decoder::SetOES, &Decoder::GetOES, 0x12, 0},
};

TEST_F(DecoderControls, TwoBitSettersTakeCodesZeroToThree)
{
    for (const TwoBitCase &c : kTwoBitFields) {
        for (int code = 0; code <= 3; ++code) {
            SCOPED_TRACE(testing::Message() << c.name << " " << code);
            board.Chip().SetRegister(c.reg, 0xA5);
            // Drops the getter's read left over from the round before, which would otherwise head
            // this round's log.
            board.TakeRegisterAccesses();
            EXPECT_EQ((decoder.*c.set)(code), Success);

            uint8_t place = uint8_t(3u << c.startBit);
            // LumaCoring with code 2: the field covers 0x60, so 0xA5 becomes 0x85 with it cleared
            // and 0xC5 with the code in place.
            uint8_t expected = uint8_t((0xA5 & ~place) | (code << c.startBit));
            AccessLog log = {RegRead(c.reg, 0xA5), RegWrite(c.reg, expected)};
            EXPECT_EQ(board.TakeRegisterAccesses(), log);
            EXPECT_EQ((decoder.*c.get)(), code);
        }
    }
}

TEST_F(DecoderControls, TwoBitSettersRefuseOtherCodesWithoutTouchingTheBus)
{
    for (const TwoBitCase &c : kTwoBitFields) {
        // Cut to two bits, these codes would look valid: 4 becomes 0, while -1 and 0x13 become 3.
        // The setter therefore has to check the full int before it shifts or masks anything.
        for (int code : {4, -1, 0x13, INT_MIN, INT_MAX}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << code);
            EXPECT_EQ((decoder.*c.set)(code), Fail);
            // A refused code must not cost even the read, so the range check comes ahead of the
            // read and rewrite.
            EXPECT_TRUE(board.Bus().Operations().empty());
        }
    }
}

TEST_F(DecoderControls, OutputEnableFollowsThePolarity)
{
    struct Case {
        int polarity;
        int argument;
        uint8_t bit;  // written to bit 7 of register 0x16
    };
    // Only the argument 1 enables the output, and the bit then equals the polarity. Values such as
    // 2 and -1 disable it, and the bit is then the opposite of the polarity.
    const Case cases[] = {
        {0, 1, 0}, {0, 0, 1}, {0, 2, 1}, {0, -1, 1},
        {1, 1, 1}, {1, 0, 0}, {1, 2, 0}, {1, -1, 0},
    };
    for (const Case &c : cases) {
        for (uint8_t background : kBackgrounds) {
            SCOPED_TRACE(testing::Message() << "polarity " << c.polarity << ", SetOutputEnabled("
                                            << c.argument << ") over 0x" << std::hex
                                            << int(background));
            // The polarity has to be set before the enable call that uses it. The register is
            // seeded after it, so only the enable call decides the result.
            decoder.SetOutputEnablePolarity(c.polarity);
            board.Chip().SetRegister(0x16, background);
            decoder.SetOutputEnabled(c.argument);
            // Polarity 0 with argument 2 over 0x5A gives 0xDA; polarity 1 with argument 2 over
            // 0xA5 gives 0x25. The lower seven bits stay as they were.
            EXPECT_EQ(board.Chip().Register(0x16), (background & 0x7F) | (c.bit << 7));
        }
    }
}

TEST_F(DecoderControls, OutputIsEnabledWhenItsBitStandsAtThePolarity)
{
    for (int polarity = 0; polarity <= 1; ++polarity) {
        decoder.SetOutputEnablePolarity(polarity);
        // 0x7F and 0x80 differ from 0x00 and 0xFF only in the lower bits, which must not sway the
        // answer.
        for (uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            SCOPED_TRACE(testing::Message() << "polarity " << polarity << ", register 0x"
                                            << std::hex << int(value));
            board.Chip().SetRegister(0x16, value);
            EXPECT_EQ(decoder.IsOutputEnabled(), (value >> 7) == polarity ? TRUE : FALSE);
        }
    }
}

TEST_F(DecoderControls, ANewDecoderSwitchesItsOutputOffWithTheBitAtOne)
{
    board.Chip().SetRegister(0x16, 0x00);
    // No polarity has been set here, so this shows the starting one is 0: off means bit 7 at 1.
    decoder.SetOutputEnabled(FALSE);
    EXPECT_EQ(board.Chip().Register(0x16), 0x80);
    EXPECT_FALSE(decoder.IsOutputEnabled());
}

TEST_F(DecoderControls, StatusIsReadThenCleared)
{
    // 0xD3 has bits 7, 6 and 4 set, plus the two overflow latches in bits 1 and 0. Writing zero
    // clears only those two, which gives 0xD0.
    board.Chip().SetRegister(0x00, 0xD3);
    // The caller gets the value from before the clearing write. Reading the status therefore uses
    // up the latches: a second call would no longer see these overflows.
    EXPECT_EQ(decoder.GetDeviceStatusReg(), 0xD3);

    AccessLog log = {RegRead(0x00, 0xD3), RegWrite(0x00, 0x00)};
    EXPECT_EQ(board.TakeRegisterAccesses(), log);
    // The latches clear; the live inputs stay as the video drives them.
    EXPECT_EQ(board.Chip().Register(0x00), 0xD0);
}

TEST_F(DecoderControls, OverflowResetsRewriteTheStatusWithOneBitCleared)
{
    struct Case {
        void (Decoder::*reset)();
        uint8_t status;
        uint8_t written;
    };
    // In the rows starting at 0xD3 both latches are set, and resetting one must leave the other:
    // luma clears bit 1 and gives 0xD1, chroma clears bit 0 and gives 0xD2.
    const Case cases[] = {
        {&Decoder::ResetLumaOverflow, 0xD2, 0xD0},
        {&Decoder::ResetLumaOverflow, 0xD3, 0xD1},
        {&Decoder::ResetChromaOverflow, 0xD3, 0xD2},
        {&Decoder::ResetChromaOverflow, 0x11, 0x10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
        board.Chip().SetRegister(0x00, c.status);
        (decoder.*c.reset)();
        AccessLog log = {RegRead(0x00, c.status), RegWrite(0x00, c.written)};
        EXPECT_EQ(board.TakeRegisterAccesses(), log);
        // A latch written back as 1 stays set in the chip, so the rewrite really keeps the other
        // overflow.
        EXPECT_EQ(board.Chip().Register(0x00), c.written);
    }
}

TEST_F(DecoderControls, InertialDampenerReplacesTheWholeRegister)
{
    for (int argument : {5, 1, -3, 0}) {
        SCOPED_TRACE(argument);
        // 0xFE has every bit set but the one that is written. The single write in the log shows
        // that none of the old bits are read or carried over.
        board.Chip().SetRegister(0x15, 0xFE);
        decoder.AdjustInertialDampener(argument);
        // Any non-zero argument, negative ones included, is written as 1, so 5 and -3 have the
        // same effect.
        AccessLog log = {RegWrite(0x15, argument != 0 ? 1 : 0)};
        EXPECT_EQ(board.TakeRegisterAccesses(), log);
    }
}

TEST_F(DecoderControls, SoftwareResetPutsTheChipBackToItsResetValues)
{
    board.Chip().SetRegister(0x0C, 0x11);
    board.Chip().SetRegister(0x1A, 0xFF);
    // A single write to 0x1F is enough to restore both registers; the constructor sends the same
    // write twice.
    decoder.SoftwareReset();

    AccessLog log = {RegWrite(0x1F, 0x00)};
    EXPECT_EQ(board.TakeRegisterAccesses(), log);
    EXPECT_EQ(board.Chip().Register(0x0C), vexsim::board::PowerOnValues()[0x0C]);
    EXPECT_EQ(board.Chip().Register(0x1A), vexsim::board::PowerOnValues()[0x1A]);
}

TEST_F(DecoderControls, DelaysAreWholeRegisters)
{
    decoder.SetAGCDelay(0x9C);
    decoder.SetBurstDelay(0x01);
    // There is no read ahead of either write, because each delay fills its register and has no
    // neighbours to keep.
    AccessLog log = {RegWrite(0x18, 0x9C), RegWrite(0x19, 0x01)};
    EXPECT_EQ(board.TakeRegisterAccesses(), log);

    board.Chip().SetRegister(0x18, 0xF0);
    board.Chip().SetRegister(0x19, 0x0F);
    // 0xF0 has its top bit set and must come back as 240, not as a negative number.
    EXPECT_EQ(decoder.GetAGCDelay(), 0xF0);
    EXPECT_EQ(decoder.GetBurstDelay(), 0x0F);
}

TEST_F(DecoderControls, CrystalSelectionIsBitsThreeAndFour)
{
    for (int crystal = 0; crystal <= 3; ++crystal) {
        // 0xE7 is every bit except 3 and 4, so crystal 2 makes 0xF7. A getter that failed to mask
        // its neighbours would return too large a number.
        board.Chip().SetRegister(0x01, uint8_t(0xE7 | (crystal << 3)));
        EXPECT_EQ(decoder.GetCrystal(), crystal);
    }
}

// What each reading operation makes of a chip that does not answer reads.
TEST_F(DecoderControls, FailedReadsGiveAllOnesValues)
{
    board.Chip().SetRefusesReads(true);
    EXPECT_EQ(decoder.GetDeviceStatusReg(), 0xFF);
    // The two-bit getters mask the failed read's all-ones value, so they return 3, which is also a
    // valid code. Their result alone cannot tell a caller that the read failed.
    EXPECT_EQ(decoder.GetHorizontalFilter(), 3);
    EXPECT_EQ(decoder.GetLumaCoring(), 3);
    EXPECT_EQ(decoder.GetOES(), 3);
    EXPECT_EQ(decoder.GetCrystal(), 3);
    // The delay getters return -1 here, not the 0xFF that the status getter gives for the same
    // failure.
    EXPECT_EQ(decoder.GetAGCDelay(), -1);
    EXPECT_EQ(decoder.GetBurstDelay(), -1);
    EXPECT_EQ(decoder.GetVideoInput(), MuxInput1);
    EXPECT_EQ(decoder.GetVideoFormat(), 7);
    // With the starting polarity of 0, an all-ones register reads as output off.
    EXPECT_FALSE(decoder.IsOutputEnabled());
}

TEST_F(DecoderControls, StatusIsClearedEvenWhenItsReadFails)
{
    board.Chip().SetRegister(0x00, 0xD3);
    // Fails just the next transaction, which is the status read, so the write that follows it
    // still reaches the chip.
    board.Bus().FailTransaction(1);
    EXPECT_EQ(decoder.GetDeviceStatusReg(), 0xFF);

    AccessLog log = board.TakeRegisterAccesses();
    ASSERT_EQ(log.size(), 2u);
    // A transaction that failed is logged as Other rather than as a read, so it cannot be compared
    // with RegRead.
    EXPECT_EQ(log[0].kind, vextest::RegisterAccess::Other);
    EXPECT_EQ(log[1], RegWrite(0x00, 0x00));
    // The latches are cleared although the caller never saw them: an overflow pending at a failed
    // status read is lost.
    EXPECT_EQ(board.Chip().Register(0x00), 0xD0);
}

}  // namespace

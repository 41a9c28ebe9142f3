// Brightness, contrast, saturation and hue: the callers' 0-255 scale
// converted onto the chip's gains and levels.
#include <gtest/gtest.h>

#include "decoder/decoder.h"
#include "tests/support/board_fixture.h"

namespace {

using vexsim::board::kStatusLineCount625;

class DecoderPicture : public ::testing::Test {
protected:
    // Empties the log of whatever building the decoder put on the bus, so a test sees only its own
    // accesses.
    DecoderPicture() : decoder(board.Extension()) { board.TakeRegisterAccesses(); }

    // A 9-bit gain: the low byte in its own register, bit 8 in register 0x0B.
    int Gain(uint8_t lowReg, int msbBit)
    {
        // The extra bit has weight 256: a V gain of 362 (0x16A) is 0x6A in register 0x0E and a 1
        // in bit 0 of 0x0B.
        return board.Chip().Register(lowReg) | (((board.Chip().Register(0x0B) >> msbBit) & 1) << 8);
    }
    int ContrastGain() { return Gain(0x0C, 2); }
    int SaturationU() { return Gain(0x0D, 1); }
    int SaturationV() { return Gain(0x0E, 0); }

    void UseFormat(uint8_t format) { board.Chip().SetRegister(0x01, format); }

    // Declared ahead of the decoder, which takes the board's extension in its constructor; members
    // are built in this order and destroyed in reverse.
    vextest::BoardFixture board;
    Decoder decoder;
};

struct WorkedValue {
    int value;
    uint8_t brightness;
    int contrast;
    int saturationU, saturationV;
    int saturationUFormat6, saturationVFormat6;
    uint8_t hue;
};

// Brightness and hue are signed bytes, zero at 128: brightness rises from -128 (0x80) to 127, hue
// falls from 127 to -128. Contrast has two slopes that meet at 216: below, 64 gives 64 * 216 / 128
// = 108; above, 130 gives 216 + 2 * 295 / 127 = 220.6, cut to 220.
const WorkedValue kWorkedValues[] = {
    {0, 0x80, 0, 0, 0, 0, 0, 0x7F},
    {64, 0xC0, 108, 127, 90, 67, 66, 0x40},
    {127, 0xFE, 214, 252, 178, 133, 131, 0x01},
    {128, 0x00, 216, 254, 180, 135, 133, 0x00},
    {129, 0x00, 218, 256, 181, 137, 134, 0x00},
    {130, 0x00, 220, 258, 182, 140, 137, 0xFF},
    {255, 0x7F, 511, 511, 362, 511, 503, 0x80},
};

class DecoderWorkedValues : public DecoderPicture,
                            public ::testing::WithParamInterface<WorkedValue> {};

// Each value goes through SetSaturation twice because the gains depend on the format in force at
// the time of the call, so the format has to be set first.
TEST_P(DecoderWorkedValues, ProgramTheChip)
{
    const WorkedValue &row = GetParam();
    // Every other bit of register 0x0B set, to show the gain bits replace
    // only themselves.
    board.Chip().SetRegister(0x0B, 0xF8);

    EXPECT_EQ(decoder.SetBrightness(row.value), Success);
    EXPECT_EQ(board.Chip().Register(0x0A), row.brightness);

    EXPECT_EQ(decoder.SetContrast(row.value), Success);
    EXPECT_EQ(ContrastGain(), row.contrast);

    UseFormat(0x01);
    EXPECT_EQ(decoder.SetSaturation(row.value), Success);
    EXPECT_EQ(SaturationU(), row.saturationU);
    EXPECT_EQ(SaturationV(), row.saturationV);

    UseFormat(0x06);
    EXPECT_EQ(decoder.SetSaturation(row.value), Success);
    EXPECT_EQ(SaturationU(), row.saturationUFormat6);
    EXPECT_EQ(SaturationV(), row.saturationVFormat6);

    EXPECT_EQ(decoder.SetHue(row.value), Success);
    EXPECT_EQ(board.Chip().Register(0x0F), row.hue);

    EXPECT_EQ(board.Chip().Register(0x0B) & 0xF8, 0xF8);
    // The getters have to return the saved number: 128, 129 and 130 all program brightness 0x00,
    // so the register could not tell them apart.
    EXPECT_EQ(decoder.GetBrightness(), row.value);
    EXPECT_EQ(decoder.GetContrast(), row.value);
    EXPECT_EQ(decoder.GetSaturation(), row.value);
    EXPECT_EQ(decoder.GetHue(), row.value);
}

INSTANTIATE_TEST_SUITE_P(Table, DecoderWorkedValues, ::testing::ValuesIn(kWorkedValues),
                         [](const ::testing::TestParamInfo<WorkedValue> &info) {
                             return "Value" + std::to_string(info.param.value);
                         });

TEST_F(DecoderPicture, GainsAreWrittenLowByteThenBitEight)
{
    // Format 1 fixes the V gain at 362, hence 0x6A below; format 6 would give 503 and a low byte
    // of 0xF7.
    UseFormat(0x01);
    board.TakeRegisterAccesses();
    ASSERT_EQ(decoder.SetContrast(255), Success);
    EXPECT_EQ(board.TakeWrittenRegisters(), (std::vector<uint8_t>{0x0C, 0x0B}));
    ASSERT_EQ(decoder.SetSaturation(255), Success);
    EXPECT_EQ(board.TakeWrittenRegisters(), (std::vector<uint8_t>{0x0D, 0x0B, 0x0E, 0x0B}));
    EXPECT_EQ(board.Chip().Register(0x0D), 0xFF);
    EXPECT_EQ(board.Chip().Register(0x0E), 0x6A);
    EXPECT_EQ(board.Chip().Register(0x0B) & 0x07, 0x07);
}

TEST_F(DecoderPicture, SaturationGainsFollowTheStandardTheChipReports)
{
    struct Case {
        uint8_t format;
        int lines;
        int u, v;
    };
    // Format 0 takes its gains from the line count: those of 6 with 625 lines, those of 1 with
    // 525. Format 6 keeps its own gains even with 525 lines.
    const Case cases[] = {
        {1, 525, 254, 180}, {3, 625, 254, 180}, {6, 525, 135, 133},
        {0, 525, 254, 180}, {0, 625, 135, 133}, {7, 625, 254, 180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << ", " << c.lines);
        board.Chip().SetStatusInputs(kStatusLineCount625, c.lines == 625 ? kStatusLineCount625 : 0);
        UseFormat(c.format);
        ASSERT_EQ(decoder.SetSaturation(128), Success);
        EXPECT_EQ(SaturationU(), c.u);
        EXPECT_EQ(SaturationV(), c.v);
    }
}

TEST_F(DecoderPicture, ValuesOutsideTheCallersRangeChangeNothing)
{
    ASSERT_EQ(decoder.SetBrightness(77), Success);
    ASSERT_EQ(decoder.SetContrast(78), Success);
    ASSERT_EQ(decoder.SetSaturation(79), Success);
    ASSERT_EQ(decoder.SetHue(80), Success);
    board.TakeRegisterAccesses();

    ErrorCode (Decoder::*const sets[])(int) = {&Decoder::SetBrightness, &Decoder::SetContrast,
                                               &Decoder::SetSaturation, &Decoder::SetHue};
    for (auto set : sets) {
        // Cut to eight bits these would be 0, 255, 232 and 127, which are in range, so the check
        // has to be made on the full int.
        for (int value : {256, -1, 1000, -129}) {
            EXPECT_EQ((decoder.*set)(value), Fail) << value;
            EXPECT_TRUE(board.Bus().Operations().empty()) << value;
        }
    }
    EXPECT_EQ(decoder.GetBrightness(), 77);
    EXPECT_EQ(decoder.GetContrast(), 78);
    EXPECT_EQ(decoder.GetSaturation(), 79);
    EXPECT_EQ(decoder.GetHue(), 80);
}

TEST_F(DecoderPicture, SavedValuesAreReportedWithoutTheChip)
{
    // Before any Set: the callers' default.
    EXPECT_EQ(decoder.GetBrightness(), 128);
    EXPECT_EQ(decoder.GetContrast(), 128);
    EXPECT_EQ(decoder.GetSaturation(), 128);
    EXPECT_EQ(decoder.GetHue(), 128);

    ASSERT_EQ(decoder.SetHue(3), Success);
    // Changed without the decoder's knowledge, so a getter that asked the chip would not return 3.
    board.Chip().SetRegister(0x0F, 0x55);
    board.TakeRegisterAccesses();
    EXPECT_EQ(decoder.GetHue(), 3);
    EXPECT_TRUE(board.Bus().Operations().empty());
}

}  // namespace

// Input selection, crystal, video standard and rate, as the chip sees them.
#include <algorithm>

#include <gtest/gtest.h>

#include "decoder/decoder.h"
#include "platform/ksmedia.h"
#include "tests/support/board_fixture.h"

namespace {

using vexsim::board::kStatusLineCount625;
using vextest::AccessLog;
using vextest::RegRead;

class DecoderVideo : public ::testing::Test {
protected:
    DecoderVideo() : decoder(board.Extension()) { board.TakeRegisterAccesses(); }

    void UseLines(int lines)
    {
        board.Chip().SetStatusInputs(kStatusLineCount625, lines == 625 ? kStatusLineCount625 : 0);
    }

    int MuxCode() { return (board.Chip().Register(0x01) >> 5) & 3; }
    int Bit(uint8_t reg, int bit) { return (board.Chip().Register(reg) >> bit) & 1; }

    vextest::BoardFixture board;
    Decoder decoder;
};

TEST_F(DecoderVideo, InputSelectsTheMultiplexerAndTheVideoPath)
{
    struct Case {
        int input;
        ULONG connector;
        int muxCode;
        bool sVideo;
    };
    // Input number and connector act independently: the number picks the multiplexer code, and
    // only the S-Video connector type picks the S-Video path. A tuner or a connector of 0 gets the
    // composite path.
    const Case cases[] = {
        {0, KS_PhysConn_Video_Composite, 2, false},
        {1, KS_PhysConn_Video_SVideo, 3, true},
        {2, KS_PhysConn_Video_Composite, 1, false},
        {0, KS_PhysConn_Video_SVideo, 2, true},
        {1, KS_PhysConn_Video_Tuner, 3, false},
        {2, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "SetVideoInput(" << c.input << ", " << c.connector
                                        << ")");
        // The other path, and every bit the selection does not own set.
        board.Chip().SetRegister(0x01, 0x9F);
        board.Chip().SetRegister(0x0B, c.sVideo ? 0x3F : 0xFF);
        board.Chip().SetRegister(0x1A, c.sVideo ? 0xFF : 0xFD);

        decoder.SetVideoInput(c.input, c.connector);

        EXPECT_EQ(board.Chip().Register(0x01), 0x9F | (c.muxCode << 5));
        // Composite: composite bit 0, chroma converter off (1), luma notch on (0).
        EXPECT_EQ(board.Chip().Register(0x0B), c.sVideo ? 0xFF : 0x3F);
        EXPECT_EQ(board.Chip().Register(0x1A), c.sVideo ? 0xFD : 0xFF);
        // Bits 6 and 7 of 0x0B are written separately, with 0x1A between them; merging them into
        // one write would fail here.
        std::vector<uint8_t> order = {0x01, 0x0B, 0x1A, 0x0B};
        EXPECT_EQ(board.TakeWrittenRegisters(), order);
        EXPECT_EQ(decoder.GetVideoInput(), c.input);
    }
}

TEST_F(DecoderVideo, InputOutsideZeroToTwoIsIgnored)
{
    for (int input : {3, -1, 100}) {
        decoder.SetVideoInput(input, KS_PhysConn_Video_Composite);
        EXPECT_TRUE(board.Bus().Operations().empty()) << input;
    }
}

TEST_F(DecoderVideo, InputIsReadBackFromTheMultiplexerCode)
{
    // Indexed by multiplexer code, the inverse of the selection table: input 0 is code 2, input 1
    // code 3, input 2 code 1.
    const int inputOfCode[] = {MuxInputNone, MuxInput2, MuxInput0, MuxInput1};
    for (int code = 0; code <= 3; ++code) {
        board.Chip().SetRegister(0x01, uint8_t(0x9F | (code << 5)));
        EXPECT_EQ(decoder.GetVideoInput(), inputOfCode[code]) << "code " << code;
    }
}

TEST_F(DecoderVideo, CompositePathOnlyForExactlyOne)
{
    // The order matters: 2 and -1 come after 0, when the S-Video path is already on, so treating
    // them as true would switch back to composite and fail.
    for (int argument : {1, 0, 2, -1}) {
        SCOPED_TRACE(argument);
        decoder.SetCompositeVideo(argument);
        bool composite = argument == 1;
        EXPECT_EQ(Bit(0x0B, 6), composite ? 0 : 1);
        EXPECT_EQ(Bit(0x1A, 1), composite ? 1 : 0);
        EXPECT_EQ(Bit(0x0B, 7), composite ? 0 : 1);
        EXPECT_EQ(decoder.IsCompositeVideo(), composite ? TRUE : FALSE);
    }
}

TEST_F(DecoderVideo, CrystalTakesOneToThree)
{
    for (int crystal : {1, 2, 3}) {
        // 0xE7 leaves bits 3 and 4 clear for the crystal; 2 gives 0xE7 | 0x10 = 0xF7.
        board.Chip().SetRegister(0x01, 0xE7);
        EXPECT_EQ(decoder.SetCrystal(Crystal(crystal)), Success);
        EXPECT_EQ(board.Chip().Register(0x01), 0xE7 | (crystal << 3));
    }
    board.TakeRegisterAccesses();
    // Shifted left by three, 4 would spill into bit 5, which belongs to the multiplexer code.
    for (int crystal : {0, 4, -1}) {
        EXPECT_EQ(decoder.SetCrystal(Crystal(crystal)), Fail) << crystal;
        EXPECT_TRUE(board.Bus().Operations().empty()) << crystal;
    }
}

TEST_F(DecoderVideo, StandardProgramsFormatDelaysCombAndSaturation)
{
    struct Case {
        int code;
        int lines;
        int format;  // left in bits 0-2 of register 0x01
        uint8_t agcDelay;
        uint8_t burstDelay;
        int chromaComb;
        int saturationV;    // the saved saturation 255 under the new standard
        int saturationWrites;  // times the saturation is programmed
    };
    // Code 0 ends in a fixed standard chosen by the line count, 1 for 525 lines and 3 for 625, and
    // programs the saturation twice; the other codes do so once.
    const Case cases[] = {
        {1, 525, 1, 0x68, 0x5D, 1, 362, 1},
        {3, 625, 3, 0x7F, 0x72, 1, 362, 1},
        {4, 625, 4, 0x7F, 0x72, 1, 362, 1},
        {5, 525, 5, 0x7F, 0x72, 1, 362, 1},
        {6, 625, 6, 0x7F, 0xA0, 0, 503, 1},
        {0, 525, 1, 0x68, 0x5D, 1, 362, 2},
        {0, 625, 3, 0x7F, 0x72, 1, 362, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "SetVideoFormat(" << c.code << ") with " << c.lines
                                        << "-line video");
        UseLines(c.lines);
        board.Chip().SetRegister(0x01, 0x00);
        // Saturation is first set with format 0 in force, so 625-line video starts with the V gain
        // 503 of format 6. The cases that end in 3 or 4 then reach 362 only if SetVideoFormat
        // reprograms the saved saturation.
        ASSERT_EQ(decoder.SetSaturation(255), Success);
        // Input 1, crystal 2, which the standard leaves alone.
        board.Chip().SetRegister(0x01, 0x70);
        // The comb bit, bit 6, starts opposite to its expected state, so a missing write shows,
        // and the uniform bits around it reveal a stray change.
        board.Chip().SetRegister(0x13, c.chromaComb ? 0x00 : 0xFF);
        board.TakeRegisterAccesses();

        EXPECT_EQ(decoder.SetVideoFormat(VideoFormat(c.code)), Success);

        EXPECT_EQ(board.Chip().Register(0x01), 0x70 | c.format);
        EXPECT_EQ(board.Chip().Register(0x18), c.agcDelay);
        EXPECT_EQ(board.Chip().Register(0x19), c.burstDelay);
        EXPECT_EQ(board.Chip().Register(0x13), c.chromaComb ? 0x40 : 0xBF);
        EXPECT_EQ(board.Chip().Register(0x0E) | (Bit(0x0B, 0) << 8), c.saturationV);
        EXPECT_EQ(decoder.GetSaturation(), 255);

        std::vector<uint8_t> written = board.TakeWrittenRegisters();
        // A saturation run writes the U low byte in 0x0D once, so counting that register counts
        // the runs.
        EXPECT_EQ(std::count(written.begin(), written.end(), 0x0D), c.saturationWrites);
        // Format, delays and comb come before the saturation.
        std::vector<uint8_t> head(written.begin(), written.begin() + 4);
        EXPECT_EQ(head, (std::vector<uint8_t>{0x01, 0x18, 0x19, 0x13}));
    }
}

TEST_F(DecoderVideo, StandardRefusesCodesThatAreNone)
{
    // 2 is the gap between the accepted codes 1 and 3, and 7 can be read back from the chip but
    // not set.
    for (int code : {2, -1, 7, 255}) {
        EXPECT_EQ(decoder.SetVideoFormat(VideoFormat(code)), Fail) << code;
        EXPECT_TRUE(board.Bus().Operations().empty()) << code;
    }
}

TEST_F(DecoderVideo, StandardIsReadBackResolvingAutomaticMode)
{
    struct Case {
        uint8_t format;
        int lines;
        int reported;
    };
    // Automatic mode with 625 lines reads back as 6, although SetVideoFormat(0) settles on 3 for
    // the same video. A fixed format is reported as it stands, even when the line count does not
    // match it.
    const Case cases[] = {
        {0, 525, 1}, {0, 625, 6}, {1, 625, 1}, {3, 525, 3}, {6, 525, 6}, {7, 525, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << ", " << c.lines);
        UseLines(c.lines);
        board.Chip().SetRegister(0x01, uint8_t(0xF8 | c.format));
        EXPECT_EQ(decoder.GetVideoFormat(), c.reported);
    }
}

TEST_F(DecoderVideo, RateCountsDroppedFields)
{
    struct Case {
        int lines;
        int byFrames;
        int field;
        int rate;
        ErrorCode result;
        uint8_t rateReg;  // after success: by frames (7), field (6), drop count (0-5)
    };
    // The drop count is the full rate less the wanted one, counted in fields, so by frames it
    // doubles: 10 of 30 frames drops (30 - 10) * 2 = 40. The limits are 30 frames or 60 fields
    // with 525 lines, 25 or 50 with 625. Of the field values here, only 1 sets bit 6.
    const Case cases[] = {
        {525, 1, 0, 30, Success, 0x80},
        {525, 1, 1, 0, Success, 0xC0 | 60},
        {525, 5, 0, 10, Success, 0x80 | 40},
        {525, 0, 1, 60, Success, 0x40},
        {525, 0, 2, 59, Success, 0x01},
        {525, 0, 0, 61, Fail, 0},
        {525, 1, 0, 31, Fail, 0},
        {525, 1, 0, -1, Fail, 0},
        {625, 0, 0, 50, Success, 0x00},
        {625, 0, 0, 0, Success, 50},
        {625, 1, 1, 25, Success, 0xC0},
        {625, 1, 0, 10, Success, 0x80 | 30},
        {625, 0, 0, 51, Fail, 0},
        {625, 1, 0, 26, Fail, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines: SetRate(" << c.byFrames << ", "
                                        << c.field << ", " << c.rate << ")");
        UseLines(c.lines);
        // No accepted rate in the table leaves 0xFF, as the drop count stops at 60, so finding it
        // afterwards shows that a refusal wrote nothing.
        board.Chip().SetRegister(0x02, 0xFF);
        EXPECT_EQ(decoder.SetRate(c.byFrames, VidField(c.field), c.rate), c.result);
        if (c.result == Success) {
            EXPECT_EQ(board.Chip().Register(0x02), c.rateReg);
            // Emptied so that a refused case later in the table finds only its own line-count read
            // in the log.
            board.TakeRegisterAccesses();
        } else {
            // Only the line count was read.
            AccessLog log = {
                RegRead(0x00, board.Chip().Register(0x00))};
            EXPECT_EQ(board.TakeRegisterAccesses(), log);
            EXPECT_EQ(board.Chip().Register(0x02), 0xFF);
        }
    }
}

TEST_F(DecoderVideo, FailedReadsMeanNoKnown525LineVideo)
{
    // The chip does have 525-line video, which would allow 51 fields and 26 frames; with the reads
    // refused, the limits fall to 50 and 25.
    UseLines(525);
    board.Chip().SetRefusesReads(true);
    EXPECT_EQ(decoder.SetRate(0, VidFieldEven, 51), Fail);
    EXPECT_EQ(decoder.SetRate(1, VidFieldEven, 26), Fail);
    EXPECT_EQ(decoder.SetRate(1, VidFieldEven, 25), Success);

    // Read as standard 7: the gains of every standard but 6.
    ASSERT_EQ(decoder.SetSaturation(128), Success);
    EXPECT_EQ(board.Chip().Register(0x0D), 254);
    EXPECT_EQ(board.Chip().Register(0x0E), 180);
}

}  // namespace

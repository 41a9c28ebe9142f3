// The line 21 waveform against the caption decoder: timing, every byte
// value, the faults it must reject, and channel 1's text.
#include <cmath>
#include <vector>

#include "sim/board/caption_decoder.h"
#include "sim/board/vbi_encoder.h"
#include "tests/render/render_fixture.h"

namespace rendertest {
namespace {

using namespace vexsim::board;

std::vector<uint8_t> Waveform(uint8_t first, uint8_t second)
{
    std::vector<uint8_t> samples(kVbiSamplesPerLine);
    WriteCaptionWaveform(first, second, samples.data(), samples.size());
    return samples;
}

TEST(CaptionWaveform, RunInAndDataSitWhereTheLineTimingPutsThem)
{
    // 0x7F and 0x80 on the wire: all seven data bits of the first byte,
    // only the parity bit of the second.
    const std::vector<uint8_t> samples = Waveform(0x7F, 0x80);
    const double bit = 28'636'363.0 / (32 * 4'500'000.0 / 286);  // samples a bit
    const double runIn = (10.5 - 7.80) * 28.636363;               // from the first sample
    const unsigned middle = (kVbiBlankingLevel + kCaptionHighLevel) / 2;
    std::vector<double> rising;
    for (size_t n = 1; n < samples.size(); ++n)
        if (samples[n - 1] < middle && samples[n] >= middle)
            rising.push_back(double(n));
    // Seven run-in cycles, the start bit, the first byte; the second byte's
    // only one is its last bit.
    ASSERT_EQ(rising.size(), 9u);
    for (int k = 0; k < 7; ++k)
        EXPECT_NEAR(rising[k], runIn + (k + 0.25) * bit, 1.5) << "cycle " << k;
    EXPECT_NEAR(rising[7], runIn + 9 * bit, 8) << "start bit";
    EXPECT_NEAR(rising[8], runIn + 25 * bit, 8) << "parity bit of the second byte";
    for (size_t n = 0; n < size_t(runIn); ++n)
        ASSERT_EQ(samples[n], kVbiBlankingLevel) << "before the run-in, sample " << n;
    for (size_t n = size_t(runIn + 26 * bit + 12); n < samples.size(); ++n)
        ASSERT_EQ(samples[n], kVbiBlankingLevel) << "after the data, sample " << n;
    EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), kCaptionHighLevel);
}

TEST(CaptionWaveform, EveryByteValueComesBack)
{
    for (unsigned value = 0; value < 128; ++value) {
        const CaptionPair pair{uint8_t(value), uint8_t(127 - value)};
        std::vector<uint8_t> samples(kVbiSamplesPerLine);
        WriteCaptionPair(pair, samples.data(), samples.size());
        const DecodedLine decoded = DecodeCaptionLine(samples.data(), samples.size());
        ASSERT_TRUE(decoded.Ok()) << "value " << value;
        EXPECT_EQ(decoded.pair, pair) << "value " << value;
    }
}

TEST(CaptionWaveform, OddParityOnTheWire)
{
    EXPECT_EQ(WithOddParity(0x00), 0x80);
    EXPECT_EQ(WithOddParity(0x01), 0x01);
    EXPECT_EQ(WithOddParity(0x14), 0x94);
    EXPECT_EQ(WithOddParity(0x20), 0x20);
    EXPECT_EQ(WithOddParity(0x7F), 0x7F);
}

struct FaultCase {
    const char* name;
    std::vector<uint8_t> samples;
    CaptionLineError error;
};

class CaptionFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CaptionFaultTest, TheDecoderRejectsALineThatIsNotAGoodPair)
{
    EXPECT_EQ(DecodeCaptionLine(GetParam().samples.data(), GetParam().samples.size()).error,
              GetParam().error);
}

std::vector<uint8_t> Blank()
{
    std::vector<uint8_t> samples(kVbiSamplesPerLine);
    WriteBlankingLine(samples.data(), samples.size());
    return samples;
}

// A good line whose samples from `from` on sit at blanking, or at the
// high level.
std::vector<uint8_t> Cut(double from, uint8_t level)
{
    std::vector<uint8_t> samples = Waveform(WithOddParity(0x14), WithOddParity(0x20));
    std::fill(samples.begin() + size_t(from), samples.end(), level);
    return samples;
}

INSTANTIATE_TEST_SUITE_P(
    Render, CaptionFaultTest,
    ::testing::Values(
        FaultCase{"FirstByteParity", Waveform(0x14, WithOddParity(0x20)),
                  CaptionLineError::Parity},
        FaultCase{"SecondByteParity", Waveform(WithOddParity(0x41), 0x41),
                  CaptionLineError::Parity},
        FaultCase{"Blanking", Blank(), CaptionLineError::NoRunIn},
        FaultCase{"RunInCutShort", Cut(kCaptionRunInStart + 4 * kCaptionBitSamples,
                                       kVbiBlankingLevel),
                  CaptionLineError::NoRunIn},
        FaultCase{"NoStartBit", Cut(kCaptionRunInStart + 7 * kCaptionBitSamples,
                                    kVbiBlankingLevel),
                  CaptionLineError::Framing},
        FaultCase{"HighAfterRunIn", Cut(kCaptionRunInStart + 7 * kCaptionBitSamples,
                                        kCaptionHighLevel),
                  CaptionLineError::Framing}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> Text(const std::vector<CaptionPair>& pairs)
{
    Cc1Decoder cc1;
    for (const CaptionPair& pair : pairs)
        cc1.Push(pair);
    std::vector<std::string> captions = cc1.Captions();
    if (!cc1.Pending().empty())
        captions.push_back("pending: " + cc1.Pending());
    return captions;
}

TEST(Cc1Text, ControlCodesActOnceAndOtherChannelsAreIgnored)
{
    const CaptionPair rcl{0x14, 0x20}, enm{0x14, 0x2E}, eoc{0x14, 0x2F}, cr{0x14, 0x2D},
        ru2{0x14, 0x25}, bs{0x14, 0x21};
    const CaptionPair channel2{0x1C, 0x20}, row15{0x14, 0x60}, row14{0x14, 0x40};
    using Pairs = std::vector<CaptionPair>;
    // A doubled backspace removes one character.
    EXPECT_EQ(Text(Pairs{rcl, rcl, row15, {'A', 'B'}, {'C', 0}, bs, bs, eoc, eoc}),
              std::vector<std::string>{"AB"});
    // A third copy is a new code.
    EXPECT_EQ(Text(Pairs{rcl, {'A', 'B'}, {'C', 0}, bs, bs, bs, eoc}),
              std::vector<std::string>{"A"});
    // Text after a channel 2 code is channel 2's, until channel 1 speaks.
    EXPECT_EQ(Text(Pairs{rcl, {'H', 'I'}, channel2, {'X', 'Y'}, row14, {'!', 0}, eoc}),
              std::vector<std::string>{"HI\n!"});
    // Erasing the memory being loaded drops what was loaded.
    EXPECT_EQ(Text(Pairs{rcl, {'O', 'L'}, {'D', 0}, enm, {'N', 'E'}, {'W', 0}, eoc}),
              std::vector<std::string>{"NEW"});
    // Roll-up lines end at carriage returns.
    EXPECT_EQ(Text(Pairs{ru2, ru2, {'O', 'N'}, {'E', 0}, cr, cr, {'T', 'W'}, {'O', 0}, cr}),
              (std::vector<std::string>{"ONE", "TWO"}));
    // Special characters, a mid-row code, and the codes that are not ASCII.
    EXPECT_EQ(Text(Pairs{rcl, {0x11, 0x37}, {0x11, 0x20}, {'n', 0x2A}, {0x7E, 0}, eoc}),
              std::vector<std::string>{"\u266A n\u00E1\u00F1"});
    // Nothing ends the caption: it is pending.
    EXPECT_EQ(Text(Pairs{rcl, {'W', 'A'}, {0, 0}, {'I', 'T'}}),
              std::vector<std::string>{"pending: WAIT"});
}

}  // namespace
}  // namespace rendertest

// The line 21 waveform judged by libzvbi's receiver: timing, every byte
// value, the lines it must not take for captions, and the text of each
// channel in each caption style.
#include <cmath>
#include <vector>

#include "sim/board/caption_receiver.h"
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

// The board's VBI sampling, as the driver's VBI info header announces it.
VbiSampling BoardSampling()
{
    VbiSampling sampling;
    sampling.samplingFrequency = kVbiSamplingFrequency;
    sampling.startLine = kVbiFirstLine;
    sampling.endLine = kVbiLastLine;
    sampling.samplesPerLine = kVbiSamplesPerLine;
    sampling.strideInBytes = kVbiSamplesPerLine;
    sampling.lineStartMicroseconds = 7.80;
    return sampling;
}

TEST(CaptionWaveform, EveryByteValueComesBack)
{
    for (unsigned value = 0; value < 128; ++value) {
        const CaptionPair pair{uint8_t(value), uint8_t(127 - value)};
        std::vector<uint8_t> samples(kVbiSamplesPerLine);
        WriteCaptionPair(pair, samples.data(), samples.size());
        const auto sliced = CaptionReceiver::SliceLine21(samples.data(), BoardSampling());
        ASSERT_TRUE(sliced) << "value " << value;
        EXPECT_EQ(sliced->first, WithOddParity(pair.first)) << "value " << value;
        EXPECT_EQ(sliced->second, WithOddParity(pair.second)) << "value " << value;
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

TEST(CaptionWaveform, TheBitsAsGivenEvenWithTheWrongParity)
{
    const std::vector<uint8_t> samples = Waveform(0x14, 0x41);
    const auto sliced = CaptionReceiver::SliceLine21(samples.data(), BoardSampling());
    ASSERT_TRUE(sliced);
    EXPECT_EQ(sliced->first, 0x14);
    EXPECT_EQ(sliced->second, 0x41);
}

struct FaultCase {
    const char* name;
    std::vector<uint8_t> samples;
};

class CaptionFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CaptionFaultTest, TheReceiverTakesNoCaptionFromALineThatIsNotOne)
{
    EXPECT_FALSE(CaptionReceiver::SliceLine21(GetParam().samples.data(), BoardSampling()));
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
        FaultCase{"Blanking", Blank()},
        FaultCase{"RunInCutShort",
                  Cut(kCaptionRunInStart + 4 * kCaptionBitSamples, kVbiBlankingLevel)},
        FaultCase{"NoStartBit",
                  Cut(kCaptionRunInStart + 7 * kCaptionBitSamples, kVbiBlankingLevel)},
        FaultCase{"HighAfterRunIn",
                  Cut(kCaptionRunInStart + 7 * kCaptionBitSamples, kCaptionHighLevel)}),
    [](const auto& info) { return std::string(info.param.name); });

// Pairs sent one a frame on line 21 of field 1 (CC1, CC2) or field 2
// (CC3, CC4) through the receiver; what it shows, with times in frames.
struct Shown {
    int frame;
    int channel;
    std::string text;

    bool operator==(const Shown& other) const
    {
        return frame == other.frame && channel == other.channel && text == other.text;
    }
};

std::ostream& operator<<(std::ostream& out, const Shown& shown)
{
    return out << "{frame " << shown.frame << ", CC" << shown.channel << ", \"" << shown.text
               << "\"}";
}

std::vector<Shown> Receive(const std::vector<CaptionPair>& pairs, bool secondField)
{
    constexpr double kFrameSeconds = 1001.0 / 30000.0;
    CaptionReceiver receiver(BoardSampling());
    std::vector<uint8_t> field(size_t{kVbiLastLine - kVbiFirstLine + 1} * kVbiSamplesPerLine);
    // The other field carries null pairs.
    std::vector<uint8_t> other = field;
    WriteBlankingLine(other.data(), other.size());
    WriteCaptionPair({}, other.data() + size_t{kCaptionLine - kVbiFirstLine} * kVbiSamplesPerLine,
                     kVbiSamplesPerLine);
    uint8_t* const line21 = field.data() + size_t{kCaptionLine - kVbiFirstLine} * kVbiSamplesPerLine;
    // A second of nulls after the pairs lets the last caption settle.
    for (size_t frame = 0; frame < pairs.size() + 30; ++frame) {
        WriteBlankingLine(field.data(), field.size());
        WriteCaptionPair(frame < pairs.size() ? pairs[frame] : CaptionPair{}, line21,
                         kVbiSamplesPerLine);
        const double time = frame * kFrameSeconds;
        receiver.Field(secondField ? other.data() : field.data(), field.size(), false, time);
        receiver.Field(secondField ? field.data() : other.data(), field.size(), true,
                       time + kFrameSeconds / 2);
    }
    receiver.Finish();
    std::vector<Shown> shown;
    for (const ReceivedCaption& caption : receiver.Take())
        // The frame of the field it showed in (the second field's come half
        // a frame after the first's).
        shown.push_back({int(std::floor(caption.seconds / kFrameSeconds + 1e-6)), caption.channel,
                         caption.text});
    return shown;
}

void TwiceInto(std::vector<CaptionPair>& pairs, CaptionPair code)
{
    pairs.push_back(code);
    pairs.push_back(code);
}

// The text of a row as character pairs.
void Text(std::vector<CaptionPair>& pairs, const std::string& text)
{
    for (size_t i = 0; i < text.size(); i += 2)
        pairs.push_back({uint8_t(text[i]), uint8_t(i + 1 < text.size() ? text[i + 1] : 0)});
}

// libzvbi shows roll-up and paint-on text a word at a time, as each word
// ends; a pop-on caption at its end-of-caption code.
TEST(CaptionReceiverText, PopOnRollUpAndPaintOnInEveryChannel)
{
    for (int channel = 1; channel <= 4; ++channel) {
        SCOPED_TRACE("CC" + std::to_string(channel));
        // Channel 2 and 4 codes are those of 1 and 3 with bit 3 of the first byte set.
        const uint8_t control = channel % 2 ? 0x14 : 0x1C;
        const CaptionPair row15 = {uint8_t(control), 0x60};
        const bool secondField = channel > 2;
        std::vector<CaptionPair> pairs;
        // Pop-on: shown at its end of caption, frame 9.
        TwiceInto(pairs, {control, kResumeCaptionLoading});
        TwiceInto(pairs, row15);
        Text(pairs, "POP ON");
        pairs.resize(9);
        TwiceInto(pairs, {control, kEndOfCaption});
        pairs.resize(40);
        TwiceInto(pairs, {control, kEraseDisplayedMemory});
        std::vector<Shown> expected = {{9, channel, "POP ON"}};
        if (!secondField) {
            // Roll-up of two rows: the word ends at frame 48, the second
            // row's at 83.
            TwiceInto(pairs, {control, kRollUp2});
            TwiceInto(pairs, row15);
            Text(pairs, "ROLL ");
            pairs.resize(80);
            TwiceInto(pairs, {control, kCarriageReturn});
            Text(pairs, "UP ");
            pairs.resize(120);
            // Paint-on: its word ends at frame 128.
            TwiceInto(pairs, {control, kResumeDirectCaptioning});
            TwiceInto(pairs, {control, kEraseDisplayedMemory});
            TwiceInto(pairs, row15);
            Text(pairs, "PAINT ");
            expected.push_back({48, channel, "ROLL"});
            expected.push_back({83, channel, "ROLL\nUP"});
            expected.push_back({128, channel, "PAINT"});
        }
        EXPECT_EQ(Receive(pairs, secondField), expected);
    }
}

}  // namespace
}  // namespace rendertest

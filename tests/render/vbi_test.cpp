// The VBI lines the port receives: blanking everywhere but line 21 of
// field 1, which carries the caption message a pair a frame.
#include <algorithm>
#include <optional>

#include "sim/board/caption_receiver.h"
#include "sim/board/vbi_encoder.h"
#include "tests/render/render_fixture.h"

namespace rendertest {
namespace {

using namespace vexsim::board;

constexpr unsigned kSamples = 1600;
constexpr unsigned kVbiLines = 12;  // lines 10 to 21
constexpr ULONG kVbiBytes = kSamples * kVbiLines;

class VbiTest : public RenderTest {
protected:
    // Lines 10 to 21 of a field as a VBI capture of surface lines 0 to 11
    // takes them.
    std::vector<uint8_t> CaptureVbi(DWORD fieldNumber, DWORD startLine = 0)
    {
        std::vector<uint8_t> samples =
            CaptureField(DDOPENCAPTURE_VBI, fieldNumber, startLine, startLine + kVbiLines - 1,
                         kVbiBytes);
        EXPECT_EQ(samples.size(), kVbiBytes) << "no field arrived";
        // If no field came, zeros fill the buffer, so Blanking and Decode still read within range.
        samples.resize(kVbiBytes);
        return samples;
    }

    static bool Blanking(const std::vector<uint8_t>& samples, unsigned line)
    {
        const auto first = samples.begin() + line * kSamples;
        return std::all_of(first, first + kSamples,
                           [](uint8_t sample) { return sample == kVbiBlankingLevel; });
    }

    static VbiSampling Sampling()
    {
        VbiSampling sampling;
        sampling.samplingFrequency = kVbiSamplingFrequency;
        sampling.startLine = kVbiFirstLine;
        sampling.endLine = kVbiLastLine;
        sampling.samplesPerLine = kSamples;
        sampling.strideInBytes = kSamples;
        sampling.lineStartMicroseconds = 7.80;
        return sampling;
    }

    // The pair line `line` of the samples carries, without parity.
    static std::optional<CaptionPair> Decode(const std::vector<uint8_t>& samples, unsigned line)
    {
        auto pair = CaptionReceiver::SliceLine21(samples.data() + line * kSamples, Sampling());
        if (pair)
            *pair = {uint8_t(pair->first & 0x7F), uint8_t(pair->second & 0x7F)};
        return pair;
    }
};

TEST_F(VbiTest, OnlyLine21OfField1CarriesAWaveform)
{
    Build();
    const std::vector<CaptionPair> message = DefaultCaption();
    for (DWORD field : {0u, 1u, 6u, 7u}) {
        const std::vector<uint8_t> samples = CaptureVbi(field);
        for (unsigned line = 0; line + 1 < kVbiLines; ++line)
            EXPECT_TRUE(Blanking(samples, line)) << "field " << field << " line " << line + 10;
        if (field % 2) {
            EXPECT_TRUE(Blanking(samples, kVbiLines - 1)) << "field 2 of frame " << field / 2;
            continue;
        }
        const auto decoded = Decode(samples, kVbiLines - 1);
        ASSERT_TRUE(decoded) << "field " << field;
        EXPECT_EQ(*decoded, message[field / 2]) << "field " << field;
    }
}

TEST_F(VbiTest, TheSurfaceOriginPlacesLine21)
{
    RendererConfig config;
    config.vbiSurfaceOrigin = 20;
    Build({}, &config);
    // The device asks for surface lines 20 to 31: line 21 is its last.
    const std::vector<uint8_t> samples = CaptureVbi(0, 20);
    EXPECT_TRUE(Decode(samples, kVbiLines - 1));
    // Surface lines 10 to 21 hold field lines 0 to 11: no caption.
    const std::vector<uint8_t> early = CaptureVbi(0, 10);
    for (unsigned line = 0; line < kVbiLines; ++line)
        EXPECT_TRUE(Blanking(early, line)) << "line " << line;
}

TEST_F(VbiTest, NoSignalNoCaption)
{
    Build({{"MUX1", std::nullopt}});
    Route(3);
    const std::vector<uint8_t> samples = CaptureVbi(0);
    for (unsigned line = 0; line < kVbiLines; ++line)
        EXPECT_TRUE(Blanking(samples, line)) << "line " << line;
}

TEST_F(VbiTest, AnInputsCaptionTrackTakesThePlaceOfTheBoardsCaption)
{
    RendererConfig config;
    auto track = std::make_shared<CaptionTrack>();
    track->pairs = {{0x14, 0x20}, {'H', 'I'}, {0x14, 0x2F}};
    config.inputs[1].captions = track;
    Build({}, &config);
    Route(3);
    for (DWORD frame = 0; frame < 5; ++frame) {
        const auto decoded = Decode(CaptureVbi(2 * frame), kVbiLines - 1);
        ASSERT_TRUE(decoded) << "frame " << frame;
        // Past its end the track sends nulls.
        EXPECT_EQ(*decoded, frame < track->pairs.size() ? track->pairs[frame] : CaptionPair{})
            << "frame " << frame;
    }
}

}  // namespace
}  // namespace rendertest

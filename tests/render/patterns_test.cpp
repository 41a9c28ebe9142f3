// The patterns an input can carry instead of its own picture, as the port
// receives them through the decoder's window: each by what makes it itself,
// and noise new in each field but the same in each phase.
#include <set>

#include "tests/render/render_fixture.h"

namespace rendertest {
namespace {

using vexsim::board::VideoPattern;

class PatternTest : public RenderTest {
protected:
    Picture Capture(VideoPattern pattern, DWORD field = 0)
    {
        if (!renderer_) {
            vexsim::board::RendererConfig config;
            config.inputs[0].pattern = pattern;
            Build({}, &config);
            Route(2);
        }
        return CaptureVideo(field);
    }
};

// The centre of bar k in a line of the window's width.
unsigned BarCentre(unsigned k)
{
    return (2 * k + 1) * kWidth / 16;
}

TEST_F(PatternTest, BarsAtSeventyFiveAndAHundredPercentFillThePicture)
{
    const uint8_t full[8] = {235, 210, 170, 145, 106, 81, 41, 16};
    const uint8_t most[8] = {180, 162, 131, 112, 84, 65, 35, 16};
    for (const auto& [pattern, luma] :
         {std::pair{VideoPattern::Bars100, full}, std::pair{VideoPattern::Bars75, most}}) {
        SCOPED_TRACE(int(pattern));
        const Picture picture = Capture(pattern);
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned line : {10u, 120u, 230u})
                EXPECT_EQ(picture.Y(BarCentre(k), line), luma[k]) << "bar " << k << " line " << line;
        EXPECT_EQ(picture.Cb(BarCentre(6), 120), pattern == VideoPattern::Bars100 ? 240 : 212);
        TearDown();
        SetUp();
    }
}

TEST_F(PatternTest, BlackAndWhiteAreFlat)
{
    const Picture black = Capture(VideoPattern::Black);
    EXPECT_TRUE(black.Black(0, kWidth, 0, kLines));
    TearDown();
    SetUp();
    const Picture white = Capture(VideoPattern::White);
    EXPECT_TRUE(white.NoChroma());
    EXPECT_EQ(white.MeanLuma(), 235);
}

TEST_F(PatternTest, CheckersAlternateAcrossAndDown)
{
    const Picture picture = Capture(VideoPattern::Checkers);
    // Squares of 45 samples (20 pixels of the 320 window) by 40 frame lines
    // (20 field lines): the top left one black.
    EXPECT_EQ(picture.Y(10, 10), 16);
    EXPECT_EQ(picture.Y(30, 10), 235);
    EXPECT_EQ(picture.Y(10, 30), 235);
    EXPECT_EQ(picture.Y(30, 30), 16);
    EXPECT_TRUE(picture.NoChroma());
}

TEST_F(PatternTest, TheZonePlateIsRingsAboutTheCentre)
{
    const Picture picture = Capture(VideoPattern::ZonePlate);
    EXPECT_GT(picture.Y(kWidth / 2, kLines / 2), 225);
    // Symmetric about the centre, swinging from black to white.
    EXPECT_EQ(picture.Y(kWidth / 2 - 40, kLines / 2), picture.Y(kWidth / 2 + 40, kLines / 2));
    std::set<uint8_t> levels;
    for (unsigned x = 0; x < kWidth; ++x)
        levels.insert(picture.Y(x, kLines / 2));
    EXPECT_LT(*levels.begin(), 30);
    EXPECT_GT(*levels.rbegin(), 220);
    EXPECT_GT(levels.size(), 64u);
    EXPECT_TRUE(picture.NoChroma());
}

TEST_F(PatternTest, NoiseIsNewEachFieldAndTheSameEachPhase)
{
    const Picture first = Capture(VideoPattern::Noise, 2);
    const Picture next = Capture(VideoPattern::Noise, 4);
    const Picture again = Capture(VideoPattern::Noise, 2 + vexsim::board::kNoisePhases);
    EXPECT_NE(first.bytes, next.bytes);
    EXPECT_EQ(first.bytes, again.bytes);
    EXPECT_TRUE(first.NoChroma());
    std::set<uint8_t> levels(first.bytes.begin(), first.bytes.end());
    EXPECT_GT(levels.size(), 200u);
}

}  // namespace
}  // namespace rendertest

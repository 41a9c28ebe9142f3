// The picture on the video port: which input's pattern, its signal status,
// the window the scaler registers cut, the surface lines a capture device
// takes, and the output enable.
#include <string>

#include "tests/render/render_fixture.h"

namespace rendertest {
namespace {

using vexsim::board::kStatusHorizontalLock;
using vexsim::board::kStatusLineCount625;
using vexsim::board::kStatusVideoPresent;

// The status bits the tests compare together. A live input is expected to show presence and lock
// alone, so the comparison also proves the 625-line bit clear.
constexpr uint8_t kStatusLive = kStatusVideoPresent | kStatusHorizontalLock | kStatusLineCount625;

// The luma of the 75% bars, left to right, and a few of their chroma.
constexpr uint8_t kBarLuma[8] = {180, 162, 131, 112, 84, 65, 35, 16};

// The centre of bar k in a line of `width` delivered pixels.
unsigned BarCentre(unsigned k, unsigned width)
{
    // A bar is an eighth of the width, so its centre lies (2k + 1) sixteenths along: bar 1 of 320
    // pixels is centred at 3 * 320 / 16 = 60.
    return (2 * k + 1) * width / 16;
}

// The first line of the picture at column x whose luma is white (the
// moving box over the bars), or -1.
int FirstWhiteLine(const Picture& picture, unsigned x)
{
    for (unsigned line = 0; line < picture.lines; ++line)
        if (picture.Y(x, line) == 235)
            return static_cast<int>(line);
    return -1;
}

using VideoTest = RenderTest;

TEST_F(VideoTest, InputZeroCarriesColourBars)
{
    Build();
    Route(2);
    const Picture picture = CaptureVideo();
    for (unsigned k = 0; k < 8; ++k) {
        EXPECT_EQ(picture.Y(BarCentre(k, kWidth), 40), kBarLuma[k]) << "bar " << k;
        EXPECT_EQ(picture.Y(BarCentre(k, kWidth), 150), kBarLuma[k]) << "bar " << k;
    }
    // Yellow, cyan and blue carry their colour differences.
    EXPECT_EQ(picture.Cb(BarCentre(1, kWidth), 40), 44);
    EXPECT_EQ(picture.Cr(BarCentre(1, kWidth), 40), 142);
    EXPECT_EQ(picture.Cr(BarCentre(2, kWidth), 40), 44);
    EXPECT_EQ(picture.Cb(BarCentre(6, kWidth), 40), 212);
}

TEST_F(VideoTest, InputOneCarriesARamp)
{
    Build();
    Route(3);
    const Picture picture = CaptureVideo();
    EXPECT_LT(picture.Y(0, 40), 24);
    EXPECT_GT(picture.Y(kWidth - 1, 40), 225);
    for (unsigned x = 1; x < kWidth; ++x) {
        ASSERT_GE(picture.Y(x, 40), picture.Y(x - 1, 40)) << "x " << x;
        ASSERT_EQ(picture.Y(x, 200), picture.Y(x, 40)) << "x " << x;
        ASSERT_EQ(picture.Cb(x, 40), 128) << "x " << x;
        ASSERT_EQ(picture.Cb(x, 200), 128) << "x " << x;
        ASSERT_EQ(picture.Cr(x, 200), 128) << "x " << x;
    }
}

struct SignalCase {
    const char* name;
    vexsim::board::InfValueChanges inf;
    unsigned muxCode;
    bool signal;
};

class SignalTest : public RenderTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, AnInputWithoutAConnectorIsBlackAndUnlocked)
{
    const SignalCase& c = GetParam();
    Build(c.inf);
    Route(c.muxCode);
    const Picture picture = CaptureVideo();
    // Without a signal a field must still arrive, black throughout, since CaptureVideo fails when
    // none comes. With a signal at least one pixel must differ from black.
    EXPECT_EQ(picture.Black(0, kWidth, 0, kLines), !c.signal);
    EXPECT_EQ(Chip().Register(0x00) & kStatusLive,
              c.signal ? kStatusVideoPresent | kStatusHorizontalLock : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Render, SignalTest,
    ::testing::Values(
        SignalCase{"Input0Composite", {}, 2, true},
        SignalCase{"Input1SVideo", {{"MUX1", "SVideo"}}, 3, true},
        SignalCase{"Input0Absent", {{"MUX0", std::nullopt}, {"MUX1", "svideo"}}, 2, false},
        SignalCase{"Input1None", {{"MUX0", "svideo"}, {"MUX1", "none"}}, 3, false},
        SignalCase{"Input2", {{"MUX2", "composite"}}, 1, false},
        SignalCase{"NoInput", {}, 0, false},
        SignalCase{"NeitherInputWired", {{"MUX0", std::nullopt}, {"MUX1", std::nullopt}}, 2,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// With the output off no field reaches the port, so the status register is what shows the change.
// A step follows each new route because the status is refreshed at a field: code 3 selects the
// unconnected input 1 and clears the bits, code 2 brings them back.
TEST_F(VideoTest, StatusFollowsTheRoutedInputAtEveryFieldEvenWithTheOutputOff)
{
    Build({{"MUX1", std::nullopt}});
    EXPECT_EQ(Chip().Register(0x00) & kStatusLive, kStatusVideoPresent | kStatusHorizontalLock)
        << "set when the renderer is installed";
    SetBits(0x16, 7, 1, 1);  // output off
    Route(3);
    vexsim::ddraw::Step(open_.port);
    EXPECT_EQ(Chip().Register(0x00) & kStatusLive, 0);
    Route(2);
    vexsim::ddraw::Step(open_.port);
    EXPECT_EQ(Chip().Register(0x00) & kStatusLive, kStatusVideoPresent | kStatusHorizontalLock);
}

TEST_F(VideoTest, TheBoxMovesAndTheCounterCountsFrames)
{
    Build();
    // Frames 0 and 1 (fields 0 and 2): the box moves right by 8 source
    // samples, 3 to 4 delivered pixels at this scale.
    const Picture first = CaptureVideo(0);
    const Picture next = CaptureVideo(2);
    const auto boxLeft = [](const Picture& picture) {
        for (unsigned x = 0; x < kWidth; ++x)
            if (picture.Y(x, 90) == 235)
                return static_cast<int>(x);
        return -1;
    };
    EXPECT_EQ(boxLeft(first), 0);
    EXPECT_GE(boxLeft(next), 3);
    EXPECT_LE(boxLeft(next), 4);

    // The counter strip (field lines 192 on) shows six digits of the frame:
    // frame 1000000 reads as frame 0, frame 1 does not.
    const Picture wrapped = CaptureVideo(2'000'000);
    const auto strip = [](const Picture& picture) {
        return std::vector<uint8_t>(picture.bytes.begin() + 192 * kWidth * 2, picture.bytes.end());
    };
    // Field 2000000 belongs to frame 1000000, whose last six digits are all zero, as in frame 0.
    EXPECT_EQ(strip(wrapped), strip(first));
    EXPECT_NE(strip(next), strip(first));
    EXPECT_FALSE(first.Black(0, kWidth, 192, kLines)) << "digits are drawn";
}

struct WidthCase {
    unsigned hActive;
    unsigned hDelay;
    unsigned hScale;
};

class DeliveredWidthTest : public RenderTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(DeliveredWidthTest, TheScalerDecidesTheWidthOfThePicture)
{
    const WidthCase& c = GetParam();
    Build();
    Window(c.hActive, c.hDelay, c.hScale);
    const unsigned bufferWidth = 640;
    const Picture picture = CaptureVideo(0, bufferWidth, 100);
    // The bars fill the delivered width; a wider line than the buffer's is
    // cut at the buffer's.
    for (unsigned k = 0; k < 8 && BarCentre(k, c.hActive) < bufferWidth; ++k)
        EXPECT_EQ(picture.Y(BarCentre(k, c.hActive), 40), kBarLuma[k]) << "bar " << k;
    // For a width of 724 the loop stops before bar 7, whose centre is 678, beyond the 640-pixel
    // buffer. The black check then covers an empty range, as it does for 640; for 160 it covers
    // columns 160 to 639.
    const unsigned shown = std::min(c.hActive, bufferWidth);
    EXPECT_TRUE(picture.Black(shown, bufferWidth, 0, 100));
}

INSTANTIATE_TEST_SUITE_P(Render, DeliveredWidthTest,
                         ::testing::Values(WidthCase{160, 34, 14766}, WidthCase{320, 66, 5419},
                                           WidthCase{360, 74, 4380}, WidthCase{640, 130, 695},
                                           WidthCase{724, 148, 111}),
                         [](const ::testing::TestParamInfo<WidthCase>& info) {
                             return "Width" + std::to_string(info.param.hActive);
                         });

struct LinesCase {
    const char* name;
    unsigned vScale;
    unsigned vDelay;
    uint32_t surfaceOrigin;
    DWORD startLine;
    int boxTop;  // first buffer line of the box
};

class LinesTest : public RenderTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(LinesTest, VerticalWindowAndLineRangeDecideWhichLinesLand)
{
    const LinesCase& c = GetParam();
    vexsim::board::RendererConfig config;
    config.videoSurfaceOrigin = c.surfaceOrigin;
    Build({}, &config);
    Window(320, 66, 5419, c.vScale, c.vDelay);
    const Picture picture = CaptureVideo(0, kWidth, 120, c.startLine);
    EXPECT_EQ(FirstWhiteLine(picture, 10), c.boxTop);
    if (c.startLine < c.surfaceOrigin) {
        EXPECT_TRUE(picture.Black(0, kWidth, 0, c.surfaceOrigin - c.startLine));
    }
}

// The box covers field lines 80 to 111 of the source.
INSTANTIATE_TEST_SUITE_P(
    Render, LinesTest,
    ::testing::Values(LinesCase{"FullField", 0, 26, 0, 0, 80},
                      LinesCase{"HalfField", 0x1E00, 26, 0, 0, 40},
                      LinesCase{"DelayedTwentyHalfLines", 0, 46, 0, 0, 70},
                      LinesCase{"RangeFromLine10", 0, 26, 0, 10, 70},
                      LinesCase{"OriginAt10", 0, 26, 10, 10, 80},
                      LinesCase{"OriginBelowTheRange", 0, 26, 30, 0, 110}),
    [](const auto& info) { return std::string(info.param.name); });

// offLevel is the level of register 0x16 bit 7 that turns the output off; the polarity value in
// the INF reverses it.
struct PolarityCase {
    const char* name;
    vexsim::board::InfValueChanges inf;
    unsigned offLevel;
};

class OutputEnableTest : public RenderTest, public ::testing::WithParamInterface<PolarityCase> {};

TEST_P(OutputEnableTest, NoFieldReachesThePortWhileTheOutputIsOff)
{
    const PolarityCase& c = GetParam();
    Build(c.inf);
    SetBits(0x16, 7, 1, c.offLevel);
    // The device is opened here because CaptureField would close it after one step, and this
    // buffer has to stay queued until the output comes on.
    const ddrawtest::Opened capture =
        ddrawtest::OpenCapture(open_.kernelDirectDraw, open_.kernelVideoPort, {0, 239, 1});
    ddrawtest::CaptureBuffer buffer(kWidth * kLines * 2);
    ASSERT_EQ(buffer.Add(capture.handle), ddrawtest::kOk);
    // Five steps with the output off must neither fill the buffer nor use up field numbers, so the
    // first field let through is still number 0.
    vexsim::ddraw::Step(open_.port, 5);
    EXPECT_FALSE(buffer.Signalled());
    EXPECT_EQ(vexsim::ddraw::FieldsArrived(open_.port), 0u);
    EXPECT_EQ(vexsim::ddraw::NextFieldNumber(open_.port), 0u);

    SetBits(0x16, 7, 1, c.offLevel ^ 1);
    vexsim::ddraw::Step(open_.port);
    ASSERT_TRUE(buffer.Signalled());
    EXPECT_EQ(buffer.info.ddRVal, ddrawtest::kOk);
    EXPECT_EQ(buffer.info.dwFieldNumber, 0u);
    EXPECT_EQ(buffer.Data()[(40 * kWidth + BarCentre(0, kWidth)) * 2], kBarLuma[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Render, OutputEnableTest,
    ::testing::Values(PolarityCase{"PolarityZero", {}, 1},
                      PolarityCase{"PolarityOne", {{"OutputEnablePolarity", "1"}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoTest, AFastClockRestsWhileTheOutputIsOff)
{
    Build();
    SetBits(0x16, 7, 1, 1);
    const ddrawtest::Opened capture =
        ddrawtest::OpenCapture(open_.kernelDirectDraw, open_.kernelVideoPort, {0, 239, 1});
    ddrawtest::CaptureBuffer buffer(kWidth * kLines * 2);
    ASSERT_EQ(buffer.Add(capture.handle), ddrawtest::kOk);
    vexsim::ddraw::SetFieldClock(open_.port, vexsim::ddraw::FieldClock::Fast);
    EXPECT_FALSE(buffer.Signalled());
    EXPECT_EQ(vexsim::ddraw::FieldsArrived(open_.port), 0u);
    SetBits(0x16, 7, 1, 0);
    // No Step is called: the running clock delivers the field by itself, so the test waits for the
    // buffer instead of checking it at once.
    EXPECT_TRUE(buffer.WaitFilledOrReturned());
    EXPECT_EQ(buffer.info.ddRVal, ddrawtest::kOk);
    vexsim::ddraw::SetFieldClock(open_.port, vexsim::ddraw::FieldClock::Stepped);
}

}  // namespace
}  // namespace rendertest

// The picture controls as the decoder applies them: brightness, contrast,
// saturation, hue, and the chroma lost on a path that does not match the
// connector.
#include <cmath>

#include "tests/render/render_fixture.h"

namespace rendertest {
namespace {

// Columns of the white, yellow, cyan and blue bars of a 320-pixel line,
// and a line above the moving box.
constexpr unsigned kWhiteBar = 20;
constexpr unsigned kYellowBar = 60;
constexpr unsigned kCyanBar = 100;
// Bars are 40 pixels wide here and these columns are their centres: blue is bar 6, at 6 * 40 + 20.
constexpr unsigned kBlueBar = 260;
constexpr unsigned kLine = 40;

class ControlsTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        Build();
    }

    // The gain has nine bits: the low eight go to 0x0C and the ninth to bit 2 of 0x0B. A gain of
    // 432 (0x1B0) is written as 0xB0 and 1. Both parts are written each time, so an earlier high
    // bit does not linger.
    void Contrast(unsigned gain)
    {
        Set(0x0C, gain & 0xFF);
        SetBits(0x0B, 2, 1, gain >> 8);
    }
    // Split like the contrast gain, with the ninth bits in bit 1 of 0x0B for U and bit 0 for V. A
    // V gain of 360 becomes 0x68 and 1.
    void Saturation(unsigned u, unsigned v)
    {
        Set(0x0D, u & 0xFF);
        SetBits(0x0B, 1, 1, u >> 8);
        Set(0x0E, v & 0xFF);
        SetBits(0x0B, 0, 1, v >> 8);
    }
};

TEST_F(ControlsTest, MeanLumaRisesWithBrightness)
{
    // Below any possible mean, so the first comparison passes.
    double last = -1;
    // The register is a signed byte, so this order rises: -128, -64, -16, 0, 16, 64, 127.
    for (uint8_t brightness : {0x80, 0xC0, 0xF0, 0x00, 0x10, 0x40, 0x7F}) {
        Set(0x0A, brightness);
        const Picture picture = CaptureVideo();
        EXPECT_GT(picture.MeanLuma(), last) << "brightness 0x" << std::hex << int(brightness);
        last = picture.MeanLuma();
    }
    Set(0x0A, 0x10);
    EXPECT_EQ(CaptureVideo().Y(kWhiteBar, kLine), 180 + 16) << "one code a step";
    Set(0x0A, 0xF0);
    EXPECT_EQ(CaptureVideo().Y(kWhiteBar, kLine), 180 - 16);
}

TEST_F(ControlsTest, ContrastScalesLumaAboutBlackWith216AsUnity)
{
    struct Case {
        unsigned gain;
        uint8_t white;
        uint8_t yellow;
    };
    // Expected luma is 16 + (luma - 16) * gain / 216, rounded and clipped at 255. At gain 270,
    // white gives 16 + 164 * 1.25 = 221 and yellow 16 + 146 * 1.25 = 198.5, so 199. At 432 both
    // exceed 255.
    for (const Case& c : {Case{216, 180, 162}, Case{108, 98, 89}, Case{0, 16, 16},
                          Case{432, 255, 255}, Case{270, 221, 199}}) {
        Contrast(c.gain);
        const Picture picture = CaptureVideo();
        EXPECT_EQ(picture.Y(kWhiteBar, kLine), c.white) << "gain " << c.gain;
        EXPECT_EQ(picture.Y(kYellowBar, kLine), c.yellow) << "gain " << c.gain;
        EXPECT_EQ(picture.Cb(kYellowBar, kLine), 44) << "chroma stays";
    }
}

TEST_F(ControlsTest, ChromaVanishesAtSaturationZero)
{
    const Picture before = CaptureVideo();
    // Shows that there was chroma to lose; otherwise the check after the change would prove
    // nothing.
    EXPECT_FALSE(before.NoChroma());
    Saturation(0, 0);
    const Picture after = CaptureVideo();
    EXPECT_TRUE(after.NoChroma());
    for (unsigned x = 0; x < kWidth; ++x)
        ASSERT_EQ(after.Y(x, kLine), before.Y(x, kLine)) << "luma stays, x " << x;
}

TEST_F(ControlsTest, SaturationGainsActOnUAndVApart)
{
    // Yellow: U -84, V +14. U at half gain, V at double.
    Saturation(127, 360);
    // The expected values put unity at 254 for U and 180 for V, so 127 halves -84 to -42 and 360
    // doubles 14 to 28.
    const Picture picture = CaptureVideo();
    EXPECT_EQ(picture.Cb(kYellowBar, kLine), 128 - 42);
    EXPECT_EQ(picture.Cr(kYellowBar, kLine), 128 + 28);
    // Cyan: V -84 doubled is clipped at 0.
    EXPECT_EQ(picture.Cr(kCyanBar, kLine), 0);
}

TEST_F(ControlsTest, HueTurnsTheChromaVector)
{
    // Chroma is stored with 128 as zero, so that is taken off before the angle is measured, in
    // degrees.
    const auto angle = [](const Picture& picture, unsigned x) {
        return std::atan2(picture.Cr(x, kLine) - 128.0, picture.Cb(x, kLine) - 128.0) * 180 / M_PI;
    };
    const auto length = [](const Picture& picture, unsigned x) {
        return std::hypot(picture.Cr(x, kLine) - 128.0, picture.Cb(x, kLine) - 128.0);
    };
    const Picture plain = CaptureVideo();
    // The hue is signed too: the cast turns -0x40 into 0xC0. 128 steps would make 90 degrees, so
    // 0x40 turns the vector by 45.
    for (int hue : {0x40, -0x40, 0x7F}) {
        Set(0x0F, static_cast<uint8_t>(hue));
        const Picture turned = CaptureVideo();
        for (unsigned x : {kYellowBar, kCyanBar, kBlueBar}) {
            double turn = angle(turned, x) - angle(plain, x);
            // atan2 jumps at 180 degrees. A turn from 170 to -145 subtracts to -315, which this
            // folds back to 45.
            turn = std::remainder(turn, 360.0);
            // The margin allows for chroma rounded to whole codes: on yellow, whose vector is
            // about 85 long, one code is roughly 0.7 degrees.
            EXPECT_NEAR(turn, hue * 90.0 / 128, 1.5) << "hue " << hue << " x " << x;
            EXPECT_NEAR(length(turned, x), length(plain, x), 1.5) << "hue " << hue << " x " << x;
        }
        EXPECT_EQ(turned.Y(kYellowBar, kLine), plain.Y(kYellowBar, kLine));
    }
}

// Colour is expected only where the connector and the path bit agree. In the case names the
// connector comes first and the path second.
struct PathCase {
    const char* name;
    const char* connector;
    unsigned sVideoPathBit;
    bool colour;
};

class PathTest : public RenderTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTest, AMismatchedPathGivesAMonochromePicture)
{
    const PathCase& c = GetParam();
    // MUX0 sets the connector of the input that multiplexer code 2 selects, so the routing below
    // must use that code for the case to take effect.
    Build({{"MUX0", c.connector}});
    Route(2);
    SetBits(0x0B, 6, 1, c.sVideoPathBit);
    const Picture picture = CaptureVideo();
    EXPECT_EQ(!picture.NoChroma(), c.colour);
    EXPECT_EQ(picture.Y(kYellowBar, kLine), 162) << "luma is there either way";
}

INSTANTIATE_TEST_SUITE_P(Render, PathTest,
                         ::testing::Values(PathCase{"CompositeOnComposite", "composite", 0, true},
                                           PathCase{"SVideoOnSVideo", "svideo", 1, true},
                                           PathCase{"SVideoOnComposite", "svideo", 0, false},
                                           PathCase{"CompositeOnSVideo", "composite", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rendertest

// A range taller than a field takes the frame woven from two fields: field
// 1 (polarity 0) on the even surface lines, field 2 on the odd ones, the
// field that arrives now and the one before it. At an even field number the
// two are the fields of one source frame.
#include <algorithm>

#include "tests/render/render_fixture.h"

namespace rendertest {
namespace {

// The window of a 640-pixel-wide capture, as the driver's scaler sets it.
constexpr unsigned kWideWidth = 640;
constexpr unsigned kWideHDelay = 130;
constexpr unsigned kWideHScale = 695;

struct WeaveCase {
    const char* name;
    DWORD fieldNumber;
    unsigned lines;           // of the capture device's range
    DWORD startLine;
    uint32_t surfaceOrigin;
    unsigned vScale;
    unsigned fieldLines;      // the decoder sends per field at that scale
};

class WeaveTest : public RenderTest, public ::testing::WithParamInterface<WeaveCase> {
protected:
    // Delivered lines 0 on of one field, one per buffer line, as a range of
    // a field's height takes them.
    Picture Field(DWORD fieldNumber)
    {
        const WeaveCase& c = GetParam();
        return CaptureVideo(fieldNumber, kWideWidth, c.fieldLines, c.surfaceOrigin);
    }
};

bool SameLine(const Picture& a, unsigned lineA, const Picture& b, unsigned lineB)
{
    const size_t bytes = size_t{a.width} * 2;
    return std::equal(a.bytes.begin() + lineA * bytes, a.bytes.begin() + (lineA + 1) * bytes,
                      b.bytes.begin() + lineB * bytes);
}

TEST_P(WeaveTest, EachSurfaceLineHoldsTheLineOfTheFieldOfItsPolarity)
{
    const WeaveCase& c = GetParam();
    vexsim::board::RendererConfig config;
    config.videoSurfaceOrigin = c.surfaceOrigin;
    Build({}, &config);
    Route(2);
    Window(kWideWidth, kWideHDelay, kWideHScale, c.vScale);

    const DWORD polarity = c.fieldNumber % 2;
    const Picture now = Field(c.fieldNumber);
    const Picture before = Field(c.fieldNumber - 1);
    // The box moves from field to field; the counter (frame line 420) shows
    // one number in both fields of a frame.
    ASSERT_FALSE(SameLine(now, c.fieldLines / 3, before, c.fieldLines / 3));
    const unsigned counterLine = c.fieldLines * 210 / 240;
    ASSERT_EQ(SameLine(now, counterLine, before, counterLine), polarity == 0);

    const Picture frame = CaptureVideo(c.fieldNumber, kWideWidth, c.lines, c.startLine);
    for (unsigned i = 0; i < c.lines; ++i) {
        SCOPED_TRACE(i);
        const DWORD surfaceLine = c.startLine + i;
        if (surfaceLine < c.surfaceOrigin) {
            ASSERT_TRUE(frame.Black(0, kWideWidth, i, i + 1));
            continue;
        }
        const unsigned delivered = surfaceLine - c.surfaceOrigin;
        const Picture& source = delivered % 2 == polarity ? now : before;
        if (delivered / 2 < c.fieldLines)
            ASSERT_TRUE(SameLine(frame, i, source, delivered / 2));
        else
            ASSERT_TRUE(frame.Black(0, kWideWidth, i, i + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Render, WeaveTest,
    ::testing::Values(
        // An even field ends the frame the odd field before it began.
        WeaveCase{"EvenFieldEndsItsFrame", 4, 480, 0, 0, 0, 240},
        WeaveCase{"OddFieldAfterTheFrameBefore", 5, 480, 0, 0, 0, 240},
        WeaveCase{"OneLineTallerThanAField", 4, 241, 0, 0, 0, 240},
        WeaveCase{"OriginOnAnOddLine", 4, 480, 0, 1, 0, 240},
        WeaveCase{"RangeFromLine10", 5, 400, 10, 0, 0, 240},
        // Every second line of a field: 120 a field, 240 in the frame.
        WeaveCase{"HalfScale", 4, 240, 0, 0, 0x1E00, 120}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, TheFirstFieldHasNoFieldBeforeItsOddLines)
{
    Build();
    Route(2);
    Window(kWideWidth, kWideHDelay, kWideHScale);
    const Picture first = CaptureVideo(0, kWideWidth, 240);
    const Picture frame = CaptureVideo(0, kWideWidth, 480);
    for (unsigned line = 0; line < 480; line += 2) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(SameLine(frame, line, first, line / 2));
        ASSERT_TRUE(frame.Black(0, kWideWidth, line + 1, line + 2));
    }
}

}  // namespace
}  // namespace rendertest

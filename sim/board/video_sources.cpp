// The test patterns on the board's inputs.
#include "sim/board/video_sources.h"

namespace vexsim::board {
namespace {

constexpr Yuv kWhite{235, 128, 128};

// A 5 x 7 dot font for the digits; bit 4 of a row is its leftmost dot.
constexpr uint8_t kDigitFont[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// Whether (x, line) is a lit dot of the frame number.
bool CounterDot(int x, int line, uint32_t frame)
{
    // Offsets from the number's top left corner. The whole rectangle is ruled out first, so the
    // divisions below work on non-negative values and the font index stays in range: dy is at most
    // 41, giving row 6.
    const int dx = x - kCounterLeft;
    const int dy = line - kCounterTop;
    if (dx < 0 || dy < 0 || dy >= 7 * kDigitScale || dx >= kCounterDigits * kDigitPitch)
        return false;
    const int position = dx / kDigitPitch;  // 0: the most significant digit
    const int column = dx % kDigitPitch / kDigitScale;
    // A digit is 5 dots of 6 samples, 30 in all, within a pitch of 36. Column 5 is therefore the
    // gap before the next digit.
    if (column >= 5)
        return false;
    // Drops the digits to the right of this position. For frame 1234 at position 2 the loop
    // divides three times, leaving 1, so the strip reads 001234. A longer number shows its last
    // six digits.
    uint32_t digit = frame;
    for (int i = position + 1; i < kCounterDigits; ++i)
        digit /= 10;
    return kDigitFont[digit % 10][dy / kDigitScale] & (0x10 >> column);
}

bool BoxLine(int line)
{
    return line >= kBoxTop && line < kBoxTop + kBoxSize;
}

bool CounterLine(int line)
{
    return line >= kCounterTop && line < kCounterTop + 7 * kDigitScale;
}

Yuv StillBarsPixel(int x, int line)
{
    if (line >= kBarsHeight)
        return kBlack;
    // Each bar is 90 samples wide: x = 89 gives bar 0, x = 90 bar 1 and x = 719 bar 7.
    return kColourBars[x * 8 / kSourceWidth];
}

Yuv ColourBarsPixel(int x, int line, uint32_t field)
{
    if (line >= kBarsHeight)
        return CounterDot(x, line, FrameOfField(field)) ? kWhite : kBlack;
    const int boxLeft = BoxLeft(field);
    if (BoxLine(line) && x >= boxLeft && x < boxLeft + kBoxSize)
        return kWhite;
    return StillBarsPixel(x, line);
}

Yuv RampPixel(int x)
{
    Yuv pixel;
    // The last sample, 719, lands exactly on white: 16 + 219 = 235.
    pixel.y = static_cast<uint8_t>(16 + 219 * x / (kSourceWidth - 1));
    return pixel;
}

}  // namespace

uint32_t FrameOfField(uint32_t field)
{
    // Half the field number rounded up, so fields 3 and 4 both give frame 2. Adding 1 before
    // halving would wrap at the largest field number.
    return field / 2 + field % 2;
}

int BoxLeft(uint32_t field)
{
    constexpr int kFieldStep = kBoxStep / 2;
    constexpr uint32_t kPositions = (kSourceWidth - kBoxSize) / kFieldStep + 1;
    // The box has 165 positions, 4 samples apart. Field 164 puts it at 656, its right edge at 720,
    // and field 165 starts again at 0.
    return static_cast<int>(field % kPositions) * kFieldStep;
}

Yuv SourcePixel(VideoPattern pattern, int x, int line, uint32_t field)
{
    if (x < 0 || x >= kSourceWidth || line < 0 || line >= kSourceFrameLines)
        return kBlack;
    switch (pattern) {
    case VideoPattern::ColourBars:
        return ColourBarsPixel(x, line, field);
    case VideoPattern::Ramp:
        return RampPixel(x);
    case VideoPattern::None:
        break;
    }
    return kBlack;
}

// Must agree with SourcePixel outside MovingSpan, so a change to the still parts of a pattern has
// to reach both.
Yuv StillPixel(VideoPattern pattern, int x, int line)
{
    if (x < 0 || x >= kSourceWidth || line < 0 || line >= kSourceFrameLines)
        return kBlack;
    switch (pattern) {
    case VideoPattern::ColourBars:
        return StillBarsPixel(x, line);
    case VideoPattern::Ramp:
        return RampPixel(x);
    case VideoPattern::None:
        break;
    }
    return kBlack;
}

bool LineMoves(VideoPattern pattern, int line)
{
    return pattern == VideoPattern::ColourBars && (BoxLine(line) || CounterLine(line));
}

SampleSpan MovingSpan(VideoPattern pattern, int line, uint32_t field)
{
    if (pattern != VideoPattern::ColourBars)
        return {};
    if (BoxLine(line))
        return {BoxLeft(field), BoxLeft(field) + kBoxSize};
    // The span covers all six digit cells, samples 24 to 239, whichever digits change, so unlike
    // the box's it does not depend on the field.
    if (CounterLine(line))
        return {kCounterLeft, kCounterLeft + kCounterDigits * kDigitPitch};
    return {};
}

}  // namespace vexsim::board

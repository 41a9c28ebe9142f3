// The test patterns on the board's inputs.
#include "sim/board/video_sources.h"

#include <cmath>
#include <cstring>

namespace vexsim::board {
namespace {

// Full white at luma 235, the top of the ramp, the zone plate and the noise too; the white of the
// 75% bars is only 180.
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
    const int dx = x - kCounterLeft;
    const int dy = line - kCounterTop;
    if (dx < 0 || dy < 0 || dy >= 7 * kDigitScale || dx >= kCounterDigits * kDigitPitch)
        return false;
    const int position = dx / kDigitPitch;  // 0: the most significant digit
    // A 36-sample cell holds six columns of 6 samples: five dots of the font, then a blank column
    // that keeps the digits apart.
    const int column = dx % kDigitPitch / kDigitScale;
    if (column >= 5)
        return false;
    // One division by ten for each digit to the right of this one. Frame 1234 shows as 001234: at
    // position 2 three divisions leave 1. Above 999999 only the last six digits show.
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
    // Each bar is 90 samples wide: x = 89 gives 712 / 720 = 0, x = 90 gives 1 and x = 719 gives 7,
    // so the index stays inside the table for any x in the picture.
    return kColourBars[x * 8 / kSourceWidth];
}

Yuv ColourBarsPixel(int x, int line, uint32_t field)
{
    if (line >= kBarsHeight)
        return CounterDot(x, line, FrameOfField(field)) ? kWhite : kBlack;
    // The box is tested before the bars because it covers them. Outside it the pixel must come
    // from StillBarsPixel, or MovingSpan would no longer cover every difference from the still
    // picture.
    const int boxLeft = BoxLeft(field);
    if (BoxLine(line) && x >= boxLeft && x < boxLeft + kBoxSize)
        return kWhite;
    return StillBarsPixel(x, line);
}

Yuv RampPixel(int x)
{
    Yuv pixel;
    // Multiplied before dividing, since x / 719 alone would be 0 up to the last sample. Sample 0
    // gives 16, 360 gives 125 and 719 gives 235.
    pixel.y = static_cast<uint8_t>(16 + 219 * x / (kSourceWidth - 1));
    return pixel;
}

// The 100% bar colours, left to right.
constexpr Yuv kFullBars[8] = {
    {235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
    {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128},
};

Yuv CheckersPixel(int x, int line)
{
    return (x / 45 + line / 40) % 2 ? kWhite : kBlack;
}

// Rings of luma about the picture's centre: the phase grows with the
// square of the distance, reaching half a cycle a sample in the corners.
Yuv ZonePlatePixel(int x, int line)
{
    const double halfWidth = kSourceWidth / 2.0;
    const double halfHeight = kSourceFrameLines / 2.0;
    // The half puts the centre between samples 359 and 360, and likewise between two lines, so the
    // rings are symmetrical.
    const double dx = x - halfWidth + 0.5;
    const double dy = line - halfHeight + 0.5;
    const double corner = std::sqrt(halfWidth * halfWidth + halfHeight * halfHeight);
    const double phase = M_PI / 2 * (dx * dx + dy * dy) / corner;
    Yuv pixel;
    // The cosine swings luma 109.5 either way from 125.5, exactly 16 to 235.
    pixel.y = static_cast<uint8_t>(std::lround(125.5 + 109.5 * std::cos(phase)));
    return pixel;
}

// A hash of the sample, the line and the phase: luma 16 to 235.
Yuv NoisePixel(int x, int line, uint32_t phase)
{
    // Unsigned arithmetic, so the products wrap by definition and the same inputs always give the
    // same grey. The added 1 keeps phase 0 from dropping its term.
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(line) * 0x85EBCA77u ^
                 (phase + 1) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    Yuv pixel;
    pixel.y = static_cast<uint8_t>(16 + h % 220);
    return pixel;
}

}  // namespace

uint32_t FrameOfField(uint32_t field)
{
    // Fields 0, 1, 2, 3 give frames 0, 1, 1, 2. Halving before adding the odd field avoids the
    // wrap to 0 that (field + 1) / 2 would have at the largest field number.
    return field / 2 + field % 2;
}

int BoxLeft(uint32_t field)
{
    constexpr int kFieldStep = kBoxStep / 2;
    // 656 / 4 + 1 = 165 places, from 0 to 656, so the box never leaves the picture. Field 164 puts
    // it at 656 and field 165 back at 0.
    constexpr uint32_t kPositions = (kSourceWidth - kBoxSize) / kFieldStep + 1;
    return static_cast<int>(field % kPositions) * kFieldStep;
}

Yuv SourcePixel(VideoPattern pattern, int x, int line, uint32_t field)
{
    if (x < 0 || x >= kSourceWidth || line < 0 || line >= kSourceFrameLines)
        return kBlack;
    switch (pattern) {
    case VideoPattern::ColourBars:
        return ColourBarsPixel(x, line, field);
    case VideoPattern::Noise:
        // Reduced the same way as noisePhase in ShapeOf, so a prepared still of noise matches what
        // the field carries here.
        return NoisePixel(x, line, field % kNoisePhases);
    default:
        return StillPixel(pattern, x, line);
    }
}

Yuv StillPixel(VideoPattern pattern, int x, int line, uint32_t noisePhase)
{
    if (x < 0 || x >= kSourceWidth || line < 0 || line >= kSourceFrameLines)
        return kBlack;
    switch (pattern) {
    case VideoPattern::ColourBars:
        return StillBarsPixel(x, line);
    case VideoPattern::Ramp:
        return RampPixel(x);
    case VideoPattern::Bars75:
        return kColourBars[x * 8 / kSourceWidth];
    case VideoPattern::Bars100:
        return kFullBars[x * 8 / kSourceWidth];
    case VideoPattern::Checkers:
        return CheckersPixel(x, line);
    case VideoPattern::ZonePlate:
        return ZonePlatePixel(x, line);
    case VideoPattern::White:
        return kWhite;
    case VideoPattern::Noise:
        return NoisePixel(x, line, noisePhase);
    // A clip is black here because its samples come from its frames, which StillPicture::Copy
    // writes over the still.
    case VideoPattern::None:
    case VideoPattern::Black:
    case VideoPattern::Clip:
        break;
    }
    return kBlack;
}

bool PatternNamed(const char* name, VideoPattern* pattern)
{
    static const struct {
        const char* name;
        VideoPattern pattern;
    } kNames[] = {
        {"bars", VideoPattern::ColourBars}, {"bars75", VideoPattern::Bars75},
        {"bars100", VideoPattern::Bars100}, {"ramp", VideoPattern::Ramp},
        {"checkers", VideoPattern::Checkers}, {"zoneplate", VideoPattern::ZonePlate},
        {"black", VideoPattern::Black},     {"white", VideoPattern::White},
        {"noise", VideoPattern::Noise},
    };
    // The match is exact, case included. None and Clip have no name in the table, and an unknown
    // name leaves *pattern untouched.
    for (const auto& entry : kNames) {
        if (std::strcmp(entry.name, name) == 0) {
            *pattern = entry.pattern;
            return true;
        }
    }
    return false;
}

bool LineMoves(VideoPattern pattern, int line)
{
    // StillPicture's constructor asks this to pick the lines that Copy redraws, so a line left out
    // would stay frozen.
    if (pattern == VideoPattern::Clip)
        return line >= 0 && line < kSourceFrameLines;
    return pattern == VideoPattern::ColourBars && (BoxLine(line) || CounterLine(line));
}

SampleSpan MovingSpan(VideoPattern pattern, int line, uint32_t field)
{
    if (pattern == VideoPattern::Clip)
        return {0, kSourceWidth};
    if (pattern != VideoPattern::ColourBars)
        return {};
    // The box's lines (160 to 223) and the counter's (408 to 449) don't overlap, so a line has at
    // most one moving span.
    if (BoxLine(line))
        return {BoxLeft(field), BoxLeft(field) + kBoxSize};
    // The whole digit area whatever the field, since a carry can change several digits at once.
    if (CounterLine(line))
        return {kCounterLeft, kCounterLeft + kCounterDigits * kDigitPitch};
    return {};
}

}  // namespace vexsim::board

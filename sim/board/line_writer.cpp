// Delivered lines: the window's sampling of the source and the controls.
#include "sim/board/line_writer.h"

#include <algorithm>
#include <limits>

namespace vexsim::board {
namespace {

// The active picture in full-scale sample positions after sync, and the
// vertical delay (half lines) at which its first line arrives.
constexpr long long kActiveStart = 150;
constexpr long long kActiveWidth = 750;
constexpr long long kHScaleOne = 4096;
constexpr int kPictureTopDelay = 26;
constexpr int kVScaleOne = 512;

// Rounds down for negative values too, where plain division would round toward zero; b must be
// positive. For example, -1 over 512 gives -1, so a position just above or left of the picture
// does not fall onto its first line or sample.
long long FloorDivide(long long a, long long b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

// YUY2 takes two bytes a pixel, so a pitch of 1440 limits the width to 720. The sample under each
// pixel is worked out here once and shared by every later write. With no scaling and hDelay 150,
// pixel 0 gets sample 0; a smaller delay gives negative samples at the left.
LineWriter::LineWriter(const DecoderSettings& settings, VideoPattern pattern, bool monochrome,
                       size_t pitch)
    : settings_(settings),
      pattern_(pattern),
      controls_(settings, monochrome),
      sourcePerLine_(kVScaleOne - settings.vScale),
      sourcePerPixel_(kHScaleOne + settings.hScale),
      width_(std::min<size_t>(settings.hActive, pitch / 2))
{
    samples_.resize(width_);
    for (size_t x = 0; x < width_; ++x) {
        const long long position =
            (settings_.hDelay + static_cast<long long>(x)) * sourcePerPixel_ -
            kActiveStart * kHScaleOne;
        samples_[x] =
            static_cast<int>(FloorDivide(position * kSourceWidth, kActiveWidth * kHScaleOne));
    }
}

long long LineWriter::FieldHeight() const
{
    // Such a step never reaches the end of the picture, and zero could not be divided by below.
    if (sourcePerLine_ <= 0)
        return std::numeric_limits<long long>::max();
    const long long active =
        std::min<long long>(settings_.vActive / 2, kSourceFieldLines) * kVScaleOne;
    // Rounds up, so a partly covered last line counts: 240 lines at a step of 1000 give 122880 /
    // 1000, or 123 lines.
    return (active + sourcePerLine_ - 1) / sourcePerLine_;
}

bool LineWriter::Delivered(long long line) const
{
    return line * sourcePerLine_ < static_cast<long long>(settings_.vActive / 2) * kVScaleOne;
}

int LineWriter::FrameLine(long long line, uint32_t parity) const
{
    const long long row = FloorDivide(
        line * sourcePerLine_ +
            (static_cast<int>(settings_.vDelay) - kPictureTopDelay) * kVScaleOne / 2,
        kVScaleOne);
    return row < 0 ? -1 : static_cast<int>(2 * row + parity);
}

// `begin` must be even, because a pair's chroma is set at its even pixel. `out` is the start of
// the whole line, not of the range: pixel x goes to byte 2x.
template <class Source>
void LineWriter::Write(size_t begin, size_t end, uint8_t* out, Source source) const
{
    if (begin >= end)
        return;
    Yuv pairChroma;
    // A run of equal source pixels (a bar) goes through the controls once.
    Yuv from = source(samples_[begin]);
    Yuv pixel = controls_.Apply(from);
    for (size_t x = begin; x < end; ++x) {
        const Yuv next = source(samples_[x]);
        if (!(next == from)) {
            from = next;
            pixel = controls_.Apply(from);
        }
        // The even pixel's chroma is held for both halves: pixels 4 and 5 fill bytes 8 to 11 as
        // Y4, Cb4, Y5, Cr4.
        if (x % 2 == 0)
            pairChroma = pixel;
        out[2 * x] = pixel.y;
        out[2 * x + 1] = x % 2 ? pairChroma.cr : pairChroma.cb;
    }
}

void LineWriter::WriteStill(int frameLine, uint8_t* out, uint32_t noisePhase) const
{
    Write(0, width_, out,
          [&](int sample) { return StillPixel(pattern_, sample, frameLine, noisePhase); });
}

void LineWriter::WriteFrame(int frameLine, const SourceFrame& frame, size_t begin, size_t end,
                            uint8_t* out) const
{
    // The output is left as it was, so the caller's earlier contents show on these lines.
    if (frameLine < 0 || frameLine >= kSourceFrameLines)
        return;
    // Samples beside the picture become black before the controls act, so a brightness offset
    // applies to them as well.
    Write(begin, std::min(end, width_), out, [&](int sample) {
        return sample < 0 || sample >= kSourceWidth ? kBlack : frame.At(sample, frameLine);
    });
}

void LineWriter::WritePixels(int frameLine, uint32_t field, size_t begin, size_t end,
                             uint8_t* out) const
{
    Write(begin, std::min(end, width_), out,
          [&](int sample) { return SourcePixel(pattern_, sample, frameLine, field); });
}

void LineWriter::PixelsOver(SampleSpan span, size_t* begin, size_t* end) const
{
    // The samples grow along the line.
    const auto first = std::lower_bound(samples_.begin(), samples_.end(), span.begin);
    // Searching from `first` keeps the end from falling before it. The range is then widened to
    // even bounds, as a pair shares its chroma: pixels 5 to 7 become [4, 8).
    const auto last = std::lower_bound(first, samples_.end(), span.end);
    *begin = static_cast<size_t>(first - samples_.begin()) & ~size_t{1};
    *end = std::min(width_, (static_cast<size_t>(last - samples_.begin()) + 1) & ~size_t{1});
}

}  // namespace vexsim::board

// Video pictures as rows rendered once and copied.
#include "sim/board/still_picture.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace vexsim::board {
namespace {

// The buffer cut into equal lines, one per line of the device's range.
uint32_t LineCount(DWORD startLine, DWORD endLine)
{
    return endLine >= startLine ? endLine - startLine + 1 : 1;
}

void FillBlack(uint8_t* bytes, size_t count)
{
    // One black pixel, then the bytes written so far copied on after them.
    const uint8_t pixel[2] = {kBlack.y, kBlack.cb};
    size_t done = std::min<size_t>(count, 2);
    std::memcpy(bytes, pixel, done);
    for (; done < count; done *= 2)
        std::memcpy(bytes + done, bytes, std::min(done, count - done));
}

bool SamePicture(const DecoderSettings& a, const DecoderSettings& b)
{
    return a.hActive == b.hActive && a.hDelay == b.hDelay && a.hScale == b.hScale &&
           a.vActive == b.vActive && a.vDelay == b.vDelay && a.vScale == b.vScale &&
           a.brightness == b.brightness && a.hue == b.hue && a.contrast == b.contrast &&
           a.saturationU == b.saturationU && a.saturationV == b.saturationV;
}

}  // namespace

bool VideoShape::operator==(const VideoShape& other) const
{
    return SamePicture(settings, other.settings) && pattern == other.pattern &&
           monochrome == other.monochrome && startLine == other.startLine &&
           endLine == other.endLine && length == other.length && polarity == other.polarity &&
           parity == other.parity && firstField == other.firstField &&
           surfaceOrigin == other.surfaceOrigin && noisePhase == other.noisePhase;
}

VideoShape ShapeOf(const DecoderSettings& settings, VideoPattern pattern, bool monochrome,
                   const ddraw::FieldPicture& field, size_t length, uint32_t surfaceOrigin)
{
    VideoShape shape;
    shape.settings = settings;
    shape.pattern = pattern;
    shape.monochrome = monochrome;
    shape.startLine = field.startLine;
    shape.endLine = field.endLine;
    shape.length = length;
    shape.polarity = field.polarity;
    shape.parity = field.fieldNumber % 2;
    shape.firstField = field.fieldNumber == 0;
    shape.surfaceOrigin = surfaceOrigin;
    if (pattern == VideoPattern::Noise)
        shape.noisePhase = field.fieldNumber % kNoisePhases;
    return shape;
}

StillPicture::StillPicture(const VideoShape& shape)
    : shape_(shape),
      writer_(shape.settings, shape.pattern, shape.monochrome,
              shape.length / LineCount(shape.startLine, shape.endLine))
{
    const uint32_t count = LineCount(shape.startLine, shape.endLine);
    pitch_ = shape.length / count;
    // The whole still buffer first: black, then every delivered line. A
    // range taller than a field takes the interleaved frame: polarity 0
    // carries the even frame lines, so its lines land on the even surface
    // lines and the other field's on the odd ones. The field that arrives
    // supplies its polarity's lines, the one before it the rest; before
    // the first field those lines stay black.
    std::vector<uint8_t> still(shape.length);
    FillBlack(still.data(), still.size());
    const bool woven = count > writer_.FieldHeight();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t surfaceLine = shape.startLine + i;
        if (surfaceLine < shape.surfaceOrigin)
            continue;
        const uint32_t delivered = surfaceLine - shape.surfaceOrigin;
        long long line = delivered;
        uint32_t back = 0;
        if (woven) {
            line = delivered / 2;
            back = delivered % 2 == shape.polarity ? 0 : 1;
            if (back == 1 && shape.firstField)
                continue;
        }
        if (!writer_.Delivered(line))
            continue;
        const int frameLine = writer_.FrameLine(line, (shape.parity + back) % 2);
        uint8_t* out = still.data() + size_t{i} * pitch_;
        writer_.WriteStill(frameLine, out, shape.noisePhase);
        if (LineMoves(shape.pattern, frameLine))
            moving_.push_back({size_t{i} * pitch_, frameLine, back});
    }

    // Each distinct row kept once.
    std::map<std::vector<uint8_t>, uint32_t> seen;
    rowOfLine_.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> row(still.begin() + size_t{i} * pitch_,
                                 still.begin() + size_t{i + 1} * pitch_);
        const auto found = seen.find(row);
        if (found != seen.end()) {
            rowOfLine_[i] = found->second;
            continue;
        }
        rowOfLine_[i] = static_cast<uint32_t>(rows_.size());
        seen.emplace(row, rowOfLine_[i]);
        rows_.push_back(std::move(row));
    }
    tail_.assign(still.begin() + size_t{count} * pitch_, still.end());
}

void StillPicture::Copy(DWORD fieldNumber, uint8_t* buffer, const ClipFrames& frames) const
{
    if (shape_.length == 0)
        return;
    uint8_t* out = buffer;
    if (pitch_ > 0) {
        for (uint32_t row : rowOfLine_) {
            std::memcpy(out, rows_[row].data(), pitch_);
            out += pitch_;
        }
    }
    if (!tail_.empty())
        std::memcpy(out, tail_.data(), tail_.size());
    for (const MovingLine& line : moving_) {
        if (shape_.pattern == VideoPattern::Clip) {
            const SourceFrame* frame = line.fieldBack ? frames.before : frames.arriving;
            if (frame != nullptr)
                writer_.WriteFrame(line.frameLine, *frame, 0, pitch_ / 2, buffer + line.offset);
            continue;
        }
        const uint32_t field = fieldNumber - line.fieldBack;
        size_t begin = 0;
        size_t end = 0;
        writer_.PixelsOver(MovingSpan(shape_.pattern, line.frameLine, field), &begin, &end);
        writer_.WritePixels(line.frameLine, field, begin, end, buffer + line.offset);
    }
}

}  // namespace vexsim::board

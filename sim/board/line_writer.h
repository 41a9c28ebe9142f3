// One delivered line of a field as the decoder's window cuts it from the
// routed source and its picture controls colour it, in YUY2 (Y0 U Y1 V):
// each pixel pair takes the chroma of its first pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/board/decoder_settings.h"
#include "sim/board/picture_controls.h"
#include "sim/board/source_frame.h"
#include "sim/board/video_sources.h"

namespace vexsim::board {

class LineWriter {
public:
    // Lines of `pitch` bytes: a wider window is cut at the line's width.
    LineWriter(const DecoderSettings& settings, VideoPattern pattern, bool monochrome,
               size_t pitch);

    // The lines of one field the decoder sends: its active field lines
    // within the vertical active count, scaled. Unbounded when the scale
    // does not advance down the field.
    long long FieldHeight() const;

    // Whether delivered line `line` lies within the vertical active count;
    // the lines past it stay black.
    bool Delivered(long long line) const;
    // The source frame line that delivered line `line` of a field of that
    // parity samples (negative above the picture: black).
    int FrameLine(long long line, uint32_t parity) const;

    // Writes the still picture (what moves left out; noise of its phase)
    // of frame line `frameLine` across the delivered width.
    void WriteStill(int frameLine, uint8_t* out, uint32_t noisePhase = 0) const;
    // Writes pixels [begin, end) of frame line `frameLine` as field `field`
    // carries it; `begin` is even.
    void WritePixels(int frameLine, uint32_t field, size_t begin, size_t end, uint8_t* out) const;
    // Writes pixels [begin, end) of frame line `frameLine` of a clip's frame.
    void WriteFrame(int frameLine, const SourceFrame& frame, size_t begin, size_t end,
                    uint8_t* out) const;
    // The whole pixel pairs [begin, end) whose source samples can lie in
    // `span`.
    void PixelsOver(SampleSpan span, size_t* begin, size_t* end) const;

private:
    template <class Source>
    void Write(size_t begin, size_t end, uint8_t* out, Source source) const;

    DecoderSettings settings_;
    VideoPattern pattern_;
    PictureControls controls_;
    long long sourcePerLine_;   // field lines x 512
    long long sourcePerPixel_;  // samples x 4096
    size_t width_;
    std::vector<int> samples_;  // the source sample under each delivered pixel
};

}  // namespace vexsim::board

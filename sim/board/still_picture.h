// A video field's picture made ready to copy: the rows of everything that
// stays the same from field to field, rendered once, and the lines where
// the source moves (the box, the frame number), drawn over the copy only
// across the samples that can change. Built for one shape (the decoder's
// window, controls and input, the buffer's line range and length, the
// field's parity and whether a field came before it); Copy then costs
// about a memcpy of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/board/decoder_settings.h"
#include "sim/board/line_writer.h"
#include "sim/board/source_frame.h"
#include "sim/ddraw/picture.h"

namespace vexsim::board {

// What a video picture depends on apart from the field number.
struct VideoShape {
    DecoderSettings settings;
    VideoPattern pattern = VideoPattern::None;
    bool monochrome = false;
    DWORD startLine = 0;
    DWORD endLine = 0;
    size_t length = 0;
    DWORD polarity = 0;
    uint32_t parity = 0;        // of the field number
    bool firstField = false;    // field 0: no field before it
    uint32_t surfaceOrigin = 0;
    uint32_t noisePhase = 0;    // of the field number, for noise

    bool operator==(const VideoShape& other) const;
};

VideoShape ShapeOf(const DecoderSettings& settings, VideoPattern pattern, bool monochrome,
                   const ddraw::FieldPicture& field, size_t length, uint32_t surfaceOrigin);

// A clip's frames for one field: its own and the one before it.
struct ClipFrames {
    const SourceFrame* arriving = nullptr;
    const SourceFrame* before = nullptr;
};

class StillPicture {
public:
    explicit StillPicture(const VideoShape& shape);

    const VideoShape& Shape() const { return shape_; }
    // Writes field `fieldNumber` of this shape into `buffer` (Shape().length
    // bytes). A clip's lines come from the frames of the field that arrives
    // and of the one before it; a line without its frame stays black.
    void Copy(DWORD fieldNumber, uint8_t* buffer, const ClipFrames& frames = {}) const;

private:
    // A line whose source moves, and which field it comes from.
    struct MovingLine {
        size_t offset;      // of the line in the buffer
        int frameLine;
        uint32_t fieldBack; // 0: the field that arrives, 1: the one before
    };

    VideoShape shape_;
    LineWriter writer_;
    size_t pitch_ = 0;
    std::vector<std::vector<uint8_t>> rows_;  // each distinct row once
    std::vector<uint32_t> rowOfLine_;
    std::vector<uint8_t> tail_;               // the bytes after the last whole line
    std::vector<MovingLine> moving_;
};

}  // namespace vexsim::board

// One picture of a clip on the board's input raster: the active picture of
// a 525-line frame, 720 samples by 480 lines, 4:2:2 (each colour
// difference sample covers two luma samples), 8-bit studio levels.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/video_sources.h"

namespace vexsim::board {

struct SourceFrame {
    static constexpr int kChromaWidth = kSourceWidth / 2;

    std::vector<uint8_t> y = std::vector<uint8_t>(size_t{kSourceWidth} * kSourceFrameLines);
    std::vector<uint8_t> cb = std::vector<uint8_t>(size_t{kChromaWidth} * kSourceFrameLines);
    std::vector<uint8_t> cr = std::vector<uint8_t>(size_t{kChromaWidth} * kSourceFrameLines);
    double time = 0;  // seconds from the start of the clip's first pass

    // Sample x (0 to 719) of frame line `line` (0 to 479).
    Yuv At(int x, int line) const
    {
        const size_t chroma = size_t(line) * kChromaWidth + size_t(x / 2);
        return {y[size_t(line) * kSourceWidth + size_t(x)], cb[chroma], cr[chroma]};
    }
};

}  // namespace vexsim::board

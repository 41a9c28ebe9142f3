// PNG pictures of what the tool captured: a contact sheet of video frames,
// built tile by tile as frames arrive, and grey pictures of VBI samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/y4m.h"

namespace vexsim::tool {

// The most pixels a contact sheet holds (3 bytes each while it is built).
inline constexpr size_t kSheetPixels = size_t{32} << 20;

class ContactSheet {
public:
    // The most tiles of that layout a sheet holds.
    static size_t MostTiles(const FrameLayout& layout);

    // Room for `tiles` frames (at most MostTiles), four a row.
    ContactSheet(const FrameLayout& layout, size_t tiles);

    // The next tile, from a YUY2 frame; false when the sheet is full.
    bool Add(const uint8_t* yuy2, size_t bytes);
    // The tiles added, four a row (one picture alone when one); the rest of
    // the last row black.
    std::string Png() const;

private:
    FrameLayout layout_;
    size_t capacity_;
    size_t columns_;
    size_t count_ = 0;
    std::vector<uint8_t> rgb_;
};

// A grey picture of 8-bit samples, `width` a line.
std::string GreyPng(const std::vector<uint8_t>& samples, int width, int lines);

}  // namespace vexsim::tool

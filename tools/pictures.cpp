/*
 * Converts YUY2 frames to RGB inside one preallocated sheet, and encodes that sheet or a block of
 * grey samples as PNG in memory through stb_image_write. The ContactSheet constructor fixes the
 * columns and the buffer, Add fills the slot that count_ points at, and Png crops the result to
 * the tiles added so far.
 */
#include "tools/pictures.h"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace vexsim::tool {
namespace {

constexpr size_t kColumns = 4;

// Limits the value before the cast, because converting an out-of-range double to uint8_t is
// undefined.
uint8_t Clamp(double value)
{
    return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(value))));
}

void AppendPng(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
}

std::string EncodePng(const uint8_t* pixels, int width, int height, int channels, size_t stride)
{
    std::string out;
    stbi_write_png_to_func(AppendPng, &out, width, height, channels, pixels,
                           static_cast<int>(stride));
    return out;
}

}  // namespace

size_t ContactSheet::MostTiles(const FrameLayout& layout)
{
    // For 720x480 a tile is 345600 pixels and a row of four 1382400, so 24 rows fit: 96 tiles.
    const size_t tile = static_cast<size_t>(layout.width) * layout.height;
    // Whole rows of four: a last row takes the room of four tiles.
    return tile == 0 ? 0 : kSheetPixels / (tile * kColumns) * kColumns;
}

// capacity_ is declared before columns_ and so is initialised first, which columns_ relies on. At
// least one column keeps the divisions below valid when capacity_ is 0.
ContactSheet::ContactSheet(const FrameLayout& layout, size_t tiles)
    : layout_(layout), capacity_(std::min(tiles, MostTiles(layout))),
      columns_(std::min(kColumns, std::max<size_t>(capacity_, 1)))
{
    const size_t rows = (capacity_ + columns_ - 1) / columns_;
    rgb_.assign(rows * columns_ * layout.width * layout.height * 3, 0);
}

bool ContactSheet::Add(const uint8_t* yuy2, size_t bytes)
{
    if (count_ == capacity_)
        return false;
    const size_t sheetWidth = columns_ * layout_.width;
    // With four columns, tile 5 goes to column 1 of row 1.
    const size_t left = count_ % columns_ * layout_.width;
    const size_t top = count_ / columns_ * layout_.height;
    for (size_t line = 0; line < size_t(layout_.height); line++) {
        // A short frame still takes its tile; the lines it lacks stay black.
        if ((line + 1) * layout_.stride > bytes)
            break;
        const uint8_t* in = yuy2 + line * layout_.stride;
        uint8_t* out = &rgb_[((top + line) * sheetWidth + left) * 3];
        for (size_t x = 0; x < size_t(layout_.width); x++, out += 3) {
            // Two pixels share one Cb and Cr: for x = 5 the pair starts at byte 8, with Y at 10,
            // Cb at 9 and Cr at 11.
            const size_t pair = (x & ~size_t{1}) * 2;
            const double y = 1.164 * (in[x * 2] - 16);
            const double cb = in[pair + 1] - 128;
            const double cr = in[pair + 3] - 128;
            out[0] = Clamp(y + 1.596 * cr);
            out[1] = Clamp(y - 0.392 * cb - 0.813 * cr);
            out[2] = Clamp(y + 2.017 * cb);
        }
    }
    count_++;
    return true;
}

std::string ContactSheet::Png() const
{
    // The picture narrows to the tiles present, but the stride remains that of the full buffer
    // row.
    const size_t columns = std::min(columns_, count_);
    const size_t rows = (count_ + columns_ - 1) / columns_;
    return EncodePng(rgb_.data(), static_cast<int>(columns * layout_.width),
               static_cast<int>(rows * layout_.height), 3, columns_ * layout_.width * 3);
}

std::string GreyPng(const std::vector<uint8_t>& samples, int width, int lines)
{
    // Works on a copy, so that a short last line can be padded with black and surplus samples
    // dropped.
    std::vector<uint8_t> grey(samples);
    grey.resize(static_cast<size_t>(width) * lines, 0);
    return EncodePng(grey.data(), width, lines, 1, static_cast<size_t>(width));
}

}  // namespace vexsim::tool

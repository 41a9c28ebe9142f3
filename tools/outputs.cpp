/*
 * Builds the tool's output formats in memory as byte strings and can put such a string into a file
 * in one step. The frame functions read packed 4:2:2 video, four bytes for two pixels in the order
 * Y, U, Y, V: Y4m separates them into planes, while the contact sheet converts them to RGB. Both
 * picture functions end in Png. Frames or samples that are too short are filled up with zeros
 * rather than read past their end.
 */
#include "tools/outputs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace vexsim::tool {

std::string WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    const std::string temporary = path + ".part" + std::to_string(getpid());
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        return "cannot write " + path + ": " + std::strerror(errno);
    // The result is kept instead of returning at once, so that the file is closed either way;
    // buffered bytes may fail only at fclose.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    // The rename runs only after a full write and a good close, so a failure before it leaves an
    // existing file untouched.
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        return "cannot write " + path + ": " + reason;
    }
    return {};
}

namespace {

// The frame rate as a Y4M ratio: NTSC rates exactly.
std::string Rate(double fps)
{
    // 29.97 times 1.001 is 29.99997, close enough to 30 to give "30000:1001"; 25 becomes 25.025
    // and falls through to "25000:1000".
    const double ntsc = fps * 1001.0 / 1000.0;
    if (std::fabs(ntsc - std::round(ntsc)) < 1e-3)
        return std::to_string(static_cast<long>(std::round(ntsc)) * 1000) + ":1001";
    return std::to_string(static_cast<long>(std::round(fps * 1000))) + ":1000";
}

uint8_t Clamp(double value)
{
    // Limited before the cast, because converting a double outside the range of uint8_t is
    // undefined.
    return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(value))));
}

}  // namespace

std::string Y4m(const std::vector<std::vector<uint8_t>>& frames, int width, int height,
                double fps, bool interlaced)
{
    std::string out = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                      " F" + Rate(fps) + (interlaced ? " Ib" : " Ip") + " A1:1 C422\n";
    const size_t pixels = static_cast<size_t>(width) * height;
    for (const std::vector<uint8_t>& frame : frames) {
        std::string y(pixels, '\0'), u(pixels / 2, '\0'), v(pixels / 2, '\0');
        // Pair 1 reads bytes 4 to 7 into y[2], u[1], y[3] and v[1].
        for (size_t pair = 0; pair < pixels / 2 && pair * 4 + 3 < frame.size(); pair++) {
            y[pair * 2] = static_cast<char>(frame[pair * 4]);
            u[pair] = static_cast<char>(frame[pair * 4 + 1]);
            y[pair * 2 + 1] = static_cast<char>(frame[pair * 4 + 2]);
            v[pair] = static_cast<char>(frame[pair * 4 + 3]);
        }
        out += "FRAME\n" + y + u + v;
    }
    return out;
}

namespace {

void AppendPng(void* context, void* data, int size)
{
    // The encoder hands its output to this callback, which adds it to the string passed as
    // context.
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
}

std::string Png(const std::vector<uint8_t>& pixels, int width, int height, int channels)
{
    std::string out;
    stbi_write_png_to_func(AppendPng, &out, width, height, channels, pixels.data(),
                           width * channels);
    return out;
}

}  // namespace

std::string YuyvContactSheetPng(const std::vector<std::vector<uint8_t>>& frames, int width,
                                int height)
{
    // At least one frame is needed, since the row count divides by the columns. Six frames give 4
    // columns and, rounded up, 2 rows.
    const int columns = std::min<int>(4, static_cast<int>(frames.size()));
    const int rows = (static_cast<int>(frames.size()) + columns - 1) / columns;
    const int sheetWidth = columns * width;
    std::vector<uint8_t> rgb(static_cast<size_t>(sheetWidth) * rows * height * 3, 0);
    for (size_t index = 0; index < frames.size(); index++) {
        const std::vector<uint8_t>& frame = frames[index];
        // Frame 5 of a four-column sheet lands in column 1 of row 1, counted from 0.
        const int left = static_cast<int>(index % columns) * width;
        const int top = static_cast<int>(index / columns) * height;
        for (int line = 0; line < height; line++) {
            for (int x = 0; x < width; x++) {
                const size_t at = (static_cast<size_t>(line) * width + x) * 2;
                const size_t pair = (static_cast<size_t>(line) * width + (x & ~1)) * 2;
                if (pair + 3 >= frame.size())
                    continue;
                // Video luma runs from 16 to 235; the factor stretches it to 0 to 255, as 1.164 *
                // 219 is about 254.9.
                const double y = 1.164 * (frame[at] - 16);
                const double cb = frame[pair + 1] - 128;
                const double cr = frame[pair + 3] - 128;
                uint8_t* out =
                    &rgb[((static_cast<size_t>(top) + line) * sheetWidth + left + x) * 3];
                out[0] = Clamp(y + 1.596 * cr);
                out[1] = Clamp(y - 0.392 * cb - 0.813 * cr);
                out[2] = Clamp(y + 2.017 * cb);
            }
        }
    }
    return Png(rgb, sheetWidth, rows * height, 3);
}

std::string GreyPng(const std::vector<uint8_t>& samples, int width, int lines)
{
    std::vector<uint8_t> grey(samples);
    // Missing samples become black and surplus ones are cut, so the encoder finds exactly width *
    // lines bytes.
    grey.resize(static_cast<size_t>(width) * lines, 0);
    return Png(grey, width, lines, 1);
}

}  // namespace vexsim::tool

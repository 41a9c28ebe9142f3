/*
 * Builds a Y4M stream in memory: one header line, then a marker and three planes for each frame.
 * The header's size must match the layout given for the frames, since a frame carries no size of
 * its own.
 */
#include "client/y4m.h"

#include <cstring>
#include <numeric>

namespace vexsim::tool {

std::string FrameRate::Text() const
{
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

FrameRate RateOfFields(unsigned fields)
{
    const unsigned long long numerator = 60000;
    // Zero fields count as one. Two fields give 60000/2002, which the common divisor 2 reduces to
    // 30000/1001.
    const unsigned long long denominator = 1001ull * (fields == 0 ? 1 : fields);
    const unsigned long long common = std::gcd(numerator, denominator);
    return FrameRate{static_cast<unsigned>(numerator / common),
                     static_cast<unsigned>(denominator / common)};
}

std::string Y4mHeader(const FrameLayout& layout, FrameRate rate, bool interlaced)
{
    return "YUV4MPEG2 W" + std::to_string(layout.width) + " H" + std::to_string(layout.height) +
           " F" + std::to_string(rate.numerator) + ":" + std::to_string(rate.denominator) +
           (interlaced ? " Ib" : " Ip") + " A1:1 C422\n";
}

void AppendY4mFrame(const uint8_t* yuy2, size_t bytes, const FrameLayout& layout,
                    std::string* out)
{
    constexpr char kBlackLuma = 16;
    constexpr char kNoChroma = static_cast<char>(128);
    const size_t width = static_cast<size_t>(layout.width);
    const size_t chromaWidth = (width + 1) / 2;
    const size_t lines = static_cast<size_t>(layout.height);
    out->append("FRAME\n");
    const size_t start = out->size();
    out->resize(start + (width + 2 * chromaWidth) * lines);
    // Pointers are taken only after the resize, which may move the string's storage. For width 5 a
    // line takes 5 luma and 2 * 3 chroma bytes.
    char* y = &(*out)[start];
    char* u = y + width * lines;
    char* v = u + chromaWidth * lines;
    for (size_t line = 0; line < lines; line++, y += width, u += chromaWidth, v += chromaWidth) {
        // A line counts as held only if its full stride fits, so a partly filled last line turns
        // black too. The stride must cover 4 * chromaWidth bytes, 12 for width 5, because the
        // chroma loop reads whole pairs.
        if ((line + 1) * layout.stride > bytes) {
            std::memset(y, kBlackLuma, width);
            std::memset(u, kNoChroma, chromaWidth);
            std::memset(v, kNoChroma, chromaWidth);
            continue;
        }
        // A pixel pair is Y0 U Y1 V; a last odd pixel has its pair's U and V.
        const uint8_t* in = yuy2 + line * layout.stride;
        for (size_t x = 0; x < width; x++)
            y[x] = static_cast<char>(in[2 * x]);
        for (size_t pair = 0; pair < chromaWidth; pair++) {
            u[pair] = static_cast<char>(in[4 * pair + 1]);
            v[pair] = static_cast<char>(in[4 * pair + 3]);
        }
    }
}

}  // namespace vexsim::tool

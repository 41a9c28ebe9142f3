// Caption byte pairs and the pop-on caption message.
#include "sim/board/captions.h"

namespace vexsim::board {
namespace {

// Row 1 to 15: the first byte of its preamble address code and the second
// byte for white text at the left edge.
constexpr CaptionPair kRowAddresses[15] = {
    {0x11, 0x40}, {0x11, 0x60}, {0x12, 0x40}, {0x12, 0x60}, {0x15, 0x40},
    {0x15, 0x60}, {0x16, 0x40}, {0x16, 0x60}, {0x17, 0x40}, {0x17, 0x60},
    {0x10, 0x40}, {0x13, 0x40}, {0x13, 0x60}, {0x14, 0x40}, {0x14, 0x60},
};

void Twice(std::vector<CaptionPair>& pairs, CaptionPair code)
{
    pairs.push_back(code);
    pairs.push_back(code);
}

}  // namespace

bool HasOddParity(uint8_t byte)
{
    return __builtin_popcount(byte) % 2 == 1;
}

uint8_t WithOddParity(uint8_t byte)
{
    // Dropping bit 7 first makes the result the same whether or not the input already carries
    // parity: 0x14 has two ones and becomes 0x94, while 0x20 has one and stays 0x20.
    const uint8_t data = byte & 0x7F;
    return HasOddParity(data) ? data : static_cast<uint8_t>(data | 0x80);
}

CaptionPair RowAddress(int row)
{
    // Rows outside 1 to 15 are clamped to keep the index inside the table: 0 gives row 1, 20 gives
    // row 15.
    return kRowAddresses[row < 1 ? 0 : row > 15 ? 14 : row - 1];
}

std::vector<CaptionPair> PopOnCaption(std::string_view text, int pauseFields)
{
    std::vector<std::string_view> lines;
    // Runs at least once, so empty text still yields one empty line, and a trailing '\n' adds an
    // empty last line that takes up a row.
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }

    std::vector<CaptionPair> pairs;
    Twice(pairs, {kControlChannel1, kResumeCaptionLoading});
    Twice(pairs, {kControlChannel1, kEraseNonDisplayedMemory});
    // Counts back from the bottom so that the last line lands on row 15: two lines start at 16 - 2
    // = 14.
    int row = 16 - static_cast<int>(lines.size());
    for (std::string_view line : lines) {
        Twice(pairs, RowAddress(row++));
        for (size_t i = 0; i < line.size(); i += 2) {
            // An odd last character is paired with the 0x00 filler: "ABC" becomes {0x41, 0x42},
            // {0x43, 0x00}.
            const uint8_t second = i + 1 < line.size() ? static_cast<uint8_t>(line[i + 1]) : 0;
            pairs.push_back(
                {static_cast<uint8_t>(line[i] & 0x7F), static_cast<uint8_t>(second & 0x7F)});
        }
    }
    Twice(pairs, {kControlChannel1, kEndOfCaption});
    for (int i = 0; i < pauseFields; ++i)
        pairs.push_back({0, 0});
    return pairs;
}

std::vector<CaptionPair> DefaultCaption()
{
    return PopOnCaption(kDefaultCaptionText);
}

}  // namespace vexsim::board

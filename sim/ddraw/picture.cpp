// The default picture: a deterministic test pattern with the field number
// burnt into the first bytes.
#include <algorithm>
#include <cstring>

#include "sim/ddraw/picture.h"

namespace vexsim::ddraw {
namespace {

constexpr uint8_t kChromaZero = 0x80;
constexpr uint8_t kBlack = 16;
constexpr unsigned kLumaSteps = 220;  // 16 to 235, the video range of luma

uint8_t VideoByte(DWORD line, size_t x, DWORD polarity)
{
    if (x & 1)
        return kChromaZero;
    return static_cast<uint8_t>(kBlack + (line * 2 + x / 2 + polarity * 64) % kLumaSteps);
}

uint8_t VbiSample(DWORD line, size_t x, DWORD polarity)
{
    return static_cast<uint8_t>(line + x + polarity * 0x80);
}

}  // namespace

void WriteTestPattern(const FieldPicture& field, uint8_t* buffer, size_t length)
{
    if (length == 0)
        return;  // an empty buffer (its address may be null) takes no picture
    // Counted in 64 bits, because the full DWORD range would wrap to 0 lines and the division
    // below would fail. An upside-down range counts as one line.
    const uint64_t lines =
        field.endLine >= field.startLine ? uint64_t{field.endLine} - field.startLine + 1 : 1;
    // At least one byte a line, so 4 bytes for 10 lines fill the first four lines and the loop
    // ends there.
    const size_t lineBytes = std::max<size_t>(1, static_cast<size_t>(length / lines));
    size_t at = 0;
    for (uint64_t index = 0; index < lines && at < length; ++index) {
        const DWORD line = field.startLine + static_cast<DWORD>(index);
        // With 10 bytes and 3 lines, the lines get 3, 3 and 4 bytes.
        const size_t end = index + 1 == lines ? length : std::min(length, at + lineBytes);
        for (size_t x = 0; at < end; ++x, ++at)
            buffer[at] = field.kind == DDOPENCAPTURE_VBI ? VbiSample(line, x, field.polarity)
                                                         : VideoByte(line, x, field.polarity);
    }
    uint8_t number[4];
    for (size_t i = 0; i < sizeof number; ++i)
        number[i] = static_cast<uint8_t>(field.fieldNumber >> (8 * i));
    std::memcpy(buffer, number, std::min(length, sizeof number));
}

DWORD BurntInFieldNumber(const void* buffer)
{
    uint8_t number[4];
    // Reads four bytes whatever the buffer's size, so the caller must pass at least that many.
    std::memcpy(number, buffer, sizeof number);
    return static_cast<DWORD>(number[0]) | static_cast<DWORD>(number[1]) << 8 |
           static_cast<DWORD>(number[2]) << 16 | static_cast<DWORD>(number[3]) << 24;
}

}  // namespace vexsim::ddraw

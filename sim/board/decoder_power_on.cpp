// The decoder's register contents after power-on and after a software
// reset. Registers not listed hold 0.
#include "sim/board/decoder_chip.h"

namespace vexsim::board {
namespace {

struct PowerOnEntry {
    uint8_t index;
    uint8_t value;
};

constexpr PowerOnEntry kNonZeroPowerOnValues[] = {
    {0x00, 0xC0},  // status inputs: video present, horizontal lock, 525 lines, crystal 0
    {0x01, 0x58},  // input format: multiplexer code 2, crystal select 3, automatic standard
    {0x03, 0x12},  // crop high bits: vertical active 0x1xx, horizontal active 0x2xx
    {0x04, 0x16},  // vertical delay 0x016
    {0x05, 0xE0},  // vertical active 0x1E0 (480 lines)
    {0x06, 0x78},  // horizontal delay 0x078
    {0x07, 0x80},  // horizontal active 0x280 (640 pixels)
    {0x08, 0x02},  // horizontal scale 0x02AC
    {0x09, 0xAC},
    {0x0C, 0xD8},  // contrast gain 216 (bit 8 in 0x0B clear)
    {0x0D, 0xFE},  // saturation U gain 254
    {0x0E, 0xB4},  // saturation V gain 180
    {0x13, 0x60},  // chroma comb and interlace on, vertical scale high bits 0
    {0x17, kDefaultIdentity},
    {0x18, 0x68},  // AGC delay for 525-line video
    {0x19, 0x5D},  // burst delay for 525-line video
    {0x1A, 0x82},  // ADC control
};

std::array<uint8_t, 256> BuildPowerOnValues()
{
    std::array<uint8_t, 256> values{};
    for (const PowerOnEntry& entry : kNonZeroPowerOnValues)
        values[entry.index] = entry.value;
    return values;
}

}  // namespace

const std::array<uint8_t, 256>& PowerOnValues()
{
    static const std::array<uint8_t, 256> values = BuildPowerOnValues();
    return values;
}

}  // namespace vexsim::board

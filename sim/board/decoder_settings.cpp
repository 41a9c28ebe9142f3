// The decoder's programming as its registers hold it.
#include "sim/board/decoder_settings.h"

namespace vexsim::board {
namespace {

unsigned Bits(uint8_t value, int start, int width)
{
    // For example, 0x58 with start 5 and width 2 gives 2. The width must stay below that of
    // unsigned, or the shift is undefined.
    return (value >> start) & ((1u << width) - 1);
}

int Signed8(uint8_t value)
{
    // Two's complement: 0x7F stays 127, 0x80 becomes -128 and 0xFF becomes -1.
    return value < 0x80 ? value : value - 0x100;
}

}  // namespace

int DecoderSettings::Input() const
{
    switch (muxCode) {
    case 2:
        return 0;
    case 3:
        return 1;
    case 1:
        return 2;
    default:
        return -1;
    }
}

namespace {

void DecodeRouting(const uint8_t* r, DecoderSettings& s)
{
    s.muxCode = static_cast<int>(Bits(r[0x01], 5, 2));
    s.sVideoPath = Bits(r[0x0B], 6, 1);
    s.outputEnableBit = static_cast<int>(Bits(r[0x16], 7, 1));
}

}  // namespace

DecoderSettings ReadRouting(const DecoderChip& chip)
{
    // Sized to end at 0x16, the highest register DecodeRouting reads.
    uint8_t r[0x17];
    chip.CopyRegisters(0, r, sizeof r);
    DecoderSettings s;
    DecodeRouting(r, s);
    return s;
}

DecoderSettings ReadDecoderSettings(const DecoderChip& chip)
{
    uint8_t r[0x20];
    // One copy under the chip's lock keeps the high bits and low bytes of a split value from the
    // same moment.
    chip.CopyRegisters(0, r, sizeof r);

    DecoderSettings s;
    DecodeRouting(r, s);

    s.vDelay = Bits(r[0x03], 6, 2) << 8 | r[0x04];
    s.vActive = Bits(r[0x03], 4, 2) << 8 | r[0x05];
    s.hDelay = Bits(r[0x03], 2, 2) << 8 | r[0x06];
    // With 0x12 in 0x03 and 0x80 in 0x07, this gives 0x280, or 640.
    s.hActive = Bits(r[0x03], 0, 2) << 8 | r[0x07];
    s.hScale = unsigned{r[0x08]} << 8 | r[0x09];
    const unsigned vScale = Bits(r[0x13], 0, 5) << 8 | r[0x14];
    // Bit 12 is the sign: 0x1E00 becomes 0x1E00 - 0x2000 = -512.
    s.vScale = vScale & 0x1000 ? static_cast<int>(vScale) - 0x2000 : static_cast<int>(vScale);

    s.brightness = Signed8(r[0x0A]);
    s.hue = Signed8(r[0x0F]);
    s.contrast = Bits(r[0x0B], 2, 1) << 8 | r[0x0C];
    s.saturationU = Bits(r[0x0B], 1, 1) << 8 | r[0x0D];
    s.saturationV = Bits(r[0x0B], 0, 1) << 8 | r[0x0E];
    return s;
}

}  // namespace vexsim::board

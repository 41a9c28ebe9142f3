// What the decoder chip is programmed to do with the picture, read straight
// from its register file (no bus traffic): the input multiplexer and
// luma/chroma path, the output enable bit, the cropping and scaling window
// and the picture controls.
#pragma once

#include <cstdint>

#include "sim/board/decoder_chip.h"

namespace vexsim::board {

struct DecoderSettings {
    // Register 0x01 bits 5-6: code 2 routes input 0, code 3 input 1, code 1
    // input 2, code 0 none.
    int muxCode = 0;
    // Register 0x0B bit 6: set for the S-Video path, clear for composite.
    bool sVideoPath = false;
    // Register 0x16 bit 7, the output enable line as the chip drives it.
    int outputEnableBit = 0;

    // The window, registers 0x03 to 0x09, 0x13 and 0x14: horizontal active
    // pixels and delay (in output pixels), horizontal scale (4096 more
    // source samples per output pixel than one; 0 is full scale), vertical
    // active count and delay (in half lines) and the 13-bit vertical scale
    // as a signed number (0 full field, -512 every second line).
    unsigned hActive = 0;
    unsigned hDelay = 0;
    unsigned hScale = 0;
    unsigned vActive = 0;
    unsigned vDelay = 0;
    int vScale = 0;

    // Picture controls: brightness (0x0A) and hue (0x0F) signed, contrast
    // (0x0C with 0x0B bit 2; 216 is unity), U and V saturation (0x0D with
    // 0x0B bit 1, 0x0E with bit 0; 254 and 180 are unity).
    int brightness = 0;
    int hue = 0;
    unsigned contrast = 216;
    unsigned saturationU = 254;
    unsigned saturationV = 180;

    // The decoder input the multiplexer routes, or -1 for none.
    int Input() const;
};

DecoderSettings ReadDecoderSettings(const DecoderChip& chip);
// Only the routing and the output enable (registers 0x01, 0x0B and 0x16),
// the rest left as a fresh DecoderSettings has it: what a field's arrival
// looks at.
DecoderSettings ReadRouting(const DecoderChip& chip);

}  // namespace vexsim::board

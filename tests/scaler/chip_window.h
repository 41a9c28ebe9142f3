// The cropping and scaling values as the decoder chip holds them, put
// together from its registers, and a board whose scaler registers start
// from a known background.
#pragma once

#include <cstdint>
#include <ostream>

#include "device/mrect.h"
#include "tests/support/board_fixture.h"

std::ostream& operator<<(std::ostream& out, const MRect& r);

namespace scalertest {

struct ChipWindow {
    unsigned hActive;
    unsigned hDelay;
    unsigned hScale;
    unsigned hFilter;
    unsigned vActive;
    unsigned vDelay;
    unsigned vScale;
    unsigned vFilter;

    bool operator==(const ChipWindow& other) const;
};

std::ostream& operator<<(std::ostream& out, const ChipWindow& window);

ChipWindow ReadChipWindow(vexsim::board::DecoderChip& chip);

// The registers the scaler writes, 0x10, 0x13 and 0x1B shared with the
// decoder's own controls.
inline constexpr uint8_t kScalerRegisters[] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                               0x09, 0x10, 0x13, 0x14, 0x1B};

// The bits of the shared registers that belong to the decoder.
struct DecoderBits {
    uint8_t reg;
    uint8_t mask;
};
inline constexpr DecoderBits kDecoderBits[] = {{0x10, 0xE7}, {0x13, 0xE0}, {0x1B, 0xFC}};

// Backgrounds that start each bit once as 1 and once as 0.
inline constexpr uint8_t kBackgrounds[] = {0xA5, 0x5A};

void FillScalerRegisters(vexsim::board::DecoderChip& chip, uint8_t background);

}  // namespace scalertest

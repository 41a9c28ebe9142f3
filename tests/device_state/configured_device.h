// A board with a Device built over it from an INF text, as bring-up
// builds it, and the chip values the device tests read back.
#pragma once

#include <memory>
#include <string>

#include "device/device.h"
#include "sim/board/inf_edit.h"
#include "tests/support/board_fixture.h"

namespace devicetest {

// The installer INF (decoder at 0x8A, both inputs composite) with
// `changes`.
std::string Inf(const vexsim::board::InfValueChanges& changes);

struct DeviceDeleter {
    void operator()(Device* device) const { delete device; }
};

class ConfiguredDevice {
public:
    // A Device over a board installed from the INF text.
    explicit ConfiguredDevice(const std::string& inf = Inf({}));

    vextest::BoardFixture& Board() { return board_; }
    vexsim::board::DecoderChip& Chip() { return board_.Chip(); }
    Device& Dev() { return *device_; }

private:
    vextest::BoardFixture board_;
    std::unique_ptr<Device, DeviceDeleter> device_;
};

// Bits of a chip register, shifted down.
unsigned Bits(vexsim::board::DecoderChip& chip, uint8_t reg, unsigned start, unsigned width);

// The horizontal active count the scaler left on the chip (0x07 with bits
// 8-9 in 0x03 bits 0-1).
unsigned HorizontalActive(vexsim::board::DecoderChip& chip);

// The decoder's multiplexer code (0x01 bits 5-6): 2 for input 0, 3 for
// input 1, 1 for input 2, 0 for none.
inline unsigned MuxCode(vexsim::board::DecoderChip& chip)
{
    return Bits(chip, 0x01, 5, 2);
}

}  // namespace devicetest

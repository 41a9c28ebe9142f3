// The serial device behind extended registers 0x63 and 0x64 (see
// port_bus.h for its protocol). Not thread-safe: the bus serialises it.
#ifndef VEX_SIM_PORTS_SERIAL_DEVICE_H
#define VEX_SIM_PORTS_SERIAL_DEVICE_H

#include <cstdint>
#include <vector>

#include "sim/ports/port_bus.h"

namespace vexsim::ports {

class SerialDevice {
public:
    // Register 0x63 or 0x64 changed from `before` to `after`.
    void DataRegisterWritten(uint8_t before, uint8_t after);
    void LatchRegisterWritten(uint8_t before, uint8_t after);

    const std::vector<SerialWord> &Words() const { return words_; }
    void Reset() { *this = SerialDevice(); }

private:
    static constexpr uint8_t kData = 0x01;
    static constexpr uint8_t kClock = 0x02;
    static constexpr uint8_t kLatch = 0x02;

    uint32_t shift_ = 0;
    unsigned bitCount_ = 0;
    bool latchArmed_ = false;
    std::vector<SerialWord> words_;
};

}  // namespace vexsim::ports

#endif

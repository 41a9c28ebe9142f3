// The I/O port bus behind _inp and _outp. Ports 0x3D6 (index) and 0x3D7
// (data) reach the graphics chip's 256 extended registers, all 0 after a
// reset; every other port reads 0xFF and ignores writes. A serial device
// listens on two of the extended registers:
//   register 0x63: bit 0 carries data, bit 1 the clock; the device shifts
//     in the data bit, most significant first, on each falling clock edge;
//   register 0x64: a low pulse on bit 1 (a fall, then a rise) latches the
//     bits shifted in since the last latch as one received word.
// Every access is logged in order.
#ifndef VEX_SIM_PORTS_PORT_BUS_H
#define VEX_SIM_PORTS_PORT_BUS_H

#include <cstdint>
#include <ostream>
#include <vector>

namespace vexsim::ports {

constexpr uint16_t kExtendedIndexPort = 0x3D6;
constexpr uint16_t kExtendedDataPort = 0x3D7;
constexpr uint8_t kSerialDataRegister = 0x63;
constexpr uint8_t kSerialLatchRegister = 0x64;

enum class Direction { In, Out };

struct PortAccess {
    Direction direction;
    uint16_t port;
    uint8_t value;  // the byte read or written

    bool operator==(const PortAccess &other) const {
        return direction == other.direction && port == other.port && value == other.value;
    }
};
std::ostream &operator<<(std::ostream &out, const PortAccess &access);

// A word the serial device latched: the last bits shifted in (up to 32),
// the first one received in the highest position, and how many there were.
struct SerialWord {
    uint32_t bits;
    unsigned bitCount;

    bool operator==(const SerialWord &other) const {
        return bits == other.bits && bitCount == other.bitCount;
    }
};
std::ostream &operator<<(std::ostream &out, const SerialWord &word);

// Registers to 0, index to 0, serial device idle, logs empty.
void ResetBus();

std::vector<PortAccess> BusLog();
void ClearBusLog();

// The chip's register as it stands, and a way to preset one (as the display
// driver would have left it) without a bus access or a serial-device event.
uint8_t ExtendedRegister(uint8_t index);
void SetExtendedRegister(uint8_t index, uint8_t value);

std::vector<SerialWord> SerialWords();

}  // namespace vexsim::ports

#endif

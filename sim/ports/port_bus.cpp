// _inp and _outp on the simulated bus; one lock makes each access atomic.
#include "sim/ports/port_bus.h"

#include <iomanip>
#include <mutex>

#include "platform/ports.h"
#include "sim/ports/serial_device.h"

namespace vexsim::ports {
namespace {

// The whole bus state, shared by every thread. Read and Write take no lock themselves; their
// callers hold `lock` across the call, so a register change, its log entry and the serial device's
// reaction stay together.
struct Bus {
    std::mutex lock;
    uint8_t index = 0;
    uint8_t registers[256] = {};
    SerialDevice serial;
    std::vector<PortAccess> log;

    // A port other than the two known ones keeps the 0xFF default, and that read is logged too.
    // `index` is one byte, so it cannot run past the 256 registers.
    uint8_t Read(uint16_t port) {
        uint8_t value = 0xFF;
        if (port == kExtendedIndexPort) value = index;
        if (port == kExtendedDataPort) value = registers[index];
        log.push_back({Direction::In, port, value});
        return value;
    }

    void Write(uint16_t port, uint8_t value) {
        log.push_back({Direction::Out, port, value});
        if (port == kExtendedIndexPort) index = value;
        if (port != kExtendedDataPort) return;
        // The serial device reacts to edges, so the old value is kept before the store. With
        // register 0x63 selected and holding 0x03, writing 0x01 drops the clock and shifts in a 1.
        uint8_t before = registers[index];
        registers[index] = value;
        if (index == kSerialDataRegister) serial.DataRegisterWritten(before, value);
        if (index == kSerialLatchRegister) serial.LatchRegisterWritten(before, value);
    }
};

// Built on first use, so code that runs during static initialization can reach it too.
Bus &TheBus() {
    static Bus bus;
    return bus;
}

}  // namespace

std::ostream &operator<<(std::ostream &out, const PortAccess &access) {
    std::ios::fmtflags flags = out.flags();
    out << (access.direction == Direction::In ? "in " : "out ") << std::hex << std::uppercase
        << access.port << " " << std::setw(2) << std::setfill('0') << unsigned(access.value);
    out.flags(flags);
    return out;
}

std::ostream &operator<<(std::ostream &out, const SerialWord &word) {
    std::ios::fmtflags flags = out.flags();
    out << std::hex << std::uppercase << "0x" << word.bits << std::dec << " (" << word.bitCount
        << " bits)";
    out.flags(flags);
    return out;
}

void ResetBus() {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.index = 0;
    for (uint8_t &r : bus.registers) r = 0;
    bus.serial.Reset();
    bus.log.clear();
}

// Returns a copy, which stays valid while other threads go on adding to the log.
std::vector<PortAccess> BusLog() {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return bus.log;
}

void ClearBusLog() {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.log.clear();
}

uint8_t ExtendedRegister(uint8_t index) {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return bus.registers[index];
}

void SetExtendedRegister(uint8_t index, uint8_t value) {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.registers[index] = value;
}

std::vector<SerialWord> SerialWords() {
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return bus.serial.Words();
}

}  // namespace vexsim::ports

extern "C" int _inp(unsigned short port) {
    auto &bus = vexsim::ports::TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return bus.Read(port);
}

extern "C" int _outp(unsigned short port, int databyte) {
    auto &bus = vexsim::ports::TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Only the low byte reaches the bus, and it is also what the call returns: 0x1FF is written
    // and returned as 0xFF.
    uint8_t value = static_cast<uint8_t>(databyte);
    bus.Write(port, value);
    return value;
}

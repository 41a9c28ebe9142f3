// A simulated capture board: the decoder chip on an I2C bus, the display
// driver's I2C provider in front of the bus, and the physical device
// object of the capture function with its driver key in the registry.
//
//   BoardConfig config;
//   config.decoderAddress = 0x8A;
//   Board board(config);
//   board.Install(DefaultInf());  // the installer INF's driver-key values
//   host.AddDevice(board.PhysicalDeviceObject(), board.Config().accessRanges);
//   ... board.Chip().Register(0x16), board.Bus().Transactions() ...
//
// The driver and device objects live as long as the board. Every part is
// safe to use from several threads at once: the driver may reach the bus
// from any of its threads while a test changes the chip or the faults.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/kernel.h"
#include "sim/board/decoder_chip.h"
#include "sim/board/i2c_bus.h"
#include "sim/board/i2c_provider.h"
#include "sim/board/inf_addreg.h"

namespace vexsim::board {

struct BoardConfig {
    // Where the decoder answers on the bus, in 8-bit form: 0x88 or 0x8A.
    // The driver learns it from the "I2cAddress" registry value, which the
    // INF text sets independently.
    uint8_t decoderAddress = 0x88;
    uint8_t identity = kDefaultIdentity;
    ProviderMode provider = ProviderMode::Synchronous;
    // I/O access ranges the host reports in the configuration record; the
    // capture function has none.
    ULONG accessRanges = 0;
    // The platform family whose installer installs the INF text.
    inf::Family family = inf::Family::Nt;
};

class Board {
public:
    explicit Board(const BoardConfig& config = {});

    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardConfig& Config() const { return config_; }
    PDEVICE_OBJECT PhysicalDeviceObject() const { return provider_.PhysicalDeviceObject(); }

    DecoderChip& Chip() { return chip_; }
    I2cBus& Bus() { return bus_; }
    I2cProvider& Provider() { return provider_; }

    // Writes the values of an INF text into the device's driver key, as
    // the platform's installer does (inf_addreg.h), creating the key. A
    // text with malformed lines or missing sections writes nothing and
    // returns their errors.
    std::vector<InfError> Install(std::string_view infText);

private:
    const BoardConfig config_;
    DecoderChip chip_;
    I2cBus bus_;
    I2cProvider provider_;
};

// A board with its INF text installed, or the text's errors (and no board).
struct BuiltBoard {
    std::unique_ptr<Board> board;
    std::vector<InfError> errors;
};
BuiltBoard BuildBoard(std::string_view infText, const BoardConfig& config = {});

}  // namespace vexsim::board

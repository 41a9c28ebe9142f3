// A simulated board with the driver's bus access set up on it as the
// adapter's bring-up leaves it: a zero-filled device extension whose I2C
// script is attached to the board's physical device object and whose
// I2cAddress names the decoder. Driver objects built over Extension()
// (RegisterB, Decoder, Scaler, ...) reach the chip model through the real
// provider, and a test reads their effect back from Chip() and Bus().
//
// The kernel runs on virtual time while a fixture lives, so bus waits cost
// no real time.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "adapter/device_extension.h"
#include "sim/board/board.h"
#include "sim/board/default_inf.h"

namespace vextest {

// One register access as the bus carried it: a write is one transaction
// (sub-address, value); a read is a transaction that sets the sub-address
// followed by one that reads the byte. Other is anything else: a failed or
// incomplete access, or traffic not at the decoder's address.
struct RegisterAccess {
    enum Kind { Read, Write, Other };
    Kind kind = Other;
    uint8_t reg = 0;    // the sub-address, when one was sent
    uint8_t value = 0;  // the byte read or written

    bool operator==(const RegisterAccess& other) const;
};
std::ostream& operator<<(std::ostream& out, const RegisterAccess& access);

inline RegisterAccess RegRead(uint8_t reg, uint8_t value)
{
    return {RegisterAccess::Read, reg, value};
}
inline RegisterAccess RegWrite(uint8_t reg, uint8_t value)
{
    return {RegisterAccess::Write, reg, value};
}
using AccessLog = std::vector<RegisterAccess>;

struct BoardSetup {
    vexsim::board::BoardConfig board = DecoderAt(0x8A);
    // The board's installer INF, whose values go into its driver key.
    std::string inf = std::string(vexsim::board::DefaultInf());
    // Attach the extension's I2C script and set its I2cAddress; without it
    // the extension stays zero-filled, as the host hands it to bring-up.
    bool attachScript = true;

    static vexsim::board::BoardConfig DecoderAt(uint8_t address);
};

class BoardFixture {
public:
    explicit BoardFixture(const BoardSetup& setup = BoardSetup());
    ~BoardFixture();

    BoardFixture(const BoardFixture&) = delete;
    BoardFixture& operator=(const BoardFixture&) = delete;

    vexsim::board::Board& Board() { return *board_; }
    vexsim::board::DecoderChip& Chip() { return board_->Chip(); }
    vexsim::board::I2cBus& Bus() { return board_->Bus(); }
    PHW_DEVICE_EXTENSION Extension() { return extension_.get(); }

    // The configuration record the host hands to the adapter's
    // initialisation for this board and extension.
    PORT_CONFIGURATION_INFORMATION ConfigInfo();

    // The chip's 256 registers as a bus read would return them.
    std::vector<uint8_t> Registers();

    // The bus traffic since the last call (or the fixture's start) as
    // register accesses, and the registers written in it, in order. Both
    // clear the bus logs.
    std::vector<RegisterAccess> TakeRegisterAccesses();
    std::vector<uint8_t> TakeWrittenRegisters();

private:
    std::unique_ptr<vexsim::board::Board> board_;
    std::unique_ptr<HW_DEVICE_EXTENSION> extension_;
};

}  // namespace vextest

// The I2C script's packet check and execution with any packets against the
// chip model, on a bus that may answer busy, fail a transaction, refuse
// access for a while, or have no chip. Each packet takes the bus, runs and
// gives the bus back.
//
// Input: faults (1 byte: bits 0-2 busy answers, bit 3 fail a transaction,
// bit 4 refuse access, bit 5 no chip, bit 6 the chip refuses reads), the
// transaction to fail (1), the refusal in milliseconds (1), then up to 8
// packets: address (1: 0 the chip's, else that byte), flags (2), write
// count (1), read count (1), OR and AND masks (1 each), missing buffers
// (1: bit 0 no write buffer, bit 1 no read buffer), the bytes to write.
#include "decoder/i2c_script.h"
#include "sim/kernel/clock.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/board_fixture.h"

namespace {

const uint8_t kChipAddress = 0x8A;
const size_t kMaxPackets = 8;

void SetFaults(vexfuzz::InputReader& input, vextest::BoardFixture& board)
{
    const uint8_t faults = input.U8();
    const uint8_t failAt = input.U8();
    const uint8_t refuseMs = input.U8();
    board.Bus().AnswerBusy(faults & 7);
    if (faults & 8)
        board.Bus().FailTransaction(failAt % 8 + 1);
    if (faults & 16)
        board.Bus().RefuseAccessFor(LONGLONG(refuseMs) * vexsim::kernel::kMillisecond);
    board.Chip().SetAbsent(faults & 32);
    board.Chip().SetRefusesReads(faults & 64);
}

// The check's rules, as a caller reads them: something to move, a buffer
// for each count, and a byte to modify for a read-modify-write.
bool PacketIsValid(const I2CPacket& packet)
{
    if (packet.WriteCount == 0 && packet.ReadCount == 0)
        return false;
    if ((packet.WriteCount != 0 && packet.WriteBuffer == nullptr) ||
        (packet.ReadCount != 0 && packet.ReadBuffer == nullptr))
        return false;
    return !((packet.Flags & I2COPERATION_READWRITE) && packet.WriteCount == 0);
}

void RunPacket(vexfuzz::InputReader& input, vextest::BoardFixture& board)
{
    CI2CScript& script = *board.Extension()->I2cScript;
    I2CPacket packet = {};
    const uint8_t address = input.U8();
    packet.ChipAddress = address == 0 ? kChipAddress : address;
    packet.Flags = input.U16();
    packet.WriteCount = input.U8();
    packet.ReadCount = input.U8();
    packet.OrValue = input.U8();
    packet.AndValue = input.U8();
    const uint8_t missing = input.U8();
    std::vector<uint8_t> written = input.Bytes(packet.WriteCount);
    written.resize(packet.WriteCount, 0);
    std::vector<uint8_t> read(packet.ReadCount, 0);
    packet.WriteBuffer = (missing & 1) || written.empty() ? nullptr : written.data();
    packet.ReadBuffer = (missing & 2) || read.empty() ? nullptr : read.data();
    packet.Result = 0xEE;

    // Refusals and busy answers end well inside the 5 s the lock waits.
    if (!script.LockI2CProviderEx())
        vexfuzz::Fail("the bus was not taken within the lock's time");
    board.Bus().ClearLogs();
    const BOOL ran = script.ExecuteI2CPacket(&packet);
    if (ran != PacketIsValid(packet))
        vexfuzz::Fail("packet check answered %d for a packet that is %s", ran,
                      PacketIsValid(packet) ? "valid" : "not valid");
    if (ran) {
        if (packet.Result != I2C_RESULT_OK && packet.Result != I2C_RESULT_ERROR)
            vexfuzz::Fail("packet result %u", packet.Result);
        if (packet.Result == I2C_RESULT_OK) {
            for (const vexsim::board::Transaction& t : board.Bus().Transactions())
                if (t.result == vexsim::board::TransactionResult::NoAcknowledge ||
                    t.result == vexsim::board::TransactionResult::Error)
                    vexfuzz::Fail("packet reported OK over a failed transaction");
        }
    } else if (packet.Result != 0xEE || !board.Bus().Transactions().empty()) {
        vexfuzz::Fail("a refused packet reached the bus or got a result");
    }
    if (!script.ReleaseI2CProvider())
        vexfuzz::Fail("the bus was not given back");
    if (board.Bus().IsHeld())
        vexfuzz::Fail("the bus is still held after its release");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexfuzz::InputReader input(data, size);
    vextest::BoardFixture board;
    SetFaults(input, board);
    for (size_t i = 0; i < kMaxPackets && input.Remaining() != 0; i++)
        RunPacket(input, board);
    return 0;
}

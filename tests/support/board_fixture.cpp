/*
 * Gives driver tests a simulated board with a device extension wired to it, and turns the raw bus
 * log back into register reads and writes. Virtual time is switched on before the board is built
 * and off only after it is destroyed, so the board spends its whole life on one clock. The log
 * helpers share one bus log and empty it: written registers are filtered from the decoded
 * accesses, so a stretch of traffic can be taken only once.
 */
#include "tests/support/board_fixture.h"

#include <iomanip>

#include <gtest/gtest.h>

#include "sim/kernel/clock.h"

namespace vextest {

using vexsim::board::Transaction;
using vexsim::board::TransactionResult;
using vexsim::board::TransferKind;

bool RegisterAccess::operator==(const RegisterAccess& other) const
{
    return kind == other.kind && reg == other.reg && value == other.value;
}

std::ostream& operator<<(std::ostream& out, const RegisterAccess& access)
{
    static const char* const kinds[] = {"read", "write", "other"};
    // The int casts print numbers rather than characters. A field width lasts for one output only,
    // so it is set again for the value: RegWrite(0x0A, 5) prints write 0x0a = 0x05.
    return out << kinds[access.kind] << " 0x" << std::hex << std::setw(2) << std::setfill('0')
               << int(access.reg) << " = 0x" << std::setw(2) << int(access.value) << std::dec;
}

vexsim::board::BoardConfig BoardSetup::DecoderAt(uint8_t address)
{
    vexsim::board::BoardConfig config;
    config.decoderAddress = address;
    return config;
}

BoardFixture::BoardFixture(const BoardSetup& setup) : extension_(new HW_DEVICE_EXTENSION())
{
    vexsim::kernel::UseVirtualTime();
    vexsim::board::BuiltBoard built = vexsim::board::BuildBoard(setup.inf, setup.board);
    for (const vexsim::board::InfError& error : built.errors)
        ADD_FAILURE() << "board INF: " << error;
    // Board(), Chip() and Bus() dereference board_, so a failed build still gets a board from the
    // configuration alone; the errors above fail the test without stopping it.
    board_ = built.board ? std::move(built.board)
                         : std::make_unique<vexsim::board::Board>(setup.board);

    if (setup.attachScript) {
        PDEVICE_OBJECT pdo = board_->PhysicalDeviceObject();
        UINT error = 0;
        extension_->PhysicalDeviceObject = pdo;
        // Built in place in the extension's own storage, so there is no separate allocation to
        // free.
        extension_->I2cScript = new (extension_->I2cScriptStorage) CI2CScript(pdo, &error);
        EXPECT_EQ(error, 0u) << "no I2C provider attached";
        extension_->I2cAddress = setup.board.decoderAddress;
    }
}

BoardFixture::~BoardFixture()
{
    EXPECT_FALSE(board_->Bus().IsHeld()) << "bus access left open";
    board_.reset();
    vexsim::kernel::UseRealTime();
}

PORT_CONFIGURATION_INFORMATION BoardFixture::ConfigInfo()
{
    PORT_CONFIGURATION_INFORMATION config = {};
    config.SizeOfThisPacket = sizeof(config);
    config.HwDeviceExtension = extension_.get();
    config.PhysicalDeviceObject = board_->PhysicalDeviceObject();
    config.RealPhysicalDeviceObject = board_->PhysicalDeviceObject();
    config.NumberOfAccessRanges = board_->Config().accessRanges;
    return config;
}

std::vector<uint8_t> BoardFixture::Registers()
{
    std::vector<uint8_t> registers(256);
    for (unsigned index = 0; index < registers.size(); ++index)
        registers[index] = Chip().Register(static_cast<uint8_t>(index));
    return registers;
}

std::vector<RegisterAccess> BoardFixture::TakeRegisterAccesses()
{
    std::vector<Transaction> log = Bus().Transactions();
    Bus().ClearLogs();

    const uint8_t chip = board_->Config().decoderAddress;
    auto complete = [chip](const Transaction& t) {
        return t.chipAddress == chip && t.result == TransactionResult::Ok;
    };
    std::vector<RegisterAccess> accesses;
    for (size_t i = 0; i < log.size(); ++i) {
        const Transaction& t = log[i];
        RegisterAccess access;
        access.reg = t.subAddress.value_or(0);
        // A plain read takes two log entries: a write of sub-address 0x0A with no data, then a
        // read of one byte. They become one Read, and ++i steps over the second. If the second is
        // missing, failed or not one byte long, the first stays Other and the next entry is judged
        // by itself. A write of two bytes also stays Other.
        if (complete(t) && t.subAddress && t.read.empty()) {
            if (t.kind == TransferKind::Write && t.written.size() == 1) {
                access.kind = RegisterAccess::Write;
                access.value = t.written[0];
            } else if (t.kind == TransferKind::Write && t.written.empty() && i + 1 < log.size() &&
                       log[i + 1].kind == TransferKind::Read && complete(log[i + 1]) &&
                       log[i + 1].read.size() == 1) {
                access.kind = RegisterAccess::Read;
                access.value = log[++i].read[0];
            }
        } else if (complete(t) && t.kind == TransferKind::WriteThenRead && t.subAddress &&
                   t.written.empty() && t.read.size() == 1) {
            access.kind = RegisterAccess::Read;
            access.value = t.read[0];
        }
        accesses.push_back(access);
    }
    return accesses;
}

std::vector<uint8_t> BoardFixture::TakeWrittenRegisters()
{
    std::vector<uint8_t> written;
    for (const RegisterAccess& access : TakeRegisterAccesses()) {
        if (access.kind == RegisterAccess::Write)
            written.push_back(access.reg);
    }
    return written;
}

}  // namespace vextest

#include "tests/properties/property_fixture.h"

namespace proptest {

std::string Value(const char* name, const char* text)
{
    return std::string("HKR,,") + name + ",,\"" + text + "\"\n";
}

void PropertyTest::SetUp()
{
    DriverTest::SetUp();
    StartBoard(Value("MUX0", "svideo") + Value("MUX1", "composite"));
}

// The host checks every request against the table the driver's catalogue
// names.
void PropertyTest::StartBoard(const std::string& addRegLines)
{
    vextest::BoardSpec board;
    board.inf += addRegLines;
    adapter = &Start(board);
    board_ = boards_++;
    BoardOf(board_).Bus().ClearLogs();
}

std::vector<uint8_t> PropertyTest::TakeWrittenRegisters()
{
    vexsim::board::I2cBus& bus = BoardOf(board_).Bus();
    std::vector<uint8_t> written;
    for (const vexsim::board::Transaction& t : bus.Transactions())
        if (t.kind == vexsim::board::TransferKind::Write && t.subAddress && !t.written.empty())
            written.push_back(*t.subAddress);
    bus.ClearLogs();
    return written;
}

}  // namespace proptest

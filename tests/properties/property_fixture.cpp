/*
 * Starts boards for the property tests and collects the registers written on the current one, with
 * the bus log cleared after bring-up so that only later writes count.
 */
#include "tests/properties/property_fixture.h"

namespace proptest {

void PropertyTest::SetUp()
{
    DriverTest::SetUp();
    StartBoard({{"MUX0", "svideo"}});
}

// The host checks every request against the table the driver's catalogue
// names.
void PropertyTest::StartBoard(const vexsim::board::InfValueChanges& changes)
{
    vextest::BoardSpec board;
    board.inf = vexsim::board::InfWithValues(board.inf, changes);
    adapter = &Start(board);
    // Boards are numbered from 0 in start order; one started through Start() directly is not
    // counted here.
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

// Register objects over the simulated bus: what each read and write leaves
// on the chip and what it carries on the bus.
#include <gtest/gtest.h>

#include "decoder/registers.h"
#include "tests/support/board_fixture.h"
#include "tests/support/case_names.h"

namespace {

using vextest::AccessLog;
using vextest::BoardFixture;
using vextest::RegRead;
using vextest::RegWrite;

const ULONG kFailed = REGISTER_ACCESS_FAILED;
const uint8_t kScratch = 0x0A;  // a plain read-write register of the chip

class RegisterClasses : public ::testing::Test {
protected:
    // Builds a register object on the test board; read-write unless a test asks for another access
    // type.
    RegisterB Reg(ULONG address, RegisterType type = ReadWrite)
    {
        return RegisterB(address, type, board.Extension());
    }

    BoardFixture board;
};

TEST_F(RegisterClasses, RegisterWriteAndReadAreOneTransactionEach)
{
    RegisterB reg = Reg(kScratch);
    // Empties the log, so the comparison below sees only this test's accesses.
    board.TakeRegisterAccesses();

    // The assignment yields the byte that was sent, not the value given: 0x1C3 becomes 0xC3.
    EXPECT_EQ(reg = 0x1C3, 0xC3u);  // the low byte goes on the bus
    EXPECT_EQ(board.Chip().Register(kScratch), 0xC3);
    EXPECT_EQ((ULONG)reg, 0xC3u);
    // Writing a whole register needs no read first, unlike writing a field.
    EXPECT_EQ(board.TakeRegisterAccesses(), (AccessLog{RegWrite(kScratch, 0xC3),
                                                       RegRead(kScratch, 0xC3)}));
}

TEST_F(RegisterClasses, FailedReadGivesAllOnesAndAFieldOfThem)
{
    RegisterB reg = Reg(kScratch);
    RegField field(reg, 4, 4, ReadWrite);
    // The chip holds 0, so any ones in the results come from the failure and not from the
    // register.
    board.Chip().SetRegister(kScratch, 0x00);

    board.Bus().FailTransaction(1);
    EXPECT_EQ((ULONG)reg, kFailed);
    // A register read is two transactions: the sub-address, then the byte.
    board.Bus().FailTransaction(2);
    // A field passes the failure on only as its own bits: all ones shifted down by 4 and cut to 4
    // bits is 0xF, the same as a genuine 15.
    EXPECT_EQ((ULONG)field, 0xFu);
}

TEST_F(RegisterClasses, AccessTypes)
{
    RegisterB readOnly = Reg(kScratch, ReadOnly);
    RegField readOnlyField(readOnly, 0, 4, ReadOnly);
    board.Chip().SetRegister(kScratch, 0x5A);
    board.TakeRegisterAccesses();

    EXPECT_EQ(readOnly = 0x11, kFailed);
    EXPECT_EQ(readOnlyField = 0x1, kFailed);
    // Writes to a read-only register or field are refused before the bus, without even the read
    // that a field write normally starts with.
    EXPECT_TRUE(board.TakeRegisterAccesses().empty());
    EXPECT_EQ(board.Chip().Register(kScratch), 0x5A);

    // A write-only register answers from what was last written, even when
    // that write failed on the bus.
    RegisterB writeOnly = Reg(kScratch, WriteOnly);
    board.Bus().FailTransaction(1);
    EXPECT_EQ(writeOnly = 0x42, kFailed);
    board.TakeRegisterAccesses();
    EXPECT_EQ((ULONG)writeOnly, 0x42u);
    EXPECT_TRUE(board.TakeRegisterAccesses().empty());
}

// One field write: the register's byte before, the field's place and value, and the whole byte
// expected on the bus.
struct FieldWriteCase {
    const char* name;
    RegisterType type;
    uint8_t before;
    uint8_t startBit;
    uint8_t width;
    ULONG value;
    uint8_t written;
};

class FieldWrites : public RegisterClasses,
                    public ::testing::WithParamInterface<FieldWriteCase> {};

TEST_P(FieldWrites, ReadThenWriteOfTheWholeByte)
{
    const FieldWriteCase& c = GetParam();
    RegisterB reg = Reg(kScratch);
    RegField field(reg, c.startBit, c.width, c.type);
    board.Chip().SetRegister(kScratch, c.before);
    board.TakeRegisterAccesses();

    // A field assignment yields the value as given, even where bits are dropped: 0x7 in a two-bit
    // field returns 0x7 while only 3 << 5 = 0x60 is written.
    EXPECT_EQ(field = c.value, c.value);
    EXPECT_EQ(board.TakeRegisterAccesses(), (AccessLog{RegRead(kScratch, c.before),
                                                       RegWrite(kScratch, c.written)}));
}

// With 0x81 in the register and 3 written to bits 3 and 4, ReadWrite gives 0x81 | 0x18 = 0x99.
// FieldOnly gives 0x18 alone, though the register is still read first.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldWrites,
    ::testing::Values(FieldWriteCase{"KeepsTheOtherBits", ReadWrite, 0x81, 3, 2, 3, 0x99},
                      FieldWriteCase{"FieldOnlyClearsTheOtherBits", FieldOnly, 0x81, 3, 2, 3,
                                     0x18},
                      // Bits beyond the field's width are dropped.
                      FieldWriteCase{"DropsBitsBeyondItsWidth", ReadWrite, 0x00, 5, 2, 0x7, 0x60},
                      FieldWriteCase{"ClearsTheTopBit", ReadWrite, 0xFF, 7, 1, 0, 0x7F},
                      FieldWriteCase{"WholeByte", ReadWrite, 0x12, 0, 8, 0xAB, 0xAB}),
    vextest::ByName());

// A field write whose read failed writes nothing: the all ones of the
// failed read never reach the register's other fields. It reports the
// failure as a failed register write does.
TEST_F(RegisterClasses, FieldWriteOverAFailedReadWritesNothing)
{
    for (RegisterType type : {ReadWrite, FieldOnly}) {
        SCOPED_TRACE(type);
        RegisterB reg = Reg(kScratch);
        RegField field(reg, 3, 2, type);
        board.Chip().SetRegister(kScratch, 0x42);
        board.TakeRegisterAccesses();

        board.Bus().FailTransaction(1);
        EXPECT_EQ(field = 1, kFailed);
        EXPECT_EQ(board.Chip().Register(kScratch), 0x42);
        board.Bus().ClearFaults();
        for (const vextest::RegisterAccess& access : board.TakeRegisterAccesses())
            EXPECT_NE(access.kind, vextest::RegisterAccess::Write) << "a write reached the chip";
    }
}

// The read succeeded and the write failed: reported the same way.
TEST_F(RegisterClasses, FieldWriteThatFailsOnTheBusIsReported)
{
    RegisterB reg = Reg(kScratch);
    RegField field(reg, 3, 2, ReadWrite);
    board.Chip().SetRegister(kScratch, 0x42);
    board.TakeRegisterAccesses();

    board.Bus().FailTransaction(3);  // the two of the read, then the write
    EXPECT_EQ(field = 1, kFailed);
    EXPECT_EQ(board.Chip().Register(kScratch), 0x42);
    board.Bus().ClearFaults();
    EXPECT_EQ(field = 1, 1u);
    EXPECT_EQ(board.Chip().Register(kScratch), 0x4A);
}

TEST_F(RegisterClasses, CompositeSplitsLowByteAndHighField)
{
    RegisterB low = Reg(0x04);
    RegisterB highReg = Reg(0x03);
    RegField high(highReg, 6, 2, ReadWrite);
    // Bits 0 to 7 of the value live in register 0x04, and bits 8 and 9 in the top two bits of
    // 0x03.
    CompositeReg composite(low, 8, high, ReadWrite);
    board.Chip().SetRegister(0x03, 0x12);
    board.TakeRegisterAccesses();

    // 0x2AB splits into 0xAB and 2. The low byte is written first, then the high field is merged:
    // (0x12 & 0x3F) | (2 << 6) = 0x92, which keeps the other bits of 0x03.
    EXPECT_EQ(composite = 0x2AB, 0x2ABu);
    EXPECT_EQ(board.TakeRegisterAccesses(),
              (AccessLog{RegWrite(0x04, 0xAB), RegRead(0x03, 0x12), RegWrite(0x03, 0x92)}));
    EXPECT_EQ((ULONG)composite, 0x2ABu);
}

// A composite whose high field's read fails reports it and leaves the
// high register as it was; the low byte was written before.
TEST_F(RegisterClasses, CompositeOverAFailedHighReadIsReported)
{
    RegisterB low = Reg(0x04);
    RegisterB highReg = Reg(0x03);
    RegField high(highReg, 6, 2, ReadWrite);
    CompositeReg composite(low, 8, high, ReadWrite);
    board.Chip().SetRegister(0x03, 0x12);
    board.TakeRegisterAccesses();

    board.Bus().FailTransaction(2);  // the low write, then the high field's read
    EXPECT_EQ(composite = 0x2AB, kFailed);
    EXPECT_EQ(board.Chip().Register(0x04), 0xAB);
    EXPECT_EQ(board.Chip().Register(0x03), 0x12);
}

}  // namespace

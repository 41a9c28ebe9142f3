// One I2C transaction per packet, as the control records on the bus show
// it, and the waits for a bus that is busy or held by someone else.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "decoder/i2c_script.h"
#include "decoder/registers.h"
#include "sim/kernel/clock.h"
#include "tests/support/board_fixture.h"
#include "tests/support/case_names.h"

namespace {

using vexsim::board::BusOperation;
using vexsim::board::OperationKind;
using vextest::BoardFixture;

// The address in its eight-bit form, with bit 0 as the direction: 0x8A on the bus writes and 0x8B
// reads.
const uint8_t kChip = 0x8A;
const uint8_t kScratch = 0x0A;
// In the units of the simulated clock, so it can be compared directly with differences of
// SystemTime().
const LONGLONG kLockLimit = 5 * vexsim::kernel::kSecond;

// The command, flags and data of each access, in order.
struct Step {
    ULONG command;
    ULONG flags;
    UCHAR data;
    bool operator==(const Step& o) const
    {
        return command == o.command && flags == o.flags && data == o.data;
    }
};
std::ostream& operator<<(std::ostream& out, const Step& s)
{
    // The data is cast because a UCHAR would print as a character, and std::dec is put back
    // because std::hex stays set on the stream.
    return out << "{cmd " << s.command << ", flags 0x" << std::hex << s.flags << ", data 0x"
               << unsigned(s.data) << std::dec << "}";
}

// Keeps only the accesses and drops the other kinds of operation in the log, so the expected
// sequences need not list them.
std::vector<Step> AccessSteps(const std::vector<BusOperation>& operations)
{
    std::vector<Step> steps;
    for (const BusOperation& op : operations)
        if (op.kind == OperationKind::Access)
            steps.push_back({op.command, op.flags, op.data});
    return steps;
}

const ULONG W = I2C_COMMAND_WRITE;
const ULONG R = I2C_COMMAND_READ;

class I2cScript : public ::testing::Test {
protected:
    CI2CScript& Script() { return *board.Extension()->I2cScript; }

    // Runs one packet while holding the bus, as a register access does.
    I2CPacket Run(I2CPacket packet)
    {
        // The packet is passed by value, so a caller sees Result only in the returned copy. Bytes
        // read still land in the caller's own buffer through the pointer.
        board.Bus().ClearLogs();
        EXPECT_TRUE(Script().LockI2CProviderEx());
        // True even when the packet ends in a bus error, which shows only in Result. False is for
        // packets refused before they reach the bus.
        EXPECT_TRUE(Script().ExecuteI2CPacket(&packet));
        EXPECT_TRUE(Script().ReleaseI2CProvider());
        return packet;
    }

    BoardFixture board;
};

TEST_F(I2cScript, WritePacketSequence)
{
    // The first byte is the sub-address and the rest is data for consecutive registers: 0x5C goes
    // to 0x0A and 0x77 to 0x0B.
    UCHAR bytes[] = {kScratch, 0x5C, 0x77};
    I2CPacket packet = {};
    packet.ChipAddress = kChip | 1;  // the phase decides bit 0
    packet.WriteCount = 3;
    packet.WriteBuffer = bytes;
    packet = Run(packet);

    EXPECT_EQ(packet.Result, I2C_RESULT_OK);
    // In the flags 0x01 is start, 0x02 is stop and 0x10 is acknowledge. The address carries the
    // start (0x11), the middle bytes only the acknowledge (0x10) and the last byte the stop
    // (0x12).
    EXPECT_EQ(AccessSteps(board.Bus().Operations()),
              (std::vector<Step>{{W, 0x11, 0x8A}, {W, 0x10, kScratch}, {W, 0x10, 0x5C},
                                 {W, 0x12, 0x77}}));
    EXPECT_EQ(board.Chip().Register(kScratch), 0x5C);
    EXPECT_EQ(board.Chip().Register(kScratch + 1), 0x77);
}

TEST_F(I2cScript, ReadPacketWithRepeatedStart)
{
    board.Chip().SetRegister(kScratch, 0x21);
    board.Chip().SetRegister(kScratch + 1, 0x43);
    UCHAR sub = kScratch;
    UCHAR in[2] = {};
    I2CPacket packet = {};
    packet.ChipAddress = kChip;
    packet.WriteCount = 1;
    packet.WriteBuffer = &sub;
    packet.ReadCount = 2;
    packet.ReadBuffer = in;
    // I2COPERATION_NOSTOP leaves the stop off the sub-address, so the read address follows as a
    // repeated start with the bus still claimed.
    packet.Flags = I2COPERATION_READ | I2COPERATION_NOSTOP;
    packet = Run(packet);

    EXPECT_EQ(packet.Result, I2C_RESULT_OK);
    EXPECT_EQ(in[0], 0x21);
    EXPECT_EQ(in[1], 0x43);
    // No stop after the sub-address; the last byte read has no acknowledge.
    EXPECT_EQ(AccessSteps(board.Bus().Operations()),
              (std::vector<Step>{{W, 0x11, 0x8A}, {W, 0x10, kScratch}, {W, 0x11, 0x8B},
                                 {R, 0x10, 0x21}, {R, 0x02, 0x43}}));
}

TEST_F(I2cScript, ReadModifyWriteSequence)
{
    board.Chip().SetRegister(kScratch, 0xB6);
    // The second byte is only a placeholder. The script sends the byte read, masked and merged, in
    // its place, so this 0 never reaches the register.
    UCHAR out[2] = {kScratch, 0};
    UCHAR in = 0;
    I2CPacket packet = {};
    packet.ChipAddress = kChip;
    packet.WriteCount = 2;
    packet.WriteBuffer = out;
    packet.ReadCount = 1;
    packet.ReadBuffer = &in;
    packet.Flags = I2COPERATION_READWRITE;
    packet.AndValue = 0x0F;
    packet.OrValue = 0x40;
    packet = Run(packet);

    EXPECT_EQ(packet.Result, I2C_RESULT_OK);
    EXPECT_EQ(board.Chip().Register(kScratch), 0x46);  // (0xB6 & 0x0F) | 0x40
    // Without I2COPERATION_NOSTOP the sub-address ends with a stop (0x12), and the sub-address is
    // sent again before the write because the exchange starts over.
    EXPECT_EQ(AccessSteps(board.Bus().Operations()),
              (std::vector<Step>{{W, 0x11, 0x8A}, {W, 0x12, kScratch},  // sub-address
                                 {W, 0x11, 0x8B}, {R, 0x02, 0xB6},      // the byte
                                 {W, 0x11, 0x8A}, {W, 0x10, kScratch},  // written back
                                 {W, 0x12, 0x46}}));
}

TEST_F(I2cScript, ErrorEndsThePacketWithABusReset)
{
    UCHAR bytes[] = {kScratch, 0x01};
    I2CPacket packet = {};
    packet.ChipAddress = kChip;
    packet.WriteCount = 2;
    packet.WriteBuffer = bytes;
    // Armed before Run() clears the logs; clearing them leaves the pending failure in place.
    board.Bus().FailTransaction(1);
    packet = Run(packet);

    EXPECT_EQ(packet.Result, I2C_RESULT_ERROR);
    std::vector<Step> steps = AccessSteps(board.Bus().Operations());
    // Just the failed address access and the reset: the sub-address and the data byte are not sent
    // after the error.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps.back().command, (ULONG)I2C_COMMAND_RESET);
    EXPECT_FALSE(board.Bus().IsHeld());
}

// A packet that must be turned down. The two bools choose between a real buffer and a null
// pointer, independently of the counts.
struct RefusedPacket {
    const char* what;
    USHORT writeCount;
    bool writeBuffer;
    USHORT readCount;
    bool readBuffer;
    USHORT flags;
};

// gtest finds this by its name and prints the phrase on failure instead of the raw bytes of the
// struct.
void PrintTo(const RefusedPacket& c, std::ostream* out)
{
    *out << c.what;
}

class RefusedPackets : public I2cScript, public ::testing::WithParamInterface<RefusedPacket> {};

TEST_P(RefusedPackets, RefusedWithoutBusTrafficAndResultKept)
{
    const RefusedPacket& c = GetParam();
    UCHAR buffer[4] = {kScratch};
    I2CPacket packet = {};
    packet.ChipAddress = kChip;
    packet.WriteCount = c.writeCount;
    packet.WriteBuffer = c.writeBuffer ? buffer : nullptr;
    packet.ReadCount = c.readCount;
    packet.ReadBuffer = c.readBuffer ? buffer : nullptr;
    packet.Flags = c.flags;
    // A marker value, so that any store to Result by the refused call shows up.
    packet.Result = 0x55;

    // The bus is held here so that a refusal can only come from the packet itself. The log is
    // cleared afterwards to leave the lock's own traffic out.
    ASSERT_TRUE(Script().LockI2CProviderEx());
    board.Bus().ClearLogs();
    EXPECT_FALSE(Script().ExecuteI2CPacket(&packet)) << c.what;
    EXPECT_EQ(packet.Result, 0x55) << c.what;
    EXPECT_TRUE(AccessSteps(board.Bus().Operations()).empty()) << c.what;
    // A refused packet leaves the hold with the caller, who still has to release it.
    EXPECT_TRUE(Script().ReleaseI2CProvider());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPackets,
    ::testing::Values(RefusedPacket{"nothing to do", 0, true, 0, true, 0},
                      RefusedPacket{"no write buffer", 2, false, 0, true, 0},
                      RefusedPacket{"no read buffer", 1, true, 1, false, 0},
                      RefusedPacket{"read-modify-write with nothing to write", 0, true, 1, true,
                                    I2COPERATION_READWRITE}),
    [](const ::testing::TestParamInfo<RefusedPacket>& info) {
        // The phrases contain spaces and hyphens, which a gtest name may not, so they go through
        // CaseName().
        return vextest::CaseName(info.param.what);
    });

TEST_F(I2cScript, BusyThreeTimesWaitsThreeTimesAndPollsStatus)
{
    board.Chip().SetRegister(kScratch, 0x3C);
    RegisterB reg(kScratch, ReadWrite, board.Extension());
    board.Bus().ClearLogs();
    board.Bus().AnswerBusy(3);
    LONGLONG before = vexsim::kernel::SystemTime();

    EXPECT_EQ((ULONG)reg, 0x3Cu);

    LONGLONG waited = vexsim::kernel::SystemTime() - before;
    // Each busy answer costs one wait of 200 microseconds, 600 in all. The equality can be exact
    // because the clock is simulated and the accesses themselves add no time.
    EXPECT_EQ(waited, 3 * 200 * vexsim::kernel::kMicrosecond);
    size_t statusCommands = 0;
    for (const Step& step : AccessSteps(board.Bus().Operations()))
        statusCommands += step.command == I2C_COMMAND_STATUS;
    EXPECT_EQ(statusCommands, 3u);
}

TEST_F(I2cScript, GivesUpOnAHeldBusAfterFiveSeconds)
{
    RegisterB reg(kScratch, ReadWrite, board.Extension());
    // Refuses for far longer than the limit, so only the driver's own limit can end the wait.
    board.Bus().RefuseAccessFor(60 * vexsim::kernel::kSecond);
    LONGLONG before = vexsim::kernel::SystemTime();

    EXPECT_EQ((ULONG)reg, REGISTER_ACCESS_FAILED);

    LONGLONG waited = vexsim::kernel::SystemTime() - before;
    EXPECT_GT(waited, kLockLimit);
    // The limit may be overrun by at most 400 microseconds, the length of two of the 200
    // microsecond waits.
    EXPECT_LE(waited, kLockLimit + 400 * vexsim::kernel::kMicrosecond);
}

TEST_F(I2cScript, GivesUpOnABusThatStaysBusy)
{
    RegisterB reg(kScratch, ReadWrite, board.Extension());
    // Practically endless, so the busy answers cannot run out before the limit does.
    board.Bus().AnswerBusy(UINT_MAX);
    LONGLONG before = vexsim::kernel::SystemTime();

    EXPECT_EQ((ULONG)reg, REGISTER_ACCESS_FAILED);

    LONGLONG waited = vexsim::kernel::SystemTime() - before;
    EXPECT_GT(waited, kLockLimit);
    EXPECT_LE(waited, kLockLimit + 400 * vexsim::kernel::kMicrosecond);
    // Giving up must still release the bus, or later register accesses would find it held.
    EXPECT_FALSE(board.Bus().IsHeld());
}

}  // namespace

// The port bus: the extended registers behind 0x3D6/0x3D7, the access log,
// and the serial device on registers 0x63 and 0x64.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ports.h"
#include "sim/ports/port_bus.h"

namespace {

using vexsim::ports::Direction;
using vexsim::ports::PortAccess;
using vexsim::ports::SerialWord;

class VmiPortBus : public ::testing::Test {
protected:
    void SetUp() override { vexsim::ports::ResetBus(); }

    static void WriteExtended(int index, int value) {
        _outp(0x3D6, index);
        _outp(0x3D7, value);
    }
    // One clock cycle on register 0x63 with the data bit held.
    static void ClockBit(int bit) {
        _outp(0x3D6, 0x63);
        _outp(0x3D7, 0x02 | bit);
        _outp(0x3D7, bit);
        _outp(0x3D7, 0x02 | bit);
    }
    static void PulseLatch() {
        WriteExtended(0x64, 0x20);
        _outp(0x3D7, 0x22);
    }
};

TEST_F(VmiPortBus, IndexAndDataPortsReachTheRegistersAndEveryAccessIsLogged) {
    vexsim::ports::SetExtendedRegister(0x1A, 0x40);
    EXPECT_EQ(_outp(0x3D6, 0x11A), 0x1A);
    EXPECT_EQ(_inp(0x3D7), 0x40);
    EXPECT_EQ(_outp(0x3D7, 0x42), 0x42);
    EXPECT_EQ(_inp(0x3D6), 0x1A);
    WriteExtended(0x1C, 0xD8);
    EXPECT_EQ(_inp(0x3D4), 0xFF);
    _outp(0x3D4, 0x12);

    EXPECT_EQ(vexsim::ports::ExtendedRegister(0x1A), 0x42);
    EXPECT_EQ(vexsim::ports::ExtendedRegister(0x1C), 0xD8);
    EXPECT_EQ(vexsim::ports::ExtendedRegister(0x12), 0x00);
    const std::vector<PortAccess> expected = {
        {Direction::Out, 0x3D6, 0x1A}, {Direction::In, 0x3D7, 0x40},
        {Direction::Out, 0x3D7, 0x42}, {Direction::In, 0x3D6, 0x1A},
        {Direction::Out, 0x3D6, 0x1C}, {Direction::Out, 0x3D7, 0xD8},
        {Direction::In, 0x3D4, 0xFF},  {Direction::Out, 0x3D4, 0x12},
    };
    EXPECT_EQ(vexsim::ports::BusLog(), expected);
}

TEST_F(VmiPortBus, SerialDeviceTakesBitsOnFallingClockAndLatchesOnALowPulse) {
    WriteExtended(0x63, 0x03);
    WriteExtended(0x63, 0x02);  // data changes with the clock high: no bit
    for (int bit : {1, 0, 1, 1}) ClockBit(bit);
    WriteExtended(0x64, 0x22);  // bit 1 rises without a low pulse: no word
    EXPECT_TRUE(vexsim::ports::SerialWords().empty());
    PulseLatch();
    for (int bit : {0, 1}) ClockBit(bit);
    PulseLatch();
    PulseLatch();  // nothing shifted in since the last latch

    const std::vector<SerialWord> expected = {{0xB, 4}, {0x1, 2}, {0x0, 0}};
    EXPECT_EQ(vexsim::ports::SerialWords(), expected);
}

TEST_F(VmiPortBus, RegistersOtherThanTheSerialPairDoNotClockTheDevice) {
    WriteExtended(0x64, 0x22);
    WriteExtended(0x62, 0x03);
    WriteExtended(0x62, 0x01);
    WriteExtended(0x65, 0x02);
    WriteExtended(0x65, 0x00);
    WriteExtended(0x65, 0x02);
    _outp(0x3D6, 0x64);  // an index write is not a register write
    _outp(0x3D6, 0x63);
    EXPECT_TRUE(vexsim::ports::SerialWords().empty());
    PulseLatch();
    EXPECT_EQ(vexsim::ports::SerialWords(), (std::vector<SerialWord>{{0, 0}}));
}

}  // namespace

#include "tests/device_state/configured_device.h"

#include <gtest/gtest.h>

namespace devicetest {

std::string Inf(const std::string& lines)
{
    return "[VexCap.AddReg]\nHKR,,I2cAddress,,\"0x8A\"\n" + lines;
}

namespace {

vextest::BoardSetup SetupFor(const std::string& lines)
{
    vextest::BoardSetup setup;
    setup.inf = Inf(lines);
    return setup;
}

}  // namespace

ConfiguredDevice::ConfiguredDevice(const std::string& addRegLines) : board_(SetupFor(addRegLines))
{
    PORT_CONFIGURATION_INFORMATION config = board_.ConfigInfo();
    device_.reset(new (NonPagedPool) Device(&config));
    EXPECT_NE(device_, nullptr);
    board_.Extension()->BoardDevice = device_.get();
    board_.TakeRegisterAccesses();
}

unsigned Bits(vexsim::board::DecoderChip& chip, uint8_t reg, unsigned start, unsigned width)
{
    return (chip.Register(reg) >> start) & ((1u << width) - 1);
}

unsigned HorizontalActive(vexsim::board::DecoderChip& chip)
{
    return chip.Register(0x07) | Bits(chip, 0x03, 0, 2) << 8;
}

}  // namespace devicetest

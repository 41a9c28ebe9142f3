/*
 * Builds a simulated board from an INF text, creates a Device from its configuration and enters it
 * in the board's extension, then empties the access log so tests see only their own bus traffic.
 */
#include "tests/device_state/configured_device.h"

#include <gtest/gtest.h>

#include "sim/board/default_inf.h"

namespace devicetest {

std::string Inf(const vexsim::board::InfValueChanges& changes)
{
    return vexsim::board::InfWithValues(vexsim::board::DefaultInf(), changes);
}

namespace {

vextest::BoardSetup SetupFor(const std::string& inf)
{
    vextest::BoardSetup setup;
    setup.inf = inf;
    return setup;
}

}  // namespace

ConfiguredDevice::ConfiguredDevice(const std::string& inf) : board_(SetupFor(inf))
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
    // The shift binds tighter than the or: 640 is 0x280, so 0x80 from 0x07 joins 2 shifted to
    // 0x200.
    return chip.Register(0x07) | Bits(chip, 0x03, 0, 2) << 8;
}

}  // namespace devicetest

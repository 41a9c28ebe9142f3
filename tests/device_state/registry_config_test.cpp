// The board's configuration from the installer's registry values: the
// connector of each crossbar input, the decoder's data width and code
// insertion, the output-enable polarity and the default capture width, as
// the first restore puts them on the chip.
#include <gtest/gtest.h>

#include <string>

#include "adapter/crossbar.h"
#include "adapter/filters.h"
#include "decoder/decoder.h"
#include "platform/ksmedia.h"
#include "sim/kernel/pool.h"
#include "tests/device_state/configured_device.h"

namespace {

using devicetest::Bits;
using devicetest::ConfiguredDevice;

const ULONG kNotWritten = 0;

struct RegistryCase {
    const char* name;
    std::string lines;
    ULONG input0;  // connector type of the input pins
    ULONG input1;
    LONG width;
    unsigned dataStream16;   // 0x12 bit 2 after the first restore
    unsigned codeInsertion;  // 0x12 bit 3
    unsigned outputOnLevel;  // 0x16 bit 7 with the output switched on
};

std::string Line(const char* name, const char* text)
{
    return std::string("HKR,,") + name + ",,\"" + text + "\"\n";
}

void PrintTo(const RegistryCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegistryConfig : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryConfig, ReachesTheCrossbarAndTheChip)
{
    const RegistryCase& c = GetParam();
    ConfiguredDevice board(c.lines);
    Device& device = board.Dev();

    CrossBar* crossbar = device.GetCrossBar();
    ASSERT_NE(crossbar, nullptr);
    const ULONG types[] = {c.input0, c.input1};
    for (int pin = 0; pin < CROSSBAR_INPUT_COUNT; ++pin) {
        const CrossbarPinInfo& info = crossbar->InputPins[pin];
        EXPECT_EQ(info.PinType, types[pin]) << "input " << pin;
        EXPECT_EQ(info.RelatedPinIndex, -1) << "input " << pin;
        EXPECT_EQ(info.RoutedInput, 0) << "input " << pin;
        // The first registration medium for S-Video, the second for composite.
        if (types[pin] != kNotWritten) {
            const int medium = types[pin] == KS_PhysConn_Video_SVideo ? 0 : 1;
            EXPECT_EQ(memcmp(&info.Medium, &CrossbarMediums[medium], sizeof(KSPIN_MEDIUM)), 0);
        }
    }
    EXPECT_EQ(device.GetDefaultDecoderWidth(), c.width);

    // Both output format bits set, so that the restore must write each.
    board.Chip().SetRegister(0x12, board.Chip().Register(0x12) | 0x0C);
    device.RestoreState();
    EXPECT_EQ(Bits(board.Chip(), 0x12, 2, 1), c.dataStream16);
    EXPECT_EQ(Bits(board.Chip(), 0x12, 3, 1), c.codeInsertion);
    EXPECT_EQ(devicetest::HorizontalActive(board.Chip()), unsigned(c.width));
    EXPECT_EQ(device.GetDecoderWidth(), c.width);
    EXPECT_EQ(device.GetDecoderHeight(), 240);

    device.GetDecoder()->SetOutputEnabled(TRUE);
    EXPECT_EQ(Bits(board.Chip(), 0x16, 7, 1), c.outputOnLevel);
}

INSTANTIATE_TEST_SUITE_P(
    Device, RegistryConfig,
    ::testing::Values(
        RegistryCase{"NoValues", "", kNotWritten, kNotWritten, 360, 0, 0, 0},
        RegistryCase{"SVideo", Line("MUX0", "SVideo"), KS_PhysConn_Video_SVideo, kNotWritten, 360,
                     0, 0, 0},
        RegistryCase{"Composite", Line("MUX1", "Composite"), kNotWritten,
                     KS_PhysConn_Video_Composite, 360, 0, 0, 0},
        RegistryCase{"BothInputs", Line("MUX0", "svideo") + Line("MUX1", "COMPOSITE"),
                     KS_PhysConn_Video_SVideo, KS_PhysConn_Video_Composite, 360, 0, 0, 0},
        RegistryCase{"None", Line("MUX0", "svideo") + Line("MUX1", "none"),
                     KS_PhysConn_Video_SVideo, kNotWritten, 360, 0, 0, 0},
        RegistryCase{"OtherConnector", Line("MUX0", "tuner"), kNotWritten, kNotWritten, 360, 0, 0,
                     0},
        RegistryCase{"ThirdInputChangesNothing", Line("MUX2", "svideo"), kNotWritten, kNotWritten,
                     360, 0, 0, 0},
        RegistryCase{"WidthZero", Line("DefaultDecoderWidth", "0"), kNotWritten, kNotWritten, 360,
                     0, 0, 0},
        RegistryCase{"Width640", Line("DefaultDecoderWidth", "640"), kNotWritten, kNotWritten, 640,
                     0, 0, 0},
        // A number value is no text: its bytes convert to 0.
        RegistryCase{"WidthAsNumber", "HKR,,DefaultDecoderWidth,0x00010001,640\n", kNotWritten,
                     kNotWritten, 360, 0, 0, 0},
        RegistryCase{"DataWidth16", Line("DataWidth", "16"), kNotWritten, kNotWritten, 360, 1, 0,
                     0},
        RegistryCase{"DataWidth8", Line("DataWidth", "8"), kNotWritten, kNotWritten, 360, 0, 0, 0},
        RegistryCase{"DataWidthOther", Line("DataWidth", "32"), kNotWritten, kNotWritten, 360, 0, 0,
                     0},
        RegistryCase{"EmbeddedControlTrue", Line("EmbeddedControl", "true"), kNotWritten,
                     kNotWritten, 360, 0, 1, 0},
        RegistryCase{"EmbeddedControlFalse", Line("EmbeddedControl", "False"), kNotWritten,
                     kNotWritten, 360, 0, 0, 0},
        RegistryCase{"EmbeddedControlOther", Line("EmbeddedControl", "yes"), kNotWritten,
                     kNotWritten, 360, 0, 0, 0},
        RegistryCase{"Polarity1", Line("OutputEnablePolarity", "1"), kNotWritten, kNotWritten, 360,
                     0, 0, 1},
        RegistryCase{"PolarityOther", Line("OutputEnablePolarity", "2"), kNotWritten, kNotWritten,
                     360, 0, 0, 0}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return info.param.name; });

// Without pool for its objects the Device is still built, and reads no
// pin into a crossbar it does not have.
TEST(RegistryConfigWithoutPool, BuildsADeviceWithoutItsObjects)
{
    vextest::BoardFixture board(vextest::BoardSetup{vextest::BoardSetup::DecoderAt(0x8A),
                                                    devicetest::Inf(Line("MUX0", "svideo"))});
    PORT_CONFIGURATION_INFORMATION config = board.ConfigInfo();
    const ULONG tag = vexsim::kernel::PoolTag("Wdm ");
    const size_t before = vexsim::kernel::PoolBlocksOutstanding(tag);
    vexsim::kernel::FailAllocationsWithTag(tag);
    {
        Device device(&config);
        EXPECT_EQ(device.GetDecoder(), nullptr);
        EXPECT_EQ(device.GetScaler(), nullptr);
        EXPECT_EQ(device.GetCrossBar(), nullptr);
    }
    vexsim::kernel::ClearPoolFaults();
    EXPECT_EQ(vexsim::kernel::PoolBlocksOutstanding(tag), before);
}

}  // namespace

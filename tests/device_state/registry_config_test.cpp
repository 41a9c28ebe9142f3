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
using devicetest::Inf;

const ULONG kNotWritten = 0;
const ULONG kComposite = KS_PhysConn_Video_Composite;
const ULONG kSVideo = KS_PhysConn_Video_SVideo;

struct RegistryCase {
    const char* name;
    std::string inf;
    ULONG input0;  // connector type of the input pins
    ULONG input1;
    LONG width;
    unsigned dataStream16;   // 0x12 bit 2 after the first restore
    unsigned codeInsertion;  // 0x12 bit 3
    unsigned outputOnLevel;  // 0x16 bit 7 with the output switched on
};

// The installer INF without any of the board's configuration values.
const vexsim::board::InfValueChanges kNoConfiguration = {
    {"MUX0", std::nullopt},
    {"MUX1", std::nullopt},
    {"DataWidth", std::nullopt},
    {"EmbeddedControl", std::nullopt},
    {"OutputEnablePolarity", std::nullopt},
    {"DefaultDecoderWidth", std::nullopt},
};

// The installer INF with the default width a REG_DWORD number, not text.
std::string WidthAsNumber(const std::string& number)
{
    std::string inf = Inf({{"DefaultDecoderWidth", number}});
    const std::string text = "DefaultDecoderWidth,,\"" + number + "\"";
    return inf.replace(inf.find(text), text.size(), "DefaultDecoderWidth,0x00010001," + number);
}

// The default width as text of `characters` characters and a terminator,
// zeros ahead of "640".
std::string WidthFilling(size_t characters)
{
    return Inf({{"DefaultDecoderWidth", std::string(characters - 3, '0') + "640"}});
}

void PrintTo(const RegistryCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegistryConfig : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryConfig, ReachesTheCrossbarAndTheChip)
{
    const RegistryCase& c = GetParam();
    ConfiguredDevice board(c.inf);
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
        // The installer's values give what their absence gives, inputs aside.
        RegistryCase{"InstallerInf", Inf({}), kComposite, kComposite, 360, 0, 0, 0},
        RegistryCase{"NoValues", Inf(kNoConfiguration), kNotWritten, kNotWritten, 360, 0, 0, 0},
        RegistryCase{"SVideo", Inf({{"MUX0", "SVideo"}}), kSVideo, kComposite, 360, 0, 0, 0},
        RegistryCase{"Composite", Inf({{"MUX0", std::nullopt}, {"MUX1", "Composite"}}),
                     kNotWritten, kComposite, 360, 0, 0, 0},
        RegistryCase{"BothInputs", Inf({{"MUX0", "svideo"}, {"MUX1", "COMPOSITE"}}), kSVideo,
                     kComposite, 360, 0, 0, 0},
        RegistryCase{"None", Inf({{"MUX0", "svideo"}, {"MUX1", "none"}}), kSVideo, kNotWritten,
                     360, 0, 0, 0},
        RegistryCase{"OtherConnector", Inf({{"MUX0", "tuner"}}), kNotWritten, kComposite, 360, 0,
                     0, 0},
        RegistryCase{"ThirdInputChangesNothing", Inf({{"MUX2", "svideo"}}), kComposite, kComposite,
                     360, 0, 0, 0},
        RegistryCase{"WidthZero", Inf({{"DefaultDecoderWidth", "0"}}), kComposite, kComposite, 360,
                     0, 0, 0},
        RegistryCase{"Width640", Inf({{"DefaultDecoderWidth", "640"}}), kComposite, kComposite,
                     640, 0, 0, 0},
        // 127 characters and a terminator fill the board's 256 bytes exactly,
        // one character more is more than it reads.
        RegistryCase{"Width640In256Bytes", WidthFilling(127), kComposite, kComposite, 640, 0, 0,
                     0},
        RegistryCase{"Width640In258Bytes", WidthFilling(128), kComposite, kComposite, 360, 0, 0,
                     0},
        // A number value is no text: its bytes convert to 0.
        RegistryCase{"WidthAsNumber", WidthAsNumber("640"), kComposite, kComposite, 360, 0, 0, 0},
        RegistryCase{"DataWidth16", Inf({{"DataWidth", "16"}}), kComposite, kComposite, 360, 1, 0,
                     0},
        RegistryCase{"DataWidth8", Inf({{"DataWidth", "8"}}), kComposite, kComposite, 360, 0, 0,
                     0},
        RegistryCase{"DataWidthOther", Inf({{"DataWidth", "32"}}), kComposite, kComposite, 360, 0,
                     0, 0},
        RegistryCase{"EmbeddedControlTrue", Inf({{"EmbeddedControl", "true"}}), kComposite,
                     kComposite, 360, 0, 1, 0},
        RegistryCase{"EmbeddedControlFalse", Inf({{"EmbeddedControl", "False"}}), kComposite,
                     kComposite, 360, 0, 0, 0},
        RegistryCase{"EmbeddedControlOther", Inf({{"EmbeddedControl", "yes"}}), kComposite,
                     kComposite, 360, 0, 0, 0},
        RegistryCase{"Polarity1", Inf({{"OutputEnablePolarity", "1"}}), kComposite, kComposite,
                     360, 0, 0, 1},
        RegistryCase{"PolarityOther", Inf({{"OutputEnablePolarity", "2"}}), kComposite,
                     kComposite, 360, 0, 0, 0}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return info.param.name; });

// Without pool for its objects the Device is still built, and reads no
// pin into a crossbar it does not have.
TEST(RegistryConfigWithoutPool, BuildsADeviceWithoutItsObjects)
{
    vextest::BoardFixture board(vextest::BoardSetup{vextest::BoardSetup::DecoderAt(0x8A),
                                                    Inf({{"MUX0", "svideo"}})});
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

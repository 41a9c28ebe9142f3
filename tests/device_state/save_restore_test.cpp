// The decoder settings the Device saves and restores, in their order, and
// the capture window it gives the scaler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/crossbar.h"
#include "decoder/decoder.h"
#include "platform/ksmedia.h"
#include "tests/device_state/configured_device.h"

namespace {

using devicetest::Bits;
using devicetest::ConfiguredDevice;
using devicetest::HorizontalActive;
using devicetest::MuxCode;
using vextest::RegisterAccess;

// S-Video on input 0, composite on input 1.
const std::string kBothInputs = devicetest::Inf({{"MUX0", "svideo"}});

// Output format (0x12) bits 2-3 and timing format (0x1B) bits 3-6.
const uint8_t kOutputFormatBits = 0x0C;
const uint8_t kTimingFormatBits = 0x78;

void SetBits(vexsim::board::DecoderChip& chip, uint8_t reg, uint8_t mask, bool on)
{
    chip.SetRegister(reg, on ? chip.Register(reg) | mask : chip.Register(reg) & ~mask);
}

std::vector<RegisterAccess> Writes(const std::vector<RegisterAccess>& accesses)
{
    std::vector<RegisterAccess> writes;
    for (const RegisterAccess& access : accesses)
        if (access.kind == RegisterAccess::Write)
            writes.push_back(access);
    return writes;
}

TEST(SaveRestore, RestoreWritesBackWhatTheSaveReadAndTheSameWindow)
{
    ConfiguredDevice board(kBothInputs);
    Device& device = board.Dev();
    Decoder* decoder = device.GetDecoder();
    MRect window = {0, 0, 320, 240};
    device.SetRect(window);
    decoder->SetBrightness(64);
    decoder->SetContrast(200);
    decoder->SetHue(10);
    decoder->SetSaturation(30);
    decoder->SetVideoInput(0, KS_PhysConn_Video_SVideo);
    // The restore always leaves interlace off; it is no saved setting.
    decoder->SetInterlaced(0);
    // Settings the save takes from the chip itself.
    SetBits(board.Chip(), 0x12, kOutputFormatBits, true);
    board.Chip().SetRegister(0x1B, (board.Chip().Register(0x1B) & ~0x60) | 0x18);

    device.SaveState();
    const std::vector<uint8_t> saved = board.Board().Registers();
    board.Board().TakeRegisterAccesses();
    device.RestoreState();

    const std::vector<RegisterAccess> writes = Writes(board.Board().TakeRegisterAccesses());
    ASSERT_FALSE(writes.empty());
    bool windowWritten = false;
    for (const RegisterAccess& write : writes) {
        EXPECT_EQ(write.value, saved[write.reg]) << write;
        windowWritten |= write.reg == 0x07;
    }
    EXPECT_TRUE(windowWritten);
    EXPECT_EQ(board.Board().Registers(), saved);
    EXPECT_EQ(HorizontalActive(board.Chip()), 320u);
    EXPECT_EQ(device.GetDecoderWidth(), 320);
    EXPECT_EQ(device.GetCrossBar()->OutputPins[0].RoutedInput, 0);
}

TEST(SaveRestore, FollowTheirOrder)
{
    ConfiguredDevice board(kBothInputs);
    Device& device = board.Dev();
    SetBits(board.Chip(), 0x12, kOutputFormatBits, true);
    SetBits(board.Chip(), 0x1B, kTimingFormatBits, true);
    board.Board().TakeRegisterAccesses();

    device.SaveState();
    // Input, code insertion, data width, then ACTFMT, CLKGATE, VBIEN,
    // VBIFMT; the picture values and the window need no bus.
    std::vector<uint8_t> read;
    for (const RegisterAccess& access : board.Board().TakeRegisterAccesses()) {
        EXPECT_EQ(access.kind, RegisterAccess::Read) << access;
        read.push_back(access.reg);
    }
    EXPECT_EQ(read, (std::vector<uint8_t>{0x01, 0x12, 0x12, 0x1B, 0x1B, 0x1B, 0x1B}));

    SetBits(board.Chip(), 0x12, kOutputFormatBits, false);
    SetBits(board.Chip(), 0x1B, kTimingFormatBits, false);
    const uint8_t outputFormat = board.Chip().Register(0x12);
    const uint8_t timingFormat = board.Chip().Register(0x1B);
    device.RestoreState();

    const std::vector<RegisterAccess> writes = Writes(board.Board().TakeRegisterAccesses());
    // Interlace off; hue, saturation (U low and high bit, V low and high
    // bit), contrast (low, high bit), brightness; the input with its
    // composite path; then the formats. The window follows.
    const std::vector<uint8_t> decoderPart = {0x13, 0x0F, 0x0D, 0x0B, 0x0E, 0x0B, 0x0C,
                                              0x0B, 0x0A, 0x01, 0x0B, 0x1A, 0x0B, 0x12,
                                              0x12, 0x1B, 0x1B, 0x1B, 0x1B};
    ASSERT_GT(writes.size(), decoderPart.size());
    std::vector<uint8_t> written;
    for (size_t i = 0; i < decoderPart.size(); ++i)
        written.push_back(writes[i].reg);
    EXPECT_EQ(written, decoderPart);
    EXPECT_EQ(writes[decoderPart.size()].reg, 0x07) << "the window comes last";

    // Code insertion before data width; CLKGATE before ACTFMT, then VBIEN
    // and VBIFMT.
    const size_t formats = 13;
    EXPECT_EQ(writes[formats + 0].value, outputFormat | 0x08);
    EXPECT_EQ(writes[formats + 1].value, outputFormat | 0x0C);
    EXPECT_EQ(writes[formats + 2].value, timingFormat | 0x20);
    EXPECT_EQ(writes[formats + 3].value, timingFormat | 0x60);
    EXPECT_EQ(writes[formats + 4].value, timingFormat | 0x70);
    EXPECT_EQ(writes[formats + 5].value, timingFormat | 0x78);
}

// A power-down before any stream opened: the scaler has no window yet, and
// the restore programs the default one.
TEST(SaveRestore, SaveBeforeAnyWindowKeepsTheDefaultWindow)
{
    ConfiguredDevice board(devicetest::Inf({{"DefaultDecoderWidth", "480"}}));
    board.Dev().SaveState();
    board.Dev().RestoreState();
    EXPECT_EQ(HorizontalActive(board.Chip()), 480u);
    EXPECT_EQ(board.Dev().GetDecoderWidth(), 480);
    EXPECT_EQ(board.Dev().GetDecoderHeight(), 240);
}

// The decoder may stand on no input (code 0) or on its third (code 1);
// the crossbar knows two, and the restore brings it back to input 1.
class SavedInputOutsideTheCrossbar : public ::testing::TestWithParam<unsigned> {};

TEST_P(SavedInputOutsideTheCrossbar, ComesBackOnInputOne)
{
    ConfiguredDevice board(kBothInputs);
    board.Chip().SetRegister(0x01, (board.Chip().Register(0x01) & ~0x60) | GetParam() << 5);
    board.Dev().SaveState();
    board.Dev().RestoreState();
    EXPECT_EQ(MuxCode(board.Chip()), 3u);
    EXPECT_EQ(Bits(board.Chip(), 0x0B, 6, 1), 0u) << "input 1 is composite";
    EXPECT_EQ(board.Dev().GetCrossBar()->OutputPins[0].RoutedInput, 1);
}

INSTANTIATE_TEST_SUITE_P(Device, SavedInputOutsideTheCrossbar, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "MuxCode" + std::to_string(info.param);
                         });

TEST(SetRect, ProgramsTheScalerAndReportsTheWindow)
{
    ConfiguredDevice board;
    MRect window = {0, 0, 640, 480};
    board.Dev().SetRect(window);
    EXPECT_EQ(HorizontalActive(board.Chip()), 640u);
    EXPECT_EQ(board.Dev().GetDecoderWidth(), 640);
    // The scaler programs one field, the window keeps the frame height.
    EXPECT_EQ(board.Dev().GetDecoderHeight(), 480);
}

}  // namespace

// The scaler as the board uses it, on a 525-line source: the window in,
// the cropping and scaling values the chip holds out.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "device/scaler.h"
#include "tests/scaler/chip_window.h"

namespace {

using scalertest::ChipWindow;
using scalertest::ReadChipWindow;

class ScalerWindows : public ::testing::Test {
protected:
    ScalerWindows() : scaler(board.Extension()) {}

    vextest::BoardFixture board;
    Scaler scaler;
};

struct WindowCase {
    const char *name;
    MRect window;  // both the analog and the digital window
    ChipWindow chip;
};

// hActive, hDelay, hScale, hFilter, vActive, vDelay, vScale, vFilter
const WindowCase kWindows[] = {
    {"default 360 x 240", {0, 0, 360, 240}, {360, 74, 4380, 0, 500, 26, 0, 0}},
    {"640 x 240", {0, 0, 640, 240}, {640, 130, 695, 0, 500, 26, 0, 0}},
    {"640 x 480 programs one field", {0, 0, 640, 480}, {640, 130, 695, 0, 500, 26, 0, 0}},
    {"320 x 240", {0, 0, 320, 240}, {320, 66, 5419, 0, 500, 26, 0, 1}},
    {"160 x 120", {0, 0, 160, 120}, {160, 34, 14766, 0, 500, 28, 0x1E00, 2}},
    {"176 x 96", {0, 0, 176, 96}, {176, 36, 13032, 0, 500, 30, 0x1D00, 3}},
    {"0 x 0 takes the least size", {0, 0, 0, 0}, {44, 12, 49508, 0, 500, 30, 0x1300, 3}},
    {"724 x 240", {0, 0, 724, 240}, {724, 148, 111, 0, 500, 26, 0, 0}},
    {"1920 x 1080 takes the greatest size", {0, 0, 1920, 1080},
     {724, 148, 111, 0, 500, 26, 0, 0}},
    {"reversed window takes the greatest size", {0, 0, -360, -240},
     {724, 148, 111, 0, 500, 26, 0, 0}},
    {"odd width 361 scales as 360", {0, 0, 361, 240}, {361, 74, 4380, 0, 500, 26, 0, 0}},
    // Padded to 105, which scales as 104.
    {"100 x 60 is padded", {0, 0, 100, 60}, {100, 22, 24671, 0, 500, 30, 0x1A00, 3}},
    // Padded to 81, which scales as 80.
    {"73 x 240 is padded", {0, 0, 73, 240}, {73, 18, 32607, 0, 500, 26, 0, 1}},
    {"offset (8, 10, 328, 250)", {8, 10, 328, 250}, {312, 74, 5419, 0, 500, 46, 0, 1}},
    // Bit 0 of the delay cleared; the filter judged on 360 before the crop.
    {"offset (11, 0, 371, 240)", {11, 0, 371, 240}, {349, 84, 4380, 0, 500, 26, 0, 0}},
    // The top offset in field lines rounds up: 240 / 96 = 2.5 becomes 3.
    {"offset (0, 1, 176, 97)", {0, 1, 176, 97}, {176, 36, 13032, 0, 500, 36, 0x1D00, 3}},
};

TEST_F(ScalerWindows, EachWindowLeavesItsValuesOnTheChipAndTheDecoderBitsAlone)
{
    for (const WindowCase &c : kWindows) {
        for (uint8_t background : scalertest::kBackgrounds) {
            SCOPED_TRACE(testing::Message() << c.name << " " << c.window << " over 0x"
                                            << std::hex << int(background));
            scalertest::FillScalerRegisters(board.Chip(), background);

            EXPECT_EQ(scaler.SetAnalogWin(c.window), Success);
            EXPECT_EQ(scaler.SetDigitalWin(c.window), Success);

            EXPECT_EQ(ReadChipWindow(board.Chip()), c.chip);
            for (const scalertest::DecoderBits &bits : scalertest::kDecoderBits)
                EXPECT_EQ(board.Chip().Register(bits.reg) & bits.mask, background & bits.mask)
                    << "register 0x" << std::hex << int(bits.reg);
            MRect digital;
            scaler.GetDigitalWin(digital);
            EXPECT_EQ(memcmp(&digital, &c.window, sizeof(MRect)), 0) << digital;
        }
    }
}

TEST_F(ScalerWindows, EveryScaleWritesAllEightValuesInStepOrder)
{
    // Active counts, vertical scale, vertical filter, vertical delay,
    // horizontal delay with the active count again, horizontal scale and
    // filter; a composite is its low register, then its high field.
    const std::vector<uint8_t> steps = {0x07, 0x03, 0x05, 0x03, 0x14, 0x13, 0x1B, 0x04,
                                        0x03, 0x06, 0x03, 0x07, 0x03, 0x09, 0x08, 0x10};
    const MRect window = {0, 0, 320, 240};
    scaler.SetAnalogWin(window);
    board.TakeRegisterAccesses();

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first" : "the same window again");
        EXPECT_EQ(scaler.SetDigitalWin(window), Success);
        EXPECT_EQ(board.TakeWrittenRegisters(), steps);
    }
}

TEST_F(ScalerWindows, ConstructionAndTheAnalogWindowTouchNoRegister)
{
    Scaler another(board.Extension());
    const MRect window = {0, 0, 640, 480};
    EXPECT_EQ(another.SetAnalogWin(window), Success);
    EXPECT_TRUE(board.TakeRegisterAccesses().empty());
}

struct SizeCheckCase {
    const char *name;
    MRect analog;
    MRect digital;
    ErrorCode result;
};

const SizeCheckCase kSizeChecks[] = {
    {"one pixel wider", {0, 0, 360, 240}, {0, 0, 361, 240}, Fail},
    {"one line taller", {0, 0, 360, 240}, {0, 0, 360, 241}, Fail},
    {"wider at an offset", {10, 10, 370, 250}, {0, 10, 361, 250}, Fail},
    {"the same size at another place", {10, 10, 370, 250}, {0, 0, 360, 240}, Success},
    {"smaller", {0, 0, 720, 480}, {0, 0, 176, 96}, Success},
};

TEST_F(ScalerWindows, DigitalWindowLargerThanTheAnalogWindowFailsAndWritesNothing)
{
    const MRect previous = {0, 0, 160, 120};
    for (const SizeCheckCase &c : kSizeChecks) {
        SCOPED_TRACE(testing::Message() << c.name << ": " << c.digital << " in " << c.analog);
        scaler.SetAnalogWin(previous);
        ASSERT_EQ(scaler.SetDigitalWin(previous), Success);
        board.TakeRegisterAccesses();

        scaler.SetAnalogWin(c.analog);
        EXPECT_EQ(scaler.SetDigitalWin(c.digital), c.result);

        MRect digital;
        scaler.GetDigitalWin(digital);
        const MRect &expected = c.result == Success ? c.digital : previous;
        EXPECT_EQ(memcmp(&digital, &expected, sizeof(MRect)), 0) << digital;
        EXPECT_EQ(board.TakeRegisterAccesses().empty(), c.result == Fail);
    }
}

// Stream requests and the capture thread read the window while an adapter
// request changes it; each member they see is one that was set.
TEST_F(ScalerWindows, DigitalWindowReadsWhileItChanges)
{
    const MRect windows[] = {{0, 0, 640, 480}, {0, 0, 320, 240}};
    scaler.SetAnalogWin(windows[0]);
    scaler.SetDigitalWin(windows[0]);

    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::thread reader([&] {
        while (!done.load()) {
            MRect r;
            scaler.GetDigitalWin(r);
            if (r.left != 0 || r.top != 0 || (r.right != 640 && r.right != 320) ||
                (r.bottom != 480 && r.bottom != 240))
                ++badReads;
        }
    });
    for (int change = 0; change < 20; ++change)
        scaler.SetDigitalWin(windows[change % 2]);
    done = true;
    reader.join();

    EXPECT_EQ(badReads.load(), 0);
}

}  // namespace

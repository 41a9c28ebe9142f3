// The scaler of a derived board that selects another video standard or
// keeps the vertical filter off: the timing record, scale table and
// filters each selector takes, and a width past the end of its table.
#include <gtest/gtest.h>

#include "device/scaler.h"
#include "tests/scaler/chip_window.h"
#include "tests/scaler/configured_scaler.h"

namespace {

using scalertest::ChipWindow;
using scalertest::ReadChipWindow;

struct StandardCase {
    const char *name;
    LONG format;
    bool verticalFilter;
    MRect window;  // both the analog and the digital window
    ChipWindow chip;
};

// hActive, hDelay, hScale, hFilter, vActive, vDelay, vScale, vFilter
const StandardCase kStandards[] = {
    {"625 lines, 360 x 240", 0, true, {0, 0, 360, 240}, {360, 76, 6058, 0, 568, 38, 0x1FA3, 1}},
    {"625 lines, 160 x 142", 0, true, {0, 0, 160, 142},
     {160, 34, 17872, 0, 568, 40, 0x1E00, 2}},
    {"625 lines, 768 x 284", 0, true, {0, 0, 768, 284}, {768, 160, 733, 0, 568, 38, 0, 0}},
    {"selector 3 is 625 lines, 320 x 240", 3, true, {0, 0, 320, 240},
     {320, 68, 7248, 0, 568, 38, 0x1FA3, 1}},
    {"selector 6, 0 x 0 is padded to 58", 6, true, {0, 0, 0, 0},
     {48, 14, 50253, 3, 568, 42, 0x1239, 3}},
    // A seventh of a 914-pixel line is 130: the narrow filter below it.
    {"selector 6, 126 wide is padded to 129", 6, true, {0, 0, 126, 284},
     {126, 28, aHScalePAL[(129 - 48) / 2], 3, 568, 38, 0, 1}},
    {"selector 6, 127 wide is padded to 130", 6, true, {0, 0, 127, 284},
     {127, 28, aHScalePAL[(130 - 48) / 2], 2, 568, 38, 0, 1}},
    {"selector 6, 640 x 284", 6, true, {0, 0, 640, 284}, {640, 134, 1698, 2, 568, 38, 0, 0}},
    {"selector 4 takes the 525-line table, 360 x 240", 4, true, {0, 0, 360, 240},
     {360, 76, 4380, 0, 568, 38, 0x1FA3, 1}},
    {"selector 4, 0 x 0 is padded to 58", 4, true, {0, 0, 0, 0},
     {48, 14, 45248, 0, 568, 42, 0x1239, 3}},
    // 768 lies past the table's last width, 754: its last entry serves.
    {"selector 4, 768 wide", 4, true, {0, 0, 768, 284}, {768, 160, 0, 0, 568, 38, 0, 0}},
    {"vertical filter off, 0 x 0", 1, false, {0, 0, 0, 0},
     {44, 12, 49508, 0, 500, 26, 0x1300, 0}},
    {"vertical filter off, 160 x 120", 1, false, {0, 0, 160, 120},
     {160, 34, 14766, 0, 500, 26, 0x1E00, 0}},
};

TEST(ScalerStandards, EachSelectorLeavesItsValuesOnTheChip)
{
    vextest::BoardFixture board;
    for (const StandardCase &c : kStandards) {
        for (uint8_t background : scalertest::kBackgrounds) {
            SCOPED_TRACE(testing::Message() << c.name << " over 0x" << std::hex
                                            << int(background));
            scalertest::FillScalerRegisters(board.Chip(), background);
            scalertest::ConfiguredScalerPtr scaler =
                scalertest::NewConfiguredScaler(board.Extension(), c.format, c.verticalFilter);
            ASSERT_TRUE(scaler);

            scaler->SetAnalogWin(c.window);
            EXPECT_EQ(scaler->SetDigitalWin(c.window), Success);

            EXPECT_EQ(ReadChipWindow(board.Chip()), c.chip);
            for (const scalertest::DecoderBits &bits : scalertest::kDecoderBits)
                EXPECT_EQ(board.Chip().Register(bits.reg) & bits.mask, background & bits.mask)
                    << "register 0x" << std::hex << int(bits.reg);
        }
    }
}

}  // namespace

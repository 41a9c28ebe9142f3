/*
 * Reads the scaler's registers back from the chip and joins their split fields into one
 * ChipWindow, which tests can compare and print. FillScalerRegisters writes one value to the same
 * registers beforehand, so bits that are left alone afterwards keep a known state.
 */
#include "tests/scaler/chip_window.h"

std::ostream& operator<<(std::ostream& out, const MRect& r)
{
    return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace scalertest {

bool ChipWindow::operator==(const ChipWindow& o) const
{
    return hActive == o.hActive && hDelay == o.hDelay && hScale == o.hScale &&
           hFilter == o.hFilter && vActive == o.vActive && vDelay == o.vDelay &&
           vScale == o.vScale && vFilter == o.vFilter;
}

std::ostream& operator<<(std::ostream& out, const ChipWindow& w)
{
    // vScale is printed in hex; std::dec puts the stream back before vFilter and later output.
    return out << "{hActive " << w.hActive << ", hDelay " << w.hDelay << ", hScale "
               << w.hScale << ", hFilter " << w.hFilter << ", vActive " << w.vActive
               << ", vDelay " << w.vDelay << ", vScale 0x" << std::hex << w.vScale << std::dec
               << ", vFilter " << w.vFilter << "}";
}

ChipWindow ReadChipWindow(vexsim::board::DecoderChip& chip)
{
    auto reg = [&chip](uint8_t index) { return unsigned(chip.Register(index)); };
    // Holds bits 8 and 9 of four values: 0x11 here with 0xF4 in register 0x05 gives vActive 0x1F4,
    // or 500.
    unsigned high = reg(0x03);
    ChipWindow window;
    window.vDelay = reg(0x04) | ((high >> 6) & 3) << 8;
    window.vActive = reg(0x05) | ((high >> 4) & 3) << 8;
    window.hDelay = reg(0x06) | ((high >> 2) & 3) << 8;
    window.hActive = reg(0x07) | (high & 3) << 8;
    window.hScale = reg(0x08) << 8 | reg(0x09);
    window.hFilter = (reg(0x10) >> 3) & 3;
    window.vScale = reg(0x14) | (reg(0x13) & 0x1F) << 8;
    window.vFilter = reg(0x1B) & 3;
    return window;
}

void FillScalerRegisters(vexsim::board::DecoderChip& chip, uint8_t background)
{
    for (uint8_t reg : kScalerRegisters)
        chip.SetRegister(reg, background);
}

}  // namespace scalertest

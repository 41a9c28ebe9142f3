// SetAMode sends one 16-bit word to the serial device behind the graphics
// chip's extended registers; SetVMode has nothing to do on this board.
// An extended register is reached by its index at port 0x3D6 and then its
// value at port 0x3D7. The accesses run back to back, unguarded against
// any other user of the two ports.
#include "platform/ports.h"
#include "vmi/vexmove.h"

namespace {

const unsigned short kExtendedIndexPort = 0x3D6;
const unsigned short kExtendedDataPort = 0x3D7;

// Register 0x63: bit 0 is the serial data, bit 1 the clock, which idles high
// and drops once per bit. A low pulse on bit 1 of register 0x64 ends a word.
const BYTE kSerialRegister = 0x63;
const BYTE kSerialLatchRegister = 0x64;
const BYTE kSerialData = 0x01;
const BYTE kSerialClock = 0x02;
// Registers 0x1A (bit 1) and 0x1C set the chip up to drive the device.
const BYTE kSerialSetupRegister = 0x1A;
const BYTE kSerialSetupEnable = 0x02;
const BYTE kSerialTimingRegister = 0x1C;
const BYTE kSerialTiming = 0xD8;

void WriteExtended(BYTE bIndex, BYTE bValue) {
    _outp(kExtendedIndexPort, bIndex);
    _outp(kExtendedDataPort, bValue);
}

// Most significant bit first; the device takes each bit while the clock is low.
void ShiftOutWord(USHORT wWord) {
    WriteExtended(kSerialRegister, kSerialClock | kSerialData);
    WriteExtended(kSerialTimingRegister, kSerialTiming);
    WriteExtended(kSerialRegister, kSerialClock);
    for (int nBit = 15; nBit >= 0; --nBit) {
        BYTE bData = (wWord >> nBit) & kSerialData;
        _outp(kExtendedIndexPort, kSerialRegister);
        _outp(kExtendedDataPort, kSerialClock | bData);
        _outp(kExtendedDataPort, bData);
        _outp(kExtendedDataPort, kSerialClock | bData);
    }
}

}  // namespace

int SetAMode(int nFirst, int nSecond) {
    WriteExtended(kSerialLatchRegister, 0x20 | kSerialClock);
    _outp(kExtendedIndexPort, kSerialSetupRegister);
    int nSetup = _inp(kExtendedDataPort);
    _outp(kExtendedDataPort, nSetup | kSerialSetupEnable);

    // The low 7 bits of the first argument land in bits 15-9; the second is
    // OR-ed in from bit 0 and may overlap them.
    USHORT wWord = (USHORT)(((UINT)nFirst << 9) | (UINT)nSecond);
    ShiftOutWord(wWord);

    _outp(kExtendedIndexPort, kSerialLatchRegister);
    _outp(kExtendedDataPort, 0x20);
    _outp(kExtendedDataPort, 0x20 | kSerialClock);
    return 1;
}

int SetVMode(int nFirst, int nSecond) {
    (void)nFirst;
    (void)nSecond;
    return 0;
}

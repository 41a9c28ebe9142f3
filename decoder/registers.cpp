/*
 * Makes chip registers and bit fields usable like plain variables: reading one fetches from the
 * chip and assigning one writes to it. A field works through its owning register and a composite
 * through two parts, so their accesses end in the I2C packets built by RegisterB. Failure travels
 * back as REGISTER_ACCESS_FAILED. Write-only objects answer from Shadow, the value last assigned.
 */
#include "decoder/registers.h"

#include "adapter/device_extension.h"

ULONG RegBase::dwBaseAddress_ = 0;

namespace {

// Low n bits set; all of them from 32 bits on.
ULONG LowMask(ULONG width)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test here and in both
    // shift helpers.
    return width >= 32 ? 0xFFFFFFFF : (1u << width) - 1;
}

ULONG ShiftLeft(ULONG value, ULONG bits)
{
    return bits >= 32 ? 0 : value << bits;
}

ULONG ShiftRight(ULONG value, ULONG bits)
{
    return bits >= 32 ? 0 : value >> bits;
}

}  // namespace

Register::operator ULONG()
{
    return REGISTER_ACCESS_FAILED;
}

ULONG Register::operator=(ULONG value)
{
    (void)value;
    return REGISTER_ACCESS_FAILED;
}

RegisterB::operator ULONG()
{
    if (Type == WriteOnly)
        return Shadow;
    return ReadReg((UCHAR)(Address + dwBaseAddress_));
}

ULONG RegisterB::operator=(ULONG value)
{
    if (Type == ReadOnly)
        return REGISTER_ACCESS_FAILED;
    // Stored before the write, so Shadow holds the new value even when the transaction fails.
    Shadow = value;
    return WriteReg((UCHAR)(Address + dwBaseAddress_), (UCHAR)value);
}

// Sends the sub-address, then reads one byte. A register holding 0xFF returns 0x000000FF, which
// stays distinct from the all-ones failure value.
ULONG RegisterB::ReadReg(UCHAR subAddress)
{
    CI2CScript *script = Extension->I2cScript;
    UCHAR out = subAddress;
    UCHAR in = 0;
    I2CPacket packet;
    RtlZeroMemory(&packet, sizeof(packet));
    packet.ChipAddress = (UCHAR)Extension->I2cAddress;
    packet.WriteCount = 1;
    packet.WriteBuffer = &out;
    packet.ReadCount = 1;
    packet.ReadBuffer = &in;
    packet.Flags = I2COPERATION_READ;

    if (!script->LockI2CProviderEx())
        return REGISTER_ACCESS_FAILED;
    BOOL executed = script->ExecuteI2CPacket(&packet);
    // Released before the result is examined, so a failed packet does not keep the provider
    // locked.
    script->ReleaseI2CProvider();
    return executed && packet.Result == I2C_RESULT_OK ? in : REGISTER_ACCESS_FAILED;
}

ULONG RegisterB::WriteReg(UCHAR subAddress, UCHAR value)
{
    CI2CScript *script = Extension->I2cScript;
    UCHAR out[2] = {subAddress, value};
    I2CPacket packet;
    RtlZeroMemory(&packet, sizeof(packet));
    packet.ChipAddress = (UCHAR)Extension->I2cAddress;
    packet.WriteCount = 2;
    packet.WriteBuffer = out;
    packet.Flags = I2COPERATION_WRITE;

    if (!script->LockI2CProviderEx())
        return REGISTER_ACCESS_FAILED;
    BOOL executed = script->ExecuteI2CPacket(&packet);
    script->ReleaseI2CProvider();
    return executed && packet.Result == I2C_RESULT_OK ? value : REGISTER_ACCESS_FAILED;
}

RegField::operator ULONG()
{
    if (Type == WriteOnly)
        return Shadow;
    return ShiftRight(Owner, StartBit) & LowMask(Width);
}

ULONG RegField::operator=(ULONG value)
{
    if (Type == ReadOnly)
        return REGISTER_ACCESS_FAILED;
    Shadow = value;
    // With StartBit 5 and Width 2, place is 0x60. Writing 2 over 0xFF keeps 0x9F and sends 0xDF;
    // value bits beyond the width are dropped.
    ULONG place = ShiftLeft(LowMask(Width), StartBit);
    ULONG current = Owner;  // read even when the other bits are cleared
    // A read that failed gives all ones; writing them back would corrupt the
    // register's other fields, so the field is left as the chip holds it.
    if (current == REGISTER_ACCESS_FAILED)
        return REGISTER_ACCESS_FAILED;
    ULONG keep = Type == FieldOnly ? 0 : current & ~place;
    if ((Owner = (ShiftLeft(value, StartBit) & place) | keep) == REGISTER_ACCESS_FAILED)
        return REGISTER_ACCESS_FAILED;
    return value;
}

CompositeReg::operator ULONG()
{
    if (Type == WriteOnly)
        return Shadow;
    ULONG low = Low;
    ULONG high = High;
    return low | ShiftLeft(high, LowWidth);
}

ULONG CompositeReg::operator=(ULONG value)
{
    if (Type == ReadOnly)
        return REGISTER_ACCESS_FAILED;
    Shadow = value;
    // With LowWidth 8, 0x1FE splits into low 0xFE and high 1. The low part is written first, and
    // the high part is still written if that fails.
    ULONG low = (Low = value & LowMask(LowWidth));
    ULONG high = (High = ShiftRight(value, LowWidth));
    if (low == REGISTER_ACCESS_FAILED || high == REGISTER_ACCESS_FAILED)
        return REGISTER_ACCESS_FAILED;
    return value;
}

// Chip registers as objects: reading an object reads the chip, assigning to
// it writes the chip. Every access is one I2C transaction; a field write is
// a read of its register followed by a write of the whole byte.
#ifndef VEXCAP_DECODER_REGISTERS_H
#define VEXCAP_DECODER_REGISTERS_H

#include "platform/kernel.h"

struct _HW_DEVICE_EXTENSION;

// What a refused or failed access returns.
#define REGISTER_ACCESS_FAILED 0xFFFFFFFF

enum RegisterType {
    ReadWrite = 0,
    ReadOnly = 1,   // writes are refused
    WriteOnly = 2,  // reads return the last value written
    FieldOnly = 3,  // a field write clears the register's other bits
};

class RegBase {
public:
    explicit RegBase(RegisterType type) : Type(type), Shadow(0) {}
    virtual operator ULONG() = 0;
    virtual ULONG operator=(ULONG value) = 0;
    virtual ~RegBase() {}

    // Added to every chip register address; always 0.
    static ULONG dwBaseAddress_;

protected:
    RegisterType Type;
    ULONG Shadow;  // the last value assigned
};

// A register with no bus behind it.
class Register : public RegBase {
public:
    Register(ULONG address, RegisterType type) : RegBase(type), Address(address) {}
    operator ULONG() override;
    ULONG operator=(ULONG value) override;

protected:
    ULONG Address;  // sub-address on the chip
};

// A byte register of the decoder, reached through the adapter's I2C script.
class RegisterB : public Register {
public:
    RegisterB(ULONG address, RegisterType type, struct _HW_DEVICE_EXTENSION *pHwDevExt)
        : Register(address, type), Extension(pHwDevExt) {}
    operator ULONG() override;
    ULONG operator=(ULONG value) override;

private:
    ULONG ReadReg(UCHAR subAddress);
    ULONG WriteReg(UCHAR subAddress, UCHAR value);

    struct _HW_DEVICE_EXTENSION *Extension;
};

// Width bits of a register, starting at StartBit.
class RegField : public RegBase {
public:
    RegField(Register &owner, UCHAR startBit, UCHAR width, RegisterType type)
        : RegBase(type), Owner(owner), StartBit(startBit), Width(width) {}
    operator ULONG() override;
    ULONG operator=(ULONG value) override;

private:
    Register &Owner;
    UCHAR StartBit;
    UCHAR Width;
};

// A value whose low LowWidth bits are a register and whose high bits are a
// field of another register.
class CompositeReg : public RegBase {
public:
    CompositeReg(Register &low, UCHAR lowWidth, RegField &high, RegisterType type)
        : RegBase(type), Low(low), High(high), LowWidth(lowWidth) {}
    operator ULONG() override;
    ULONG operator=(ULONG value) override;

private:
    Register &Low;
    RegField &High;
    UCHAR LowWidth;
};

// The range of a picture control.
class CRegInfo {
public:
    CRegInfo(LONG min, LONG max, LONG def) : Min(min), Max(max), Default(def) {}
    LONG Min;
    LONG Max;
    LONG Default;
};

#endif

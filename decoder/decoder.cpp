// The decoder's register map, its construction and the operations that read
// or write one register or field.
#include "decoder/decoder.h"

namespace {

// What the chip is given at construction.
const ULONG kFixedReg11Value = 0x4F;
const ULONG kFixedReg1EValue = 0x7F;

// Until the first restore sets them: the callers' default picture value,
// and the output-enable polarity of a board whose registry names none.
const USHORT kInitialPictureValue = 128;
// With zero, the output-enable bit is active low: SetOutputEnabled(1) writes 0 to it.
const LONG kInitialOutputEnablePolarity = 0;

// The highest code of a 2-bit field.
const int kTwoBitMax = 3;

// For bits that are on when set. Any nonzero argument counts as on, -1 and 2 included.
ULONG OneIfNonzero(int value)
{
    return value != 0 ? 1 : 0;
}

// For bits that are on when clear: any nonzero argument writes 0. ReadsZero is the matching test.
ULONG OneIfZero(int value)
{
    return value == 0 ? 1 : 0;
}

// Stricter than OneIfNonzero: only the value 1 turns the bit on, so 2 or -1 writes 0, which is
// off.
ULONG OneIfExactlyOne(int value)
{
    return value == 1 ? 1 : 0;
}

// The strict form for bits that are on when clear: 1 writes 0, and any other argument, 2 or -1
// included, writes 1 and so turns the function off.
ULONG ZeroIfExactlyOne(int value)
{
    return value == 1 ? 0 : 1;
}

// The field comes by reference because its value is obtained by converting it to ULONG, here at
// the time of the call.
int ReadsOne(RegBase &field)
{
    return (ULONG)field == 1 ? TRUE : FALSE;
}

// Reports TRUE for a clear bit, for the functions whose bit is on when 0 and for status bits whose
// clear state is the one asked about.
int ReadsZero(RegBase &field)
{
    return (ULONG)field == 0 ? TRUE : FALSE;
}

// A 2-bit field takes codes 0 to 3 only; anything else never reaches the bus.
ErrorCode SetTwoBitField(RegField &field, int code)
{
    // The test runs on the signed value, before the conversion to ULONG, so -1 is refused instead
    // of turning into a huge code. On Fail the field keeps what it held.
    if (code < 0 || code > kTwoBitMax)
        return Fail;
    field = (ULONG)code;
    return Success;
}

}  // namespace

// Expands to three constructor arguments, not one expression, so it cannot be wrapped in
// parentheses. It names pHwDevExt directly and therefore works only where that parameter is in
// scope, which is why both macros are undefined after the constructor.
#define DECODER_REG(address) (address), ReadWrite, pHwDevExt
// The start bit is the lowest bit of the field: start 5 with width 2 covers bits 5 and 6, leaving
// bit 7 of register 0x01 to its own field.
#define DECODER_FIELD(reg, startBit, width) (reg), (startBit), (width), ReadWrite

// C++ builds the members in the order the class declares them, whatever the order of this list, so
// both should stay the same, with each register ahead of the fields that take it as an argument.
// The body already writes registers, so pHwDevExt must be ready for register access before a
// Decoder is constructed.
Decoder::Decoder(struct _HW_DEVICE_EXTENSION *pHwDevExt)
    : deviceStatusReg(DECODER_REG(0x00)),
      videoPresentField(DECODER_FIELD(deviceStatusReg, 7, 1)),
      hLockField(DECODER_FIELD(deviceStatusReg, 6, 1)),
      evenFieldField(DECODER_FIELD(deviceStatusReg, 5, 1)),
      lineCountField(DECODER_FIELD(deviceStatusReg, 4, 1)),
      crystalStatusField(DECODER_FIELD(deviceStatusReg, 3, 1)),
      statusBit2Field(DECODER_FIELD(deviceStatusReg, 2, 1)),
      lumaOverflowField(DECODER_FIELD(deviceStatusReg, 1, 1)),
      chromaOverflowField(DECODER_FIELD(deviceStatusReg, 0, 1)),
      inputFormatReg(DECODER_REG(0x01)),
      inputFormatBit7Field(DECODER_FIELD(inputFormatReg, 7, 1)),
      muxSelectField(DECODER_FIELD(inputFormatReg, 5, 2)),
      crystalSelectField(DECODER_FIELD(inputFormatReg, 3, 2)),
      videoFormatField(DECODER_FIELD(inputFormatReg, 0, 3)),
      rateReg(DECODER_REG(0x02)),
      rateByFramesField(DECODER_FIELD(rateReg, 7, 1)),
      rateFieldSelectField(DECODER_FIELD(rateReg, 6, 1)),
      rateDropCountField(DECODER_FIELD(rateReg, 0, 6)),
      brightnessReg(DECODER_REG(0x0A)),
      controlReg(DECODER_REG(0x0B)),
      lumaNotchField(DECODER_FIELD(controlReg, 7, 1)),
      compositeField(DECODER_FIELD(controlReg, 6, 1)),
      lumaDecimationField(DECODER_FIELD(controlReg, 5, 1)),
      cbFirstField(DECODER_FIELD(controlReg, 4, 1)),
      controlBit3Field(DECODER_FIELD(controlReg, 3, 1)),
      contrastMsbField(DECODER_FIELD(controlReg, 2, 1)),
      saturationUMsbField(DECODER_FIELD(controlReg, 1, 1)),
      saturationVMsbField(DECODER_FIELD(controlReg, 0, 1)),
      contrastLowReg(DECODER_REG(0x0C)),
      saturationULowReg(DECODER_REG(0x0D)),
      saturationVLowReg(DECODER_REG(0x0E)),
      hueReg(DECODER_REG(0x0F)),
      chromaFilterReg(DECODER_REG(0x10)),
      chromaAgcField(DECODER_FIELD(chromaFilterReg, 6, 1)),
      lowColorRemovalField(DECODER_FIELD(chromaFilterReg, 5, 1)),
      horizontalFilterField(DECODER_FIELD(chromaFilterReg, 3, 2)),
      fixedReg11(DECODER_REG(0x11)),
      outputFormatReg(DECODER_REG(0x12)),
      fullOutputRangeField(DECODER_FIELD(outputFormatReg, 7, 1)),
      lumaCoringField(DECODER_FIELD(outputFormatReg, 5, 2)),
      vbiFrameModeField(DECODER_FIELD(outputFormatReg, 4, 1)),
      codeInsertionField(DECODER_FIELD(outputFormatReg, 3, 1)),
      dataStream16Field(DECODER_FIELD(outputFormatReg, 2, 1)),
      oesField(DECODER_FIELD(outputFormatReg, 0, 2)),
      combControlReg(DECODER_REG(0x13)),
      combControlBit7Field(DECODER_FIELD(combControlReg, 7, 1)),
      chromaCombField(DECODER_FIELD(combControlReg, 6, 1)),
      interlacedField(DECODER_FIELD(combControlReg, 5, 1)),
      inertialDampenerReg(DECODER_REG(0x15)),
      outputControlReg(DECODER_REG(0x16)),
      outputEnableField(DECODER_FIELD(outputControlReg, 7, 1)),
      outputControlBit6Field(DECODER_FIELD(outputControlReg, 6, 1)),
      outputControlBit5Field(DECODER_FIELD(outputControlReg, 5, 1)),
      outputControlBit4Field(DECODER_FIELD(outputControlReg, 4, 1)),
      highOddField(DECODER_FIELD(outputControlReg, 3, 1)),
      outputControlBit2Field(DECODER_FIELD(outputControlReg, 2, 1)),
      outputControlBit1Field(DECODER_FIELD(outputControlReg, 1, 1)),
      outputControlBit0Field(DECODER_FIELD(outputControlReg, 0, 1)),
      agcDelayReg(DECODER_REG(0x18)),
      burstDelayReg(DECODER_REG(0x19)),
      adcControlReg(DECODER_REG(0x1A)),
      analogThresholdLowField(DECODER_FIELD(adcControlReg, 5, 1)),
      agcFunctionField(DECODER_FIELD(adcControlReg, 4, 1)),
      powerDownField(DECODER_FIELD(adcControlReg, 3, 1)),
      lumaAdcField(DECODER_FIELD(adcControlReg, 2, 1)),
      chromaAdcField(DECODER_FIELD(adcControlReg, 1, 1)),
      adaptiveAgcField(DECODER_FIELD(adcControlReg, 0, 1)),
      timingFormatReg(DECODER_REG(0x1B)),
      hsfmtField(DECODER_FIELD(timingFormatReg, 7, 1)),
      actfmtField(DECODER_FIELD(timingFormatReg, 6, 1)),
      clkgateField(DECODER_FIELD(timingFormatReg, 5, 1)),
      vbienField(DECODER_FIELD(timingFormatReg, 4, 1)),
      vbifmtField(DECODER_FIELD(timingFormatReg, 3, 1)),
      fixedReg1E(DECODER_REG(0x1E)),
      softwareResetReg(DECODER_REG(0x1F)),
      extReg94(DECODER_REG(0x94)),
      extReg94Bit7Field(DECODER_FIELD(extReg94, 7, 1)),
      extReg94Bit6Field(DECODER_FIELD(extReg94, 6, 1)),
      extReg94Bit5Field(DECODER_FIELD(extReg94, 5, 1)),
      extReg94Bit4Field(DECODER_FIELD(extReg94, 4, 1)),
      extReg94Bit3Field(DECODER_FIELD(extReg94, 3, 1)),
      extReg94Bit2Field(DECODER_FIELD(extReg94, 2, 1)),
      extReg94Bit1Field(DECODER_FIELD(extReg94, 1, 1)),
      extReg94Bit0Field(DECODER_FIELD(extReg94, 0, 1)),
      extReg99(DECODER_REG(0x99)),
      extReg99Bit6Field(DECODER_FIELD(extReg99, 6, 1)),
      extReg99Bit5Field(DECODER_FIELD(extReg99, 5, 1)),
      extReg99Bits34Field(DECODER_FIELD(extReg99, 3, 2)),
      extReg9C(DECODER_REG(0x9C)),
      extReg9CBit7Field(DECODER_FIELD(extReg9C, 7, 1)),
      extReg9CBit6Field(DECODER_FIELD(extReg9C, 6, 1)),
      extReg9CBit5Field(DECODER_FIELD(extReg9C, 5, 1)),
      extRegA4(DECODER_REG(0xA4)),
      extRegA4Bit7Field(DECODER_FIELD(extRegA4, 7, 1)),
      hueRange(-90, 90, 0),
      saturationRange(0, 511, 254),
      saturationRangeFormat6(0, 511, 135),
      contrastRange(0, 236, 100),
      brightnessRange(-50, 50, 0),
      userRange(0, 255, 128),
      savedSaturation(kInitialPictureValue),
      savedContrast(kInitialPictureValue),
      savedHue(kInitialPictureValue),
      savedBrightness(kInitialPictureValue),
      outputEnablePolarity(kInitialOutputEnablePolarity)
{
    // Reset twice, then the fixed settings the board runs with.
    SoftwareReset();
    SoftwareReset();
    // These writes must stay after the resets, because a reset would put the registers back to
    // their reset values and undo them.
    fixedReg11 = kFixedReg11Value;
    fixedReg1E = kFixedReg1EValue;
    inputFormatBit7Field = 0;
    hsfmtField = 0;
    SetLowColorAutoRemoval(FALSE);
    SetAdaptiveAGC(FALSE);
}

#undef DECODER_REG
#undef DECODER_FIELD

// The value is compared with a one-bit field, so it should be 0 or 1. Storing it does not touch
// the chip: an output bit written earlier keeps its level, and IsOutputEnabled then judges that
// level by the new polarity. Call SetOutputEnabled afterwards to bring the bit into line. The
// NoFence access is a single undivided store, but it puts no order on other memory accesses.
void Decoder::SetOutputEnablePolarity(int polarity)
{
    WriteLongNoFence(&outputEnablePolarity, polarity);
}

// The status byte as the chip held it; the chip's copy is cleared after.
UCHAR Decoder::GetDeviceStatusReg()
{
    // The value has to be taken before the write below clears it. That write covers the whole
    // byte, including the luma and chroma overflow flags in bits 1 and 0, so a caller that needs
    // those flags must take them from the returned byte rather than ask IsLumaOverflow or
    // IsChromaOverflow afterwards.
    ULONG status = deviceStatusReg;
    deviceStatusReg = 0;
    return (UCHAR)status;
}

// Each of these queries reads its own field separately, so several calls in a row do not make one
// snapshot of the chip. GetDeviceStatusReg takes all the bits in one read, at the price of
// clearing them.
int Decoder::IsVideoPresent() { return ReadsOne(videoPresentField); }
int Decoder::IsDeviceInHLock() { return ReadsOne(hLockField); }
int Decoder::IsEvenField() { return ReadsOne(evenFieldField); }
// The sense is inverted: a clear bit 4 means 525 lines, and a set bit gives FALSE.
int Decoder::Is525LinesVideo() { return ReadsZero(lineCountField); }
int Decoder::IsCrystal0Selected() { return ReadsZero(crystalStatusField); }
int Decoder::IsLumaOverflow() { return ReadsOne(lumaOverflowField); }
// Clears the luma flag through its own field, whereas GetDeviceStatusReg writes zero over the
// whole status byte.
void Decoder::ResetLumaOverflow() { lumaOverflowField = 0; }
int Decoder::IsChromaOverflow() { return ReadsOne(chromaOverflowField); }
void Decoder::ResetChromaOverflow() { chromaOverflowField = 0; }

// Returns the raw 2-bit code, 0 to 3, from the input format register. IsCrystal0Selected looks
// instead at bit 3 of the status register.
int Decoder::GetCrystal() { return (int)(ULONG)crystalSelectField; }

// These four getters return the saved picture values without reading the chip. Each is 128 after
// construction, and SoftwareReset does not change them, so they can differ from what the registers
// hold after a reset.
int Decoder::GetBrightness() { return savedBrightness; }
int Decoder::GetContrast() { return savedContrast; }
int Decoder::GetSaturation() { return savedSaturation; }
int Decoder::GetHue() { return savedHue; }

// The bit is on when clear: enabling writes 0, and IsLumaNotchFilter reads it back in the same
// inverted sense.
void Decoder::SetLumaNotchFilter(int enable) { lumaNotchField = OneIfZero(enable); }
int Decoder::IsLumaNotchFilter() { return ReadsZero(lumaNotchField); }
int Decoder::IsCompositeVideo() { return ReadsZero(compositeField); }
// Only 1 enables decimation here. An argument of 2 writes 1 to the bit, and IsLumaDecimation then
// returns FALSE, while SetLumaNotchFilter would take the same 2 as on.
void Decoder::SetLumaDecimation(int enable) { lumaDecimationField = ZeroIfExactlyOne(enable); }
int Decoder::IsLumaDecimation() { return ReadsZero(lumaDecimationField); }
void Decoder::SetCbFirst(int enable) { cbFirstField = OneIfZero(enable); }
int Decoder::IsCbFirst() { return ReadsZero(cbFirstField); }

void Decoder::SetChromaAGC(int enable) { chromaAgcField = OneIfNonzero(enable); }
int Decoder::IsChromaAGC() { return ReadsOne(chromaAgcField); }
void Decoder::SetLowColorAutoRemoval(int enable) { lowColorRemovalField = OneIfNonzero(enable); }
int Decoder::IsLowColorAutoRemoval() { return ReadsOne(lowColorRemovalField); }
// The enum is passed on as a plain int, so a value cast from outside 0 to 3 comes back as Fail
// with the filter unchanged.
ErrorCode Decoder::SetHorizontalFilter(HorizFilter filter)
{
    return SetTwoBitField(horizontalFilterField, filter);
}
int Decoder::GetHorizontalFilter() { return (int)(ULONG)horizontalFilterField; }

void Decoder::SetFullOutputRange(int enable) { fullOutputRangeField = OneIfNonzero(enable); }
int Decoder::IsFullOutputRange() { return ReadsOne(fullOutputRangeField); }
ErrorCode Decoder::SetLumaCoring(CoringLevel level)
{
    return SetTwoBitField(lumaCoringField, level);
}
int Decoder::GetLumaCoring() { return (int)(ULONG)lumaCoringField; }
void Decoder::SetVBIFrameMode(int enable) { vbiFrameModeField = OneIfNonzero(enable); }
int Decoder::IsVBIFrameMode() { return ReadsOne(vbiFrameModeField); }
// Only 1 turns this on, as with Set16BitDataStream below; the other on/off setters of this
// register, SetFullOutputRange and SetVBIFrameMode, accept any nonzero value.
void Decoder::SetCodeInsertionEnabled(int enable) { codeInsertionField = OneIfExactlyOne(enable); }
int Decoder::IsCodeInsertionEnabled() { return ReadsOne(codeInsertionField); }
void Decoder::Set16BitDataStream(int enable) { dataStream16Field = OneIfExactlyOne(enable); }
int Decoder::Is16BitDataStream() { return ReadsOne(dataStream16Field); }
// Shares the range check of SetHorizontalFilter and SetLumaCoring, so the result has to be looked
// at to know whether the state was written.
ErrorCode Decoder::SetOES(ThreeState state) { return SetTwoBitField(oesField, state); }
int Decoder::GetOES() { return (int)(ULONG)oesField; }

void Decoder::SetChromaComb(int enable) { chromaCombField = OneIfNonzero(enable); }
int Decoder::IsChromaComb() { return ReadsOne(chromaCombField); }
void Decoder::SetInterlaced(int enable) { interlacedField = OneIfNonzero(enable); }
int Decoder::IsInterlaced() { return ReadsOne(interlacedField); }

// The output is on when its bit stands at the configured polarity.
void Decoder::SetOutputEnabled(int enable)
{
    // One read into a local, so the whole call works with a single polarity even if
    // SetOutputEnablePolarity runs meanwhile.
    LONG polarity = ReadLongNoFence(&outputEnablePolarity);
    // With polarity 0, enabling writes 0 and disabling writes 1; with polarity 1 it is the
    // reverse. Any argument other than 1 disables the output.
    if (enable == 1)
        outputEnableField = (ULONG)polarity;
    else
        outputEnableField = polarity == 0 ? 1 : 0;
}

int Decoder::IsOutputEnabled()
{
    // With polarity 1 a set bit means on, with polarity 0 a clear one does. The answer depends on
    // the stored polarity as much as on the chip.
    ULONG level = outputEnableField;
    return level == (ULONG)ReadLongNoFence(&outputEnablePolarity) ? TRUE : FALSE;
}

// Strict like SetLumaDecimation: 1 clears the bit, and any other argument sets it, which IsHighOdd
// reports as FALSE.
void Decoder::SetHighOdd(int enable) { highOddField = ZeroIfExactlyOne(enable); }
int Decoder::IsHighOdd() { return ReadsZero(highOddField); }

// The delay fills the whole register, and the UCHAR parameter already limits it to 0 to 255, so
// there is no range check or error result. The same holds for SetBurstDelay.
void Decoder::SetAGCDelay(UCHAR delay) { agcDelayReg = delay; }
int Decoder::GetAGCDelay() { return (int)(ULONG)agcDelayReg; }
void Decoder::SetBurstDelay(UCHAR delay) { burstDelayReg = delay; }
int Decoder::GetBurstDelay() { return (int)(ULONG)burstDelayReg; }

// Register 0x1A mixes two senses. This bit, power-down and adaptive AGC are on when set, while the
// AGC function and the luma and chroma ADC bits are on when clear, so each setter must keep the
// helper that matches its query.
void Decoder::SetAnalogThresholdLow(int enable) { analogThresholdLowField = OneIfNonzero(enable); }
int Decoder::IsAnalogThresholdLow() { return ReadsOne(analogThresholdLowField); }
void Decoder::SetAGCFunction(int enable) { agcFunctionField = OneIfZero(enable); }
int Decoder::IsAGCFunction() { return ReadsZero(agcFunctionField); }
// A nonzero argument sets the bit and powers down; zero clears it. The ADC setters below have
// their own bits, which this call does not address.
void Decoder::PowerDown(int down) { powerDownField = OneIfNonzero(down); }
int Decoder::IsPowerDown() { return ReadsOne(powerDownField); }
void Decoder::SetLumaADC(int enable) { lumaAdcField = OneIfZero(enable); }
int Decoder::IsLumaADC() { return ReadsZero(lumaAdcField); }
void Decoder::SetChromaADC(int enable) { chromaAdcField = OneIfZero(enable); }
int Decoder::IsChromaADC() { return ReadsZero(chromaAdcField); }
void Decoder::SetAdaptiveAGC(int enable) { adaptiveAgcField = OneIfNonzero(enable); }
int Decoder::IsAdaptiveAGC() { return ReadsOne(adaptiveAgcField); }

// The five flags of register 0x1B, in bits 7 to 3, are all on when set and accept any nonzero
// argument. The constructor clears only this one explicitly; the other four are left as the reset
// put them.
void Decoder::SetHSFMT(int enable) { hsfmtField = OneIfNonzero(enable); }
int Decoder::IsHSFMT() { return ReadsOne(hsfmtField); }
void Decoder::SetACTFMT(int enable) { actfmtField = OneIfNonzero(enable); }
int Decoder::IsACTFMT() { return ReadsOne(actfmtField); }
void Decoder::SetCLKGATE(int enable) { clkgateField = OneIfNonzero(enable); }
int Decoder::IsCLKGATE() { return ReadsOne(clkgateField); }
void Decoder::SetVBIEN(int enable) { vbienField = OneIfNonzero(enable); }
int Decoder::IsVBIEN() { return ReadsOne(vbienField); }
void Decoder::SetVBIFMT(int enable) { vbifmtField = OneIfNonzero(enable); }
int Decoder::IsVBIFMT() { return ReadsOne(vbifmtField); }

// Any write to the reset register puts the chip back to its reset values.
void Decoder::SoftwareReset() { softwareResetReg = 0; }

// The whole register: the dampener is on or off.
void Decoder::AdjustInertialDampener(int enable) { inertialDampenerReg = OneIfNonzero(enable); }

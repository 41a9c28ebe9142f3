// The video decoder chip: one object per chip register and bit field the
// board uses, the ranges the picture controls are scaled by, the picture
// values last set and the level of the output-enable bit that means "on".
// Every read or write of a register is one I2C transaction, every field
// write a read and a write of its register, so every operation waits on the
// bus and runs only below DISPATCH_LEVEL. The decoder takes no lock.
#ifndef VEXCAP_DECODER_DECODER_H
#define VEXCAP_DECODER_DECODER_H

#include "platform/kernel.h"
#include "decoder/registers.h"
#include "device/pool.h"

struct _HW_DEVICE_EXTENSION;

enum ErrorCode {
    Success = 0,
    Fail = 1,
};

// The decoder's three video inputs; MuxInputNone when the multiplexer holds
// no input.
enum MuxInput {
    MuxInputNone = -1,
    MuxInput0 = 0,
    MuxInput1 = 1,
    MuxInput2 = 2,
};

enum Crystal {
    Crystal1 = 1,
    Crystal2 = 2,
    Crystal3 = 3,
};

// 0 lets the chip follow the incoming line count; 2 is not a standard.
enum VideoFormat {
    VideoFormatAuto = 0,
    VideoFormat525Lines = 1,
    VideoFormat3 = 3,
    VideoFormat4 = 4,
    VideoFormat5 = 5,
    VideoFormat6 = 6,
};

// Which field a field rate keeps; only VidFieldOdd selects.
enum VidField {
    VidFieldEven = 0,
    VidFieldOdd = 1,
};

// The 2-bit codes of the filter, coring and output-enable-select fields.
typedef int HorizFilter;
typedef int CoringLevel;
typedef int ThreeState;

class Decoder final {
public:
    DECLARE_POOL_OPERATORS()

    // Programs the chip into its working defaults.
    explicit Decoder(struct _HW_DEVICE_EXTENSION *pHwDevExt);
    // Leaves the chip as it is.
    ~Decoder() {}

    // The level of the output-enable bit that means the output is on, as
    // the board is configured (0 or 1).
    void SetOutputEnablePolarity(int polarity);

    virtual UCHAR GetDeviceStatusReg();
    virtual int IsVideoPresent();
    virtual int IsDeviceInHLock();
    virtual int IsEvenField();
    virtual int Is525LinesVideo();
    virtual int IsCrystal0Selected();
    virtual int IsLumaOverflow();
    virtual void ResetLumaOverflow();
    virtual int IsChromaOverflow();
    virtual void ResetChromaOverflow();

    virtual void SetVideoInput(int input, ULONG connectorType);
    virtual MuxInput GetVideoInput();
    virtual ErrorCode SetCrystal(Crystal crystal);
    virtual int GetCrystal();
    virtual ErrorCode SetVideoFormat(VideoFormat format);
    virtual int GetVideoFormat();
    virtual ErrorCode SetRate(int byFrames, VidField field, int rate);

    virtual ErrorCode SetBrightness(int value);
    virtual int GetBrightness();
    virtual void SetLumaNotchFilter(int enable);
    virtual int IsLumaNotchFilter();
    virtual void SetCompositeVideo(int composite);
    virtual int IsCompositeVideo();
    virtual void SetLumaDecimation(int enable);
    virtual int IsLumaDecimation();
    virtual void SetCbFirst(int enable);
    virtual int IsCbFirst();
    virtual ErrorCode SetContrast(int value);
    virtual int GetContrast();
    virtual ErrorCode SetSaturation(int value);
    virtual int GetSaturation();
    virtual ErrorCode SetHue(int value);
    virtual int GetHue();

    virtual void SetChromaAGC(int enable);
    virtual int IsChromaAGC();
    virtual void SetLowColorAutoRemoval(int enable);
    virtual int IsLowColorAutoRemoval();
    virtual ErrorCode SetHorizontalFilter(HorizFilter filter);
    virtual int GetHorizontalFilter();
    virtual void SetFullOutputRange(int enable);
    virtual int IsFullOutputRange();
    virtual ErrorCode SetLumaCoring(CoringLevel level);
    virtual int GetLumaCoring();
    virtual void SetVBIFrameMode(int enable);
    virtual int IsVBIFrameMode();
    virtual void SetCodeInsertionEnabled(int enable);
    virtual int IsCodeInsertionEnabled();
    virtual void Set16BitDataStream(int enable);
    virtual int Is16BitDataStream();
    virtual ErrorCode SetOES(ThreeState state);
    virtual int GetOES();
    virtual void SetChromaComb(int enable);
    virtual int IsChromaComb();
    virtual void SetInterlaced(int enable);
    virtual int IsInterlaced();
    virtual void SetOutputEnabled(int enable);
    virtual int IsOutputEnabled();
    virtual void SetHighOdd(int enable);
    virtual int IsHighOdd();
    virtual void SetAGCDelay(UCHAR delay);
    virtual int GetAGCDelay();
    virtual void SetBurstDelay(UCHAR delay);
    virtual int GetBurstDelay();
    virtual void SetAnalogThresholdLow(int enable);
    virtual int IsAnalogThresholdLow();
    virtual void SetAGCFunction(int enable);
    virtual int IsAGCFunction();
    virtual void PowerDown(int down);
    virtual int IsPowerDown();
    virtual void SetLumaADC(int enable);
    virtual int IsLumaADC();
    virtual void SetChromaADC(int enable);
    virtual int IsChromaADC();
    virtual void SetAdaptiveAGC(int enable);
    virtual int IsAdaptiveAGC();
    virtual void SetHSFMT(int enable);
    virtual int IsHSFMT();
    virtual void SetACTFMT(int enable);
    virtual int IsACTFMT();
    virtual void SetCLKGATE(int enable);
    virtual int IsCLKGATE();
    virtual void SetVBIEN(int enable);
    virtual int IsVBIEN();
    virtual void SetVBIFMT(int enable);
    virtual int IsVBIFMT();
    virtual void SoftwareReset();
    virtual void AdjustInertialDampener(int enable);

protected:
    // Maps value piecewise linearly from one range onto another: minimum,
    // default and maximum onto minimum, default and maximum.
    virtual ErrorCode Mapping(int value, CRegInfo from, int *result, CRegInfo to);

private:
    // Status (0x00), read live from the chip.
    RegisterB deviceStatusReg;
    RegField videoPresentField;
    RegField hLockField;
    RegField evenFieldField;
    RegField lineCountField;
    RegField crystalStatusField;
    RegField statusBit2Field;
    RegField lumaOverflowField;
    RegField chromaOverflowField;
    // Input format (0x01).
    RegisterB inputFormatReg;
    RegField inputFormatBit7Field;
    RegField muxSelectField;
    RegField crystalSelectField;
    RegField videoFormatField;
    // Field and frame rate (0x02).
    RegisterB rateReg;
    RegField rateByFramesField;
    RegField rateFieldSelectField;
    RegField rateDropCountField;
    RegisterB brightnessReg;
    // Luma path and the high bits of the picture gains (0x0B).
    RegisterB controlReg;
    RegField lumaNotchField;
    RegField compositeField;
    RegField lumaDecimationField;
    RegField cbFirstField;
    RegField controlBit3Field;
    RegField contrastMsbField;
    RegField saturationUMsbField;
    RegField saturationVMsbField;
    RegisterB contrastLowReg;
    RegisterB saturationULowReg;
    RegisterB saturationVLowReg;
    RegisterB hueReg;
    // Chroma and horizontal filters (0x10).
    RegisterB chromaFilterReg;
    RegField chromaAgcField;
    RegField lowColorRemovalField;
    RegField horizontalFilterField;
    RegisterB fixedReg11;
    // Output format (0x12).
    RegisterB outputFormatReg;
    RegField fullOutputRangeField;
    RegField lumaCoringField;
    RegField vbiFrameModeField;
    RegField codeInsertionField;
    RegField dataStream16Field;
    RegField oesField;
    // Comb filter and scan (0x13).
    RegisterB combControlReg;
    RegField combControlBit7Field;
    RegField chromaCombField;
    RegField interlacedField;
    RegisterB inertialDampenerReg;
    // Output control (0x16).
    RegisterB outputControlReg;
    RegField outputEnableField;
    RegField outputControlBit6Field;
    RegField outputControlBit5Field;
    RegField outputControlBit4Field;
    RegField highOddField;
    RegField outputControlBit2Field;
    RegField outputControlBit1Field;
    RegField outputControlBit0Field;
    RegisterB agcDelayReg;
    RegisterB burstDelayReg;
    // Converters and gain control (0x1A).
    RegisterB adcControlReg;
    RegField analogThresholdLowField;
    RegField agcFunctionField;
    RegField powerDownField;
    RegField lumaAdcField;
    RegField chromaAdcField;
    RegField adaptiveAgcField;
    // Timing signal formats (0x1B).
    RegisterB timingFormatReg;
    RegField hsfmtField;
    RegField actfmtField;
    RegField clkgateField;
    RegField vbienField;
    RegField vbifmtField;
    RegisterB fixedReg1E;
    RegisterB softwareResetReg;
    // Extended registers.
    RegisterB extReg94;
    RegField extReg94Bit7Field;
    RegField extReg94Bit6Field;
    RegField extReg94Bit5Field;
    RegField extReg94Bit4Field;
    RegField extReg94Bit3Field;
    RegField extReg94Bit2Field;
    RegField extReg94Bit1Field;
    RegField extReg94Bit0Field;
    RegisterB extReg99;
    RegField extReg99Bit6Field;
    RegField extReg99Bit5Field;
    RegField extReg99Bits34Field;
    RegisterB extReg9C;
    RegField extReg9CBit7Field;
    RegField extReg9CBit6Field;
    RegField extReg9CBit5Field;
    RegisterB extRegA4;
    RegField extRegA4Bit7Field;

    // Chip ranges of the picture controls, and the range callers pass.
    CRegInfo hueRange;
    CRegInfo saturationRange;
    CRegInfo saturationRangeFormat6;
    CRegInfo contrastRange;
    CRegInfo brightnessRange;
    CRegInfo userRange;

    // The picture values last accepted, in the callers' range.
    USHORT savedSaturation;
    USHORT savedContrast;
    USHORT savedHue;
    USHORT savedBrightness;

    // Set by the adapter's requests, read by stream state changes on other
    // threads: accessed without fences.
    LONG outputEnablePolarity;
};

#endif

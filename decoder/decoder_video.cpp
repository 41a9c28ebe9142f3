// The decoder operations that combine several chip writes: input and
// composite or S-Video path, crystal, video standard, rate, and the picture
// controls scaled from the callers' range onto the chip's.
#include "decoder/decoder.h"

#include "platform/ksmedia.h"

namespace {

// Multiplexer codes of the three inputs.
const ULONG kMuxCodeNone = 0;
const ULONG kMuxCodeInput0 = 2;
const ULONG kMuxCodeInput1 = 3;
const ULONG kMuxCodeInput2 = 1;

// AGC and burst gate delays of each standard.
const ULONG kAgcDelay525Lines = 0x68;
const ULONG kBurstDelay525Lines = 0x5D;
const ULONG kAgcDelay625Lines = 0x7F;
const ULONG kBurstDelay625Lines = 0x72;
const ULONG kBurstDelayFormat6 = 0xA0;

// Frames per second of 525-line and 625-line video.
const int kFrameRate525Lines = 30;
const int kFrameRate625Lines = 25;

// Nominal chroma gains: U, V.
const LONG kSaturationGainU = 254;
const LONG kSaturationGainV = 180;
const LONG kSaturationGainUFormat6 = 135;
const LONG kSaturationGainVFormat6 = 133;

// The 9-bit contrast and saturation gains, and the signed byte of
// brightness and hue.
const LONG kGainMax = 511;
const LONG kSignedByteMax = 127;
const LONG kSignedByteMin = -128;
const LONG kSignedByteSpan = 128;

ULONG LowByte(LONG value)
{
    return (ULONG)value & 0xFF;
}

ULONG Bit8(LONG value)
{
    return ((ULONG)value >> 8) & 1;
}

}  // namespace

void Decoder::SetVideoInput(int input, ULONG connectorType)
{
    switch (input) {
    case MuxInput0:
        muxSelectField = kMuxCodeInput0;
        break;
    case MuxInput1:
        muxSelectField = kMuxCodeInput1;
        break;
    case MuxInput2:
        muxSelectField = kMuxCodeInput2;
        break;
    default:
        return;
    }
    SetCompositeVideo(connectorType != KS_PhysConn_Video_SVideo ? 1 : 0);
}

MuxInput Decoder::GetVideoInput()
{
    switch ((ULONG)muxSelectField) {
    case kMuxCodeInput0:
        return MuxInput0;
    case kMuxCodeInput1:
        return MuxInput1;
    case kMuxCodeInput2:
        return MuxInput2;
    case kMuxCodeNone:
    default:
        return MuxInputNone;
    }
}

// Composite takes luma and chroma from one pin and notches the chroma out
// of the luma; S-Video has its own chroma converter and no notch.
void Decoder::SetCompositeVideo(int composite)
{
    if (composite == 1) {
        compositeField = 0;
        SetChromaADC(FALSE);
        SetLumaNotchFilter(TRUE);
    } else {
        compositeField = 1;
        SetChromaADC(TRUE);
        SetLumaNotchFilter(FALSE);
    }
}

ErrorCode Decoder::SetCrystal(Crystal crystal)
{
    if ((int)crystal < Crystal1 || (int)crystal > Crystal3)
        return Fail;
    crystalSelectField = (ULONG)crystal;
    return Success;
}

ErrorCode Decoder::SetVideoFormat(VideoFormat format)
{
    switch (format) {
    case VideoFormatAuto:
        // The chip is never left in automatic mode: the standard follows
        // the line count it sees now.
        SetVideoFormat(Is525LinesVideo() ? VideoFormat525Lines : VideoFormat3);
        break;
    case VideoFormat525Lines:
        videoFormatField = VideoFormat525Lines;
        agcDelayReg = kAgcDelay525Lines;
        burstDelayReg = kBurstDelay525Lines;
        SetChromaComb(TRUE);
        break;
    case VideoFormat3:
    case VideoFormat4:
    case VideoFormat5:
        videoFormatField = (ULONG)format;
        agcDelayReg = kAgcDelay625Lines;
        burstDelayReg = kBurstDelay625Lines;
        SetChromaComb(TRUE);
        break;
    case VideoFormat6:
        videoFormatField = VideoFormat6;
        agcDelayReg = kAgcDelay625Lines;
        burstDelayReg = kBurstDelayFormat6;
        SetChromaComb(FALSE);
        break;
    default:
        return Fail;
    }
    // The chroma gains depend on the standard.
    SetSaturation(savedSaturation);
    return Success;
}

// A chip in automatic mode reports the 525-line standard or standard 6.
int Decoder::GetVideoFormat()
{
    ULONG format = videoFormatField;
    if (format != VideoFormatAuto)
        return (int)format;
    return Is525LinesVideo() ? VideoFormat525Lines : VideoFormat6;
}

// The chip drops fields: the drop count always counts fields, whether the
// rate counts frames or fields.
ErrorCode Decoder::SetRate(int byFrames, VidField field, int rate)
{
    int maximum = Is525LinesVideo() ? kFrameRate525Lines : kFrameRate625Lines;
    if (byFrames == 0)
        maximum *= 2;
    if (rate < 0 || rate > maximum)
        return Fail;

    rateByFramesField = byFrames != 0 ? 1 : 0;
    rateFieldSelectField = field == VidFieldOdd ? 1 : 0;
    int dropCount = maximum - rate;
    if (byFrames != 0)
        dropCount *= 2;
    rateDropCountField = (ULONG)dropCount;
    return Success;
}

ErrorCode Decoder::Mapping(int value, CRegInfo from, int *result, CRegInfo to)
{
    if (from.Default == from.Min || from.Max == from.Default)
        return Fail;
    if (value <= from.Default)
        *result = to.Min + (value - from.Min) * (to.Default - to.Min) / (from.Default - from.Min);
    else
        *result = to.Default +
                  (value - from.Default) * (to.Max - to.Default) / (from.Max - from.Default);
    return Success;
}

ErrorCode Decoder::SetBrightness(int value)
{
    int mapped;
    if (value < userRange.Min || value > userRange.Max ||
        Mapping(value, userRange, &mapped, brightnessRange) != Success)
        return Fail;
    savedBrightness = (USHORT)value;

    LONG level = mapped * kSignedByteSpan / brightnessRange.Max;
    if (mapped > 0 && level == kSignedByteSpan)
        level = kSignedByteMax;
    brightnessReg = LowByte(level);
    return Success;
}

ErrorCode Decoder::SetContrast(int value)
{
    int mapped;
    if (value < userRange.Min || value > userRange.Max ||
        Mapping(value, userRange, &mapped, contrastRange) != Success)
        return Fail;
    savedContrast = (USHORT)value;

    LONG gain = mapped * kGainMax / contrastRange.Max;
    if (gain > kGainMax)
        gain = kGainMax;
    contrastLowReg = LowByte(gain);
    contrastMsbField = Bit8(gain);
    return Success;
}

// Both chroma gains scale together from the standard's nominal pair.
ErrorCode Decoder::SetSaturation(int value)
{
    if (value < userRange.Min || value > userRange.Max)
        return Fail;

    BOOL format6 = GetVideoFormat() == VideoFormat6;
    LONG nominalU = format6 ? kSaturationGainUFormat6 : kSaturationGainU;
    LONG nominalV = format6 ? kSaturationGainVFormat6 : kSaturationGainV;
    int mapped;
    if (Mapping(value, userRange, &mapped, format6 ? saturationRangeFormat6 : saturationRange) !=
        Success)
        return Fail;
    savedSaturation = (USHORT)value;

    LONG nominalMax = nominalU > nominalV ? nominalU : nominalV;
    LONG gainU = nominalU * mapped / nominalMax;
    LONG gainV = nominalV * mapped / nominalMax;
    saturationULowReg = LowByte(gainU);
    saturationUMsbField = Bit8(gainU);
    saturationVLowReg = LowByte(gainV);
    saturationVMsbField = Bit8(gainV);
    return Success;
}

// The chip turns hue the other way round from the callers' scale.
ErrorCode Decoder::SetHue(int value)
{
    int mapped;
    if (value < userRange.Min || value > userRange.Max ||
        Mapping(value, userRange, &mapped, hueRange) != Success)
        return Fail;
    savedHue = (USHORT)value;

    LONG level = -mapped * kSignedByteSpan / hueRange.Max;
    if (level > kSignedByteMax)
        level = kSignedByteMax;
    if (level < kSignedByteMin)
        level = kSignedByteMin;
    hueReg = LowByte(level);
    return Success;
}

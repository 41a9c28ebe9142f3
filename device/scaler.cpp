// The scaler's registers and the arithmetic of each scaling step.
#include "device/scaler.h"

namespace {

// Chip registers of the window, the scales and the two filters.
const ULONG kWindowHighReg = 0x03;
const ULONG kVDelayLowReg = 0x04;
const ULONG kVActiveLowReg = 0x05;
const ULONG kHDelayLowReg = 0x06;
const ULONG kHActiveLowReg = 0x07;
const ULONG kHScaleHighReg = 0x08;
const ULONG kHScaleLowReg = 0x09;
const ULONG kHFilterReg = 0x10;
const ULONG kVScaleHighReg = 0x13;
const ULONG kVScaleLowReg = 0x14;
const ULONG kVFilterReg = 0x1B;

// Every composite value keeps its low 8 bits in a register of its own.
const UCHAR kLowWidth = 8;

// Vertical active count of the chip for each line standard: the whole
// frame, whatever the window.
const ULONG kVActive525 = 500;
const ULONG kVActive625 = 568;

// First lines of the vertical delay for each line standard.
const int kVDelayBase525 = 26;
const int kVDelayBase625 = 38;

// The vertical scale counts in 512ths: 0 keeps every line of a field.
const int kVScaleUnit = 512;
const ULONG kVScaleMask = 0x1FFF;

const ULONG kHDelayEvenMask = 0xFFFE;

const USHORT kFilterLevelOff = 0;
const USHORT kHFilterLevelNarrow = 3;
const USHORT kHFilterLevelWide = 2;
// The narrow horizontal filter serves widths below a seventh of a line.
const int kHFilterNarrowDivisor = 7;

USHORT Clamp(USHORT value, USHORT low, USHORT high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

// right - left, or bottom - top, as the 32-bit subtraction gives it.
LONG Extent(LONG low, LONG high)
{
    return (LONG)((ULONG)high - (ULONG)low);
}

}  // namespace

#define SCALER_REG(address) (address), ReadWrite, pHwDevExt

Scaler::Scaler(struct _HW_DEVICE_EXTENSION *pHwDevExt)
    : windowHighReg(SCALER_REG(kWindowHighReg)),
      vDelayHighField(windowHighReg2, 6, 2, ReadWrite),
      vActiveHighField(windowHighReg, 4, 2, ReadWrite),
      hDelayHighField(windowHighReg, 2, 2, ReadWrite),
      hActiveHighField(windowHighReg, 0, 2, ReadWrite),
      vDelayLowReg(SCALER_REG(kVDelayLowReg)),
      vActiveLowReg(SCALER_REG(kVActiveLowReg)),
      hDelayLowReg(SCALER_REG(kHDelayLowReg)),
      hActiveLowReg(SCALER_REG(kHActiveLowReg)),
      hScaleHighReg(SCALER_REG(kHScaleHighReg)),
      hScaleHighField(hScaleHighReg, 0, 8, ReadWrite),
      hScaleLowReg(SCALER_REG(kHScaleLowReg)),
      hFilterReg(SCALER_REG(kHFilterReg)),
      hFilterField(hFilterReg, 3, 2, ReadWrite),
      vScaleHighReg(SCALER_REG(kVScaleHighReg)),
      vScaleHighField(vScaleHighReg, 0, 5, ReadWrite),
      vScaleLowReg(SCALER_REG(kVScaleLowReg)),
      vFilterReg(SCALER_REG(kVFilterReg)),
      vFilterField(vFilterReg, 0, 2, ReadWrite),
      vDelayComposite(vDelayLowReg, kLowWidth, vDelayHighField, ReadWrite),
      vActiveComposite(vActiveLowReg, kLowWidth, vActiveHighField, ReadWrite),
      vScaleComposite(vScaleLowReg, kLowWidth, vScaleHighField, ReadWrite),
      hDelayComposite(hDelayLowReg, kLowWidth, hDelayHighField, ReadWrite),
      hActiveComposite(hActiveLowReg, kLowWidth, hActiveHighField, ReadWrite),
      hScaleComposite(hScaleLowReg, kLowWidth, hScaleHighField, ReadWrite),
      windowHighReg2(SCALER_REG(kWindowHighReg)),
      videoInfo(NULL),
      analogWin(),
      digitalWin(),
      videoFormat(VideoFormat525Lines),
      vFilterEnabled(TRUE),
      hActivePixels(0),
      hScaledPixels(0),
      vActiveLines(0),
      vFilterLevel(0)
{
}

ErrorCode Scaler::SetAnalogWin(const MRect &r)
{
    analogWin = r;
    return Success;
}

ErrorCode Scaler::SetDigitalWin(const MRect &r)
{
    if (Extent(r.top, r.bottom) > Extent(analogWin.top, analogWin.bottom) ||
        Extent(r.left, r.right) > Extent(analogWin.left, analogWin.right))
        return Fail;

    // Stream requests and the capture thread read the window meanwhile.
    WriteNoFence(&digitalWin.left, r.left);
    WriteNoFence(&digitalWin.top, r.top);
    WriteNoFence(&digitalWin.right, r.right);
    WriteNoFence(&digitalWin.bottom, r.bottom);
    Scale(digitalWin);
    return Success;
}

void Scaler::GetDigitalWin(MRect &r) const
{
    r.left = ReadNoFence(&digitalWin.left);
    r.top = ReadNoFence(&digitalWin.top);
    r.right = ReadNoFence(&digitalWin.right);
    r.bottom = ReadNoFence(&digitalWin.bottom);
}

void Scaler::Scale(MRect &r)
{
    videoInfo = videoFormat == VideoFormat525Lines ? &NTSCVideoInfo : &PALVideoInfo;

    SetHActive(r);
    SetVActive();
    SetVScale(r);
    SetVFilter();
    SetVDelay();
    SetHDelay();
    SetHScale();
    SetHFilter();
}

// The window's width within the chip's limits; a size of 0 becomes the
// least, a reversed window the greatest.
void Scaler::SetHActive(MRect &r)
{
    USHORT width = (USHORT)Extent(r.left, r.right);
    hActivePixels = Clamp(width, videoInfo->minHActive, videoInfo->maxHActive);
    hActiveComposite = hActivePixels;
}

void Scaler::SetVActive()
{
    vActiveComposite = videoFormat == VideoFormat525Lines ? kVActive525 : kVActive625;
}

// One field carries the picture: a taller window is programmed as a whole
// field.
void Scaler::SetVScale(MRect &r)
{
    USHORT height = (USHORT)Extent(r.top, r.bottom);
    int lines = Clamp(height, videoInfo->minVActive, videoInfo->maxVActive);
    int fields = (lines - 1) / videoInfo->fieldLines + 1;
    vActiveLines = (USHORT)((lines + fields - 1) / fields);

    int scale = kVScaleUnit - (videoInfo->fieldLines * kVScaleUnit) / vActiveLines;
    vScaleComposite = (ULONG)scale & kVScaleMask;
}

// The smaller the picture, the more lines the filter may combine.
void Scaler::SetVFilter()
{
    USHORT level = kFilterLevelOff;
    if (vFilterEnabled) {
        USHORT width = hActivePixels;
        USHORT lines = vActiveLines;
        if (width <= videoInfo->vFilter3Width && lines <= videoInfo->vFilter3Lines)
            level = 3;
        else if (width <= videoInfo->vFilter2Width && lines <= videoInfo->vFilter2Lines)
            level = 2;
        else if (width <= videoInfo->vFilter1Width && lines <= videoInfo->vFilter1Lines)
            level = 1;
    }
    vFilterLevel = level;
    vFilterField = level;
}

// The filter's own delay, then the analog window's top in field lines,
// rounded up; two delay units per line.
void Scaler::SetVDelay()
{
    int filterDelay = vFilterLevel == 2 ? 2 : vFilterLevel == 3 ? 4 : 0;
    int base = videoFormat == VideoFormat525Lines ? kVDelayBase525 : kVDelayBase625;
    LONG scaledTop = (LONG)((ULONG)videoInfo->maxVActive * (ULONG)analogWin.top +
                            vActiveLines - 1);
    LONG lines = scaledTop / (LONG)vActiveLines;
    vDelayComposite = (USHORT)(base + filterDelay + 2 * lines);
}

// Pads a narrow width by a tenth of its shortfall, scales the full-scale
// delay to it (up to the next even count), adds the analog window's left
// edge, and crops that edge off the active count.
void Scaler::SetHDelay()
{
    hScaledPixels = hActivePixels;
    if (hActivePixels < videoInfo->padWidth)
        hScaledPixels = (USHORT)(hActivePixels + (videoInfo->padWidth - hActivePixels + 9) / 10);

    int twiceFull = 2 * videoInfo->fullPixels;
    int delay = 2 * ((videoInfo->fullHDelay * hScaledPixels + twiceFull - 1) / twiceFull);
    hDelayComposite = (USHORT)(delay + (USHORT)analogWin.left) & kHDelayEvenMask;

    hActivePixels = (USHORT)(hActivePixels - (ULONG)analogWin.left);
    hActiveComposite = hActivePixels;
}

// An odd width takes the entry of the even width below it. A width outside
// the table takes its nearest end: past the last entry, the last entry.
void Scaler::SetHScale()
{
    const USHORT *table = aHScalePAL;
    int firstWidth = H_SCALE_PAL_FIRST_WIDTH;
    int entries = H_SCALE_PAL_ENTRIES;
    if (videoFormat == VideoFormat525Lines || videoFormat == VideoFormat4) {
        table = aHScaleNTSC;
        firstWidth = H_SCALE_NTSC_FIRST_WIDTH;
        entries = H_SCALE_NTSC_ENTRIES;
    }

    int index = (hScaledPixels - firstWidth) / 2;
    if (index < 0)
        index = 0;
    if (index >= entries)
        index = entries - 1;
    hScaleComposite = table[index];
}

void Scaler::SetHFilter()
{
    USHORT level = kFilterLevelOff;
    if (videoFormat == VideoFormat6)
        level = hScaledPixels < videoInfo->fullPixels / kHFilterNarrowDivisor
                    ? kHFilterLevelNarrow
                    : kHFilterLevelWide;
    hFilterField = level;
}

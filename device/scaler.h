// The decoder chip's cropping and scaling: turns the capture window into
// the horizontal and vertical active counts, delays, scales and filters.
// Every value reaches the chip through the register objects, so programming
// waits on the I2C bus and runs only below DISPATCH_LEVEL. The scaler takes
// no lock: windows change inside adapter requests, one at a time, while the
// digital window is also read from stream requests and the capture thread.
#ifndef VEXCAP_DEVICE_SCALER_H
#define VEXCAP_DEVICE_SCALER_H

#include "platform/kernel.h"
#include "decoder/decoder.h"
#include "decoder/registers.h"
#include "device/mrect.h"
#include "device/pool.h"
#include "device/scaler_tables.h"

struct _HW_DEVICE_EXTENSION;

class Scaler {
public:
    DECLARE_POOL_OPERATORS()

    // Touches no chip register.
    explicit Scaler(struct _HW_DEVICE_EXTENSION *pHwDevExt);
    ~Scaler() {}

    // The part of the incoming picture to use; programs nothing.
    ErrorCode SetAnalogWin(const MRect &r);
    // The size of the picture the chip delivers. Fails, changing nothing,
    // for a window taller or wider than the analog window; else programs
    // the chip for it.
    ErrorCode SetDigitalWin(const MRect &r);
    void GetDigitalWin(MRect &r) const;

    // Programs all eight cropping and scaling values for r.
    void Scale(MRect &r);

protected:
    // The steps of Scale, which runs them in the order SetHActive,
    // SetVActive, SetVScale, SetVFilter, SetVDelay, SetHDelay, SetHScale,
    // SetHFilter: the vertical filter takes the active count before the
    // horizontal delay crops it, the vertical delay takes the filter level,
    // and the scale and horizontal filter take the padded width.
    virtual void SetHActive(MRect &r);
    virtual void SetHDelay();
    virtual void SetHScale();
    virtual void SetHFilter();
    virtual void SetVActive();
    virtual void SetVDelay();
    virtual void SetVScale(MRect &r);
    virtual void SetVFilter();

private:
    // Register 0x03 holds bits 8-9 of the four 10-bit window values.
    RegisterB windowHighReg;
    RegField vDelayHighField;  // of windowHighReg2
    RegField vActiveHighField;
    RegField hDelayHighField;
    RegField hActiveHighField;
    RegisterB vDelayLowReg;
    RegisterB vActiveLowReg;
    RegisterB hDelayLowReg;
    RegisterB hActiveLowReg;
    RegisterB hScaleHighReg;
    RegField hScaleHighField;
    RegisterB hScaleLowReg;
    // Shares register 0x10 with the decoder's chroma controls.
    RegisterB hFilterReg;
    RegField hFilterField;
    // Shares register 0x13 with the decoder's comb and scan controls.
    RegisterB vScaleHighReg;
    RegField vScaleHighField;
    RegisterB vScaleLowReg;
    // Shares register 0x1B with the decoder's timing signal formats.
    RegisterB vFilterReg;
    RegField vFilterField;
    CompositeReg vDelayComposite;
    CompositeReg vActiveComposite;
    CompositeReg vScaleComposite;
    CompositeReg hDelayComposite;
    CompositeReg hActiveComposite;
    CompositeReg hScaleComposite;
    // A second object for register 0x03; both read the chip before they
    // write, so neither loses the other's bits.
    RegisterB windowHighReg2;

protected:
    const VideoInfoStruct *videoInfo;  // timing in use, chosen by Scale
    MRect analogWin;
    MRect digitalWin;  // written with no-fence stores, read without a lock
    LONG videoFormat;  // the decoder's video standard code
    LONG vFilterEnabled;
    USHORT hActivePixels;  // horizontal active count last computed
    USHORT hScaledPixels;  // padded width for the delay, scale and filter
    USHORT vActiveLines;   // lines per field last computed
    USHORT vFilterLevel;
};

#endif

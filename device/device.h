// The board: owns the decoder, scaler and crossbar of one adapter, keeps
// the decoder settings that survive power-down and stream close, and
// identifies the decoder chip.
#ifndef VEXCAP_DEVICE_DEVICE_H
#define VEXCAP_DEVICE_DEVICE_H

#include "platform/kernel.h"
#include "platform/stream_class.h"
#include "decoder/registers.h"
#include "device/mrect.h"
#include "device/pool.h"

struct _HW_DEVICE_EXTENSION;
class Decoder;
class Scaler;
class CrossBar;

// Bytes of registry data the board reads for one value.
#define REGISTRY_DATA_BYTES 256

// A registry value's data with room for a terminator after the largest
// value the board reads, so that text never runs past the data.
struct RegistryText {
    WCHAR Text[REGISTRY_DATA_BYTES / sizeof(WCHAR) + 1];
};

class Device {
public:
    DECLARE_POOL_OPERATORS()

    explicit Device(PPORT_CONFIGURATION_INFORMATION ConfigInfo);
    ~Device();

    int GetPartID();
    int GetPartRev();
    int GetDefaultDecoderWidth() { return DefaultDecoderWidth; }
    int GetDefaultDecoderHeight() { return DefaultDecoderHeight; }
    // The board's decoder; null when it could not be allocated.
    Decoder *GetDecoder() { return DecoderPtr; }
    // The board's scaler; null when it could not be allocated.
    Scaler *GetScaler() { return ScalerPtr; }
    // The board's crossbar; null when it could not be allocated.
    CrossBar *GetCrossBar() { return CrossBarPtr; }

    // The decoder's user-visible settings: read into the saved fields, and
    // written back with the capture window.
    void SaveState();
    void RestoreState();
    // The capture window, programmed through the scaler.
    void SetRect(MRect &r);
    int GetDecoderWidth();
    int GetDecoderHeight();

    // What the adapter's properties set on the decoder, kept for the next
    // restore.
    void SetSavedBrightness(LONG value) { SavedBrightness = value; }
    void SetSavedContrast(LONG value) { SavedContrast = value; }
    void SetSavedHue(LONG value) { SavedHue = value; }
    void SetSavedSaturation(LONG value) { SavedSaturation = value; }
    void SetSavedVideoInput(LONG input) { SavedVideoInput = input; }

    // Where the video-port client placed its video and VBI surfaces. Set
    // from a stream's property requests and read by the capture streams
    // without a lock.
    void SetVideoSurface(ULONG pitch, ULONG xOrigin, ULONG yOrigin)
    {
        WriteULongNoFence(&VideoSurfacePitch, pitch);
        WriteULongNoFence(&VideoSurfaceXOrigin, xOrigin);
        WriteULongNoFence(&VideoSurfaceYOrigin, yOrigin);
    }
    void SetVbiSurface(ULONG pitch, ULONG xOrigin, ULONG yOrigin)
    {
        WriteULongNoFence(&VbiSurfacePitch, pitch);
        WriteULongNoFence(&VbiSurfaceXOrigin, xOrigin);
        WriteULongNoFence(&VbiSurfaceYOrigin, yOrigin);
    }
    ULONG GetVideoSurfaceYOrigin() const { return ReadULongNoFence(&VideoSurfaceYOrigin); }
    ULONG GetVbiSurfaceYOrigin() const { return ReadULongNoFence(&VbiSurfaceYOrigin); }

private:
    ULONG GetI2cAddress(PPORT_CONFIGURATION_INFORMATION ConfigInfo);
    NTSTATUS GetRegistryValue(HANDLE Handle, PCWSTR KeyNameString, ULONG KeyNameStringLength,
                              RegistryText &Data, ULONG DataLength);
    BOOL stringsEqual(PCWSTR first, PCWSTR second);
    void UseRegistryValues(PPORT_CONFIGURATION_INFORMATION ConfigInfo);
    void ReadInputPin(HANDLE key, PCWSTR name, ULONG nameLength, RegistryText &data, ULONG pin);
    BOOL ReadSwitch(HANDLE key, PCWSTR name, ULONG nameLength, RegistryText &data,
                    PCWSTR zeroText, PCWSTR oneText, ULONG &flag);

    struct _HW_DEVICE_EXTENSION *Extension;
    LONG SavedHue;
    LONG SavedSaturation;
    LONG SavedContrast;
    LONG SavedBrightness;
    LONG DefaultDecoderWidth;
    LONG DefaultDecoderHeight;
    ULONG SavedActFmt;
    ULONG SavedClkGate;
    ULONG SavedVbiEn;
    ULONG SavedVbiFmt;
    ULONG SavedCodeInsertion;
    ULONG Saved16BitDataStream;
    ULONG OutputEnablePolarity;
    MRect Rect;
    LONG SavedVideoInput;
    RegisterB IdRegister;
    RegField PartRevField;
    RegField PartIdField;
    Decoder *DecoderPtr;
    Scaler *ScalerPtr;
    CrossBar *CrossBarPtr;
    ULONG VbiSurfaceXOrigin;
    ULONG VbiSurfaceYOrigin;
    ULONG VbiSurfacePitch;
    ULONG VideoSurfaceXOrigin;
    ULONG VideoSurfaceYOrigin;
    ULONG VideoSurfacePitch;
    // The scaler has been given a window by SetRect.
    ULONG ScalerWindowSet;
};

#endif

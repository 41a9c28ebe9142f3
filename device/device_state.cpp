// The board's configuration from its registry values, the decoder settings
// carried across power-down and stream close, and the capture window.
#include "device/device.h"

#include "adapter/crossbar.h"
#include "adapter/filters.h"
#include "decoder/decoder.h"
#include "device/scaler.h"
#include "platform/ksmedia.h"

namespace {

const LONG kDefaultWidth = 360;
const ULONG kDecimal = 10;

// The input the decoder starts on, and comes back to when it was found on
// one the crossbar does not have.
const LONG kDefaultVideoInput = 1;

// Where each input's medium sits in the crossbar filter's registration.
const ULONG kSVideoMediumIndex = 0;
const ULONG kCompositeMediumIndex = 1;

// Value names, terminator included in their length.
const WCHAR kMux0[] = u"MUX0";
const WCHAR kMux1[] = u"MUX1";
const WCHAR kDataWidth[] = u"DataWidth";
const WCHAR kEmbeddedControl[] = u"EmbeddedControl";
const WCHAR kOutputEnablePolarity[] = u"OutputEnablePolarity";
const WCHAR kDefaultDecoderWidth[] = u"DefaultDecoderWidth";

}  // namespace

// The installer's values in the driver key, in a fixed order. "MUX2" names
// a third input the crossbar has no pin for; it is not read.
void Device::UseRegistryValues(PPORT_CONFIGURATION_INFORMATION ConfigInfo)
{
    HANDLE key;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(ConfigInfo->PhysicalDeviceObject,
                                            PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL, &key)))
        return;

    RegistryText data;
    ReadInputPin(key, kMux0, sizeof(kMux0), data, 0);
    ReadInputPin(key, kMux1, sizeof(kMux1), data, 1);

    ReadSwitch(key, kDataWidth, sizeof(kDataWidth), data, u"8", u"16", Saved16BitDataStream);
    ReadSwitch(key, kEmbeddedControl, sizeof(kEmbeddedControl), data, u"FALSE", u"TRUE",
               SavedCodeInsertion);
    if (!ReadSwitch(key, kOutputEnablePolarity, sizeof(kOutputEnablePolarity), data, u"0", u"1",
                    OutputEnablePolarity))
        OutputEnablePolarity = 0;

    if (NT_SUCCESS(GetRegistryValue(key, kDefaultDecoderWidth, sizeof(kDefaultDecoderWidth), data,
                                    REGISTRY_DATA_BYTES))) {
        UNICODE_STRING number;
        RtlInitUnicodeString(&number, data.Text);
        RtlUnicodeStringToInteger(&number, kDecimal, (PULONG)&DefaultDecoderWidth);
    } else {
        DefaultDecoderWidth = kDefaultWidth;
    }
    if (DefaultDecoderWidth == 0)
        DefaultDecoderWidth = kDefaultWidth;

    ZwClose(key);
}

// A value holding the text for 0 or for 1 sets the flag to it; any other
// text leaves it as it is. FALSE when the value could not be read.
BOOL Device::ReadSwitch(HANDLE key, PCWSTR name, ULONG nameLength, RegistryText &data,
                        PCWSTR zeroText, PCWSTR oneText, ULONG &flag)
{
    if (!NT_SUCCESS(GetRegistryValue(key, name, nameLength, data, REGISTRY_DATA_BYTES)))
        return FALSE;
    if (stringsEqual(data.Text, zeroText))
        flag = 0;
    else if (stringsEqual(data.Text, oneText))
        flag = 1;
    return TRUE;
}

// An input named "svideo" or "composite" becomes that connector; any other
// text, "none" among them, leaves the pin as it is.
void Device::ReadInputPin(HANDLE key, PCWSTR name, ULONG nameLength, RegistryText &data, ULONG pin)
{
    if (CrossBarPtr == NULL ||
        !NT_SUCCESS(GetRegistryValue(key, name, nameLength, data, REGISTRY_DATA_BYTES)))
        return;

    CrossbarPinInfo info;
    if (stringsEqual(data.Text, u"svideo")) {
        info.PinType = KS_PhysConn_Video_SVideo;
        info.Medium = CrossbarMediums[kSVideoMediumIndex];
    } else if (stringsEqual(data.Text, u"composite")) {
        info.PinType = KS_PhysConn_Video_Composite;
        info.Medium = CrossbarMediums[kCompositeMediumIndex];
    } else {
        return;
    }
    info.RelatedPinIndex = -1;
    info.RoutedInput = 0;
    CrossBarPtr->InputPins[pin] = info;
}

// Before the first window reaches the scaler its digital window holds
// nothing to keep, and Rect keeps the default window.
void Device::SaveState()
{
    SavedHue = DecoderPtr->GetHue();
    SavedSaturation = DecoderPtr->GetSaturation();
    SavedContrast = DecoderPtr->GetContrast();
    SavedBrightness = DecoderPtr->GetBrightness();
    SavedVideoInput = DecoderPtr->GetVideoInput();
    SavedCodeInsertion = DecoderPtr->IsCodeInsertionEnabled();
    Saved16BitDataStream = DecoderPtr->Is16BitDataStream();
    SavedActFmt = DecoderPtr->IsACTFMT();
    SavedClkGate = DecoderPtr->IsCLKGATE();
    SavedVbiEn = DecoderPtr->IsVBIEN();
    SavedVbiFmt = DecoderPtr->IsVBIFMT();
    if (ScalerWindowSet)
        ScalerPtr->GetDigitalWin(Rect);
}

// The crossbar has inputs 0 and 1 only: a decoder saved on no input (-1)
// or on its third one (2) comes back on the default input, and the route
// follows it.
void Device::RestoreState()
{
    DecoderPtr->SetInterlaced(0);
    DecoderPtr->SetHue(SavedHue);
    DecoderPtr->SetSaturation(SavedSaturation);
    DecoderPtr->SetContrast(SavedContrast);
    DecoderPtr->SetBrightness(SavedBrightness);

    if (SavedVideoInput < 0 || SavedVideoInput >= CROSSBAR_INPUT_COUNT)
        SavedVideoInput = kDefaultVideoInput;
    DecoderPtr->SetVideoInput(SavedVideoInput, CrossBarPtr->InputPins[SavedVideoInput].PinType);
    DecoderPtr->SetOutputEnablePolarity((int)OutputEnablePolarity);
    CrossBarPtr->OutputPins[0].RoutedInput = SavedVideoInput;

    DecoderPtr->SetCodeInsertionEnabled(SavedCodeInsertion);
    DecoderPtr->Set16BitDataStream(Saved16BitDataStream);
    DecoderPtr->SetCLKGATE(SavedClkGate);
    DecoderPtr->SetACTFMT(SavedActFmt);
    DecoderPtr->SetVBIEN(SavedVbiEn);
    DecoderPtr->SetVBIFMT(SavedVbiFmt);

    SetRect(Rect);
}

// The same rectangle is the analog and the digital window, so the
// scaler's size check always passes.
void Device::SetRect(MRect &r)
{
    Rect = r;
    ScalerPtr->SetAnalogWin(r);
    ScalerPtr->SetDigitalWin(r);
    ScalerWindowSet = TRUE;
}

// The windows start at 0, 0: right and bottom are width and height.
int Device::GetDecoderWidth()
{
    MRect window;
    ScalerPtr->GetDigitalWin(window);
    return window.right;
}

int Device::GetDecoderHeight()
{
    MRect window;
    ScalerPtr->GetDigitalWin(window);
    return window.bottom;
}

#include "device/device.h"

#include "adapter/device_extension.h"
#include "adapter/crossbar.h"
#include "decoder/decoder.h"
#include "device/scaler.h"

namespace {

const ULONG kIdRegisterAddress = 0x17;
const LONG kDefaultWidth = 360;
const LONG kDefaultHeight = 240;
const LONG kDefaultPictureValue = 128;

// The size of a full-information record before its name.
const ULONG kValueInfoHeaderBytes = 24;

}  // namespace

Device::Device(PPORT_CONFIGURATION_INFORMATION ConfigInfo)
    : Extension(NULL),
      SavedHue(kDefaultPictureValue),
      SavedSaturation(kDefaultPictureValue),
      SavedContrast(kDefaultPictureValue),
      SavedBrightness(kDefaultPictureValue),
      // What the board uses until the registry says otherwise.
      DefaultDecoderWidth(kDefaultWidth),
      DefaultDecoderHeight(kDefaultHeight),
      SavedActFmt(1),
      SavedClkGate(1),
      SavedVbiEn(0),
      SavedVbiFmt(0),
      SavedCodeInsertion(0),
      Saved16BitDataStream(0),
      OutputEnablePolarity(0),
      Rect(),
      SavedVideoInput(1),
      IdRegister(kIdRegisterAddress, ReadOnly,
                 (struct _HW_DEVICE_EXTENSION *)ConfigInfo->HwDeviceExtension),
      PartRevField(IdRegister, 0, 4, ReadOnly),
      PartIdField(IdRegister, 4, 4, ReadOnly),
      DecoderPtr(NULL),
      ScalerPtr(NULL),
      CrossBarPtr(NULL),
      VbiSurfaceXOrigin(0),
      VbiSurfaceYOrigin(0),
      VbiSurfacePitch(0),
      VideoSurfaceXOrigin(0),
      VideoSurfaceYOrigin(0),
      VideoSurfacePitch(0),
      ScalerWindowSet(FALSE)
{
    Extension = (PHW_DEVICE_EXTENSION)ConfigInfo->HwDeviceExtension;
    Extension->I2cAddress = GetI2cAddress(ConfigInfo);

    // Programs the chip as it is built; without pool the Device goes on
    // and bring-up refuses the board.
    DecoderPtr = new (NonPagedPool) Decoder(Extension);

    // Touches no register until the first capture window arrives; without
    // pool ScalerPtr stays null and the Device goes on.
    ScalerPtr = new (NonPagedPool) Scaler(Extension);

    // Without pool CrossBarPtr stays null, the inputs are not configured
    // and bring-up refuses the board.
    CrossBarPtr = new (NonPagedPool) CrossBar();
    UseRegistryValues(ConfigInfo);

    Rect.left = 0;
    Rect.top = 0;
    Rect.right = DefaultDecoderWidth;
    Rect.bottom = DefaultDecoderHeight;

    // The decoder switches its output by the configured polarity from the
    // start, so that bring-up can turn the output off before any restore.
    if (DecoderPtr != NULL)
        DecoderPtr->SetOutputEnablePolarity((int)OutputEnablePolarity);
}

Device::~Device()
{
    if (DecoderPtr != NULL)
        delete DecoderPtr;
    // The Scaler's destructor is not virtual, and the object is exactly a
    // Scaler: run it, then give the memory back to the pool.
    if (ScalerPtr != NULL) {
        ScalerPtr->Scaler::~Scaler();
        ExFreePool(ScalerPtr);
    }
    if (CrossBarPtr != NULL)
        delete CrossBarPtr;
}

int Device::GetPartID()
{
    return (int)(ULONG)PartIdField;
}

int Device::GetPartRev()
{
    return (int)(ULONG)PartRevField;
}

// The decoder's address from the driver key: "0x8A" or "0x88", else none.
ULONG Device::GetI2cAddress(PPORT_CONFIGURATION_INFORMATION ConfigInfo)
{
    HANDLE key;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(ConfigInfo->PhysicalDeviceObject,
                                            PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL, &key)))
        return 0;

    ULONG address = 0;
    RegistryText data;
    static const WCHAR name[] = u"I2cAddress";
    if (NT_SUCCESS(GetRegistryValue(key, name, sizeof(name), data, REGISTRY_DATA_BYTES))) {
        if (stringsEqual(data.Text, u"0x8a"))
            address = 0x8A;
        else if (stringsEqual(data.Text, u"0x88"))
            address = 0x88;
    }
    ZwClose(key);
    return address;
}

// Reads one value's data. The buffer is cleared first, so its text ends at
// the value's own terminator or at the end of its data.
NTSTATUS Device::GetRegistryValue(HANDLE Handle, PCWSTR KeyNameString, ULONG KeyNameStringLength,
                                  RegistryText &Data, ULONG DataLength)
{
    RtlZeroMemory(&Data, sizeof(Data));

    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, KeyNameString);
    ULONG infoLength = kValueInfoHeaderBytes + KeyNameStringLength + DataLength;
    PKEY_VALUE_FULL_INFORMATION info = (PKEY_VALUE_FULL_INFORMATION)ExAllocatePoolWithTag(
        PagedPool, infoLength, VEXCAP_POOL_TAG);
    if (info == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;

    ULONG resultLength;
    NTSTATUS status = ZwQueryValueKey(Handle, &valueName, KeyValueFullInformation, info,
                                      infoLength, &resultLength);
    if (NT_SUCCESS(status)) {
        if (info->DataLength > DataLength)
            status = STATUS_BUFFER_TOO_SMALL;
        else
            RtlCopyMemory(Data.Text, (PUCHAR)info + info->DataOffset, info->DataLength);
    }
    ExFreePool(info);
    return status;
}

BOOL Device::stringsEqual(PCWSTR first, PCWSTR second)
{
    UNICODE_STRING a;
    UNICODE_STRING b;
    RtlInitUnicodeString(&a, first);
    RtlInitUnicodeString(&b, second);
    return RtlEqualUnicodeString(&a, &b, TRUE);
}

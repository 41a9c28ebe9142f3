// Bring-up and tear-down of the board, filter registration and power.
#include "adapter/adapter.h"
#include "adapter/device_extension.h"
#include "adapter/filters.h"
#include "decoder/decoder.h"
#include "device/device.h"
#include "streams/stream_extension.h"

namespace {

// The only decoder part the board carries.
const LONG kDecoderPartId = 14;

// The catalogue: one stream header and an entry for each stream.
const ULONG kStreamDescriptorSize =
    sizeof(HW_STREAM_HEADER) + STREAM_COUNT * sizeof(HW_STREAM_INFORMATION);
VEX_STATIC_ASSERT(sizeof(void *) != 4 || kStreamDescriptorSize == 440,
                  "the catalogue is 440 bytes");

void FreeBoardDevice(PHW_DEVICE_EXTENSION pHwDevExt)
{
    if (pHwDevExt->BoardDevice != NULL) {
        delete pHwDevExt->BoardDevice;
        pHwDevExt->BoardDevice = NULL;
    }
}

}  // namespace

void HwInitialize(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PPORT_CONFIGURATION_INFORMATION ConfigInfo = pSrb->CommandData.ConfigInfo;
    PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)ConfigInfo->HwDeviceExtension;

    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
    InitializeListHead(&pHwDevExt->AdapterSrbQueue);
    KeInitializeSpinLock(&pHwDevExt->AdapterSpinLock);
    pHwDevExt->I2cAddress = 0;
    pHwDevExt->PhysicalDeviceObject = ConfigInfo->PhysicalDeviceObject;

    UINT error = 0;
    pHwDevExt->I2cScript =
        new (pHwDevExt->I2cScriptStorage) CI2CScript(pHwDevExt->PhysicalDeviceObject, &error);
    if (pHwDevExt->I2cScript == NULL || error != 0) {
        WriteLongNoFence(&pSrb->Status, STATUS_NO_SUCH_DEVICE);
        return;
    }

    // The Device reads the decoder's address from the registry as it is
    // built. A failed bring-up gives back what it created.
    pHwDevExt->BoardDevice = new (NonPagedPool) Device(ConfigInfo);
    if (pHwDevExt->BoardDevice == NULL || pHwDevExt->I2cAddress == 0) {
        FreeBoardDevice(pHwDevExt);
        WriteLongNoFence(&pSrb->Status, STATUS_NO_SUCH_DEVICE);
        return;
    }

    pHwDevExt->PartId = pHwDevExt->BoardDevice->GetPartID();
    pHwDevExt->PartRev = pHwDevExt->BoardDevice->GetPartRev();
    if (pHwDevExt->PartId != kDecoderPartId) {
        FreeBoardDevice(pHwDevExt);
        WriteLongNoFence(&pSrb->Status, STATUS_NO_SUCH_DEVICE);
        return;
    }

    // The output stays off until a stream runs. A board without its
    // decoder, scaler or crossbar object cannot capture at all.
    Decoder *decoder = pHwDevExt->BoardDevice->GetDecoder();
    if (decoder == NULL || pHwDevExt->BoardDevice->GetScaler() == NULL ||
        pHwDevExt->BoardDevice->GetCrossBar() == NULL) {
        FreeBoardDevice(pHwDevExt);
        WriteLongNoFence(&pSrb->Status, STATUS_NO_SUCH_DEVICE);
        return;
    }
    decoder->SetOutputEnabled(FALSE);

    // The board has no I/O ranges of its own; the chip is reached over I2C.
    if (ConfigInfo->NumberOfAccessRanges != 0) {
        FreeBoardDevice(pHwDevExt);
        WriteLongNoFence(&pSrb->Status, STATUS_NO_SUCH_DEVICE);
        return;
    }

    ConfigInfo->StreamDescriptorSize = kStreamDescriptorSize;
    pHwDevExt->VideoPortId = VIDEO_PORT_ID_NONE;
}

void HwUnInitialize(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    FreeBoardDevice((PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension);
    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
}

// Registration failures leave the adapter as it is.
void AdapterCompleteInitialization(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension;

    StreamClassRegisterFilterWithNoKSPins(pHwDevExt->PhysicalDeviceObject, &KSCATEGORY_CROSSBAR,
                                          CROSSBAR_PIN_COUNT, (PBOOL)CrossbarPinDirection,
                                          (PKSPIN_MEDIUM)CrossbarMediums, NULL);
    StreamClassRegisterFilterWithNoKSPins(pHwDevExt->PhysicalDeviceObject, &KSCATEGORY_CAPTURE,
                                          CAPTURE_PIN_COUNT, (PBOOL)CapturePinDirection,
                                          (PKSPIN_MEDIUM)CaptureMediums, NULL);
    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
}

void AdapterPowerState(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension;
    Device *device = pHwDevExt->BoardDevice;
    switch (pSrb->CommandData.DeviceState) {
    case PowerDeviceD0:
        if (device != NULL)
            device->RestoreState();
        break;
    case PowerDeviceD1:
    case PowerDeviceD2:
    case PowerDeviceD3:
        // Surfaces do not survive a power-down; the decoder's settings do.
        WriteULongNoFence(&pHwDevExt->SurfaceLost, TRUE);
        if (device != NULL)
            device->SaveState();
        break;
    default:
        break;
    }
    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
}

// Adapter requests are handled one at a time, in arrival order, each
// completed before the next starts, by whichever thread found the adapter
// idle.
#include "adapter/adapter.h"
#include "adapter/adapter_properties.h"
#include "adapter/device_extension.h"
#include "adapter/stream_catalogue.h"
#include "streams/stream_extension.h"

namespace {

void HandleAdapterRequest(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    switch (pSrb->Command) {
    case SRB_GET_STREAM_INFO:
        AdapterStreamInfo(pSrb);
        break;
    case SRB_GET_DATA_INTERSECTION:
        AdapterFormatFromRange(pSrb);
        break;
    case SRB_OPEN_STREAM:
        AdapterOpenStream(pSrb);
        break;
    case SRB_CLOSE_STREAM:
        AdapterCloseStream(pSrb);
        break;
    case SRB_GET_DEVICE_PROPERTY:
        AdapterGetProperty(pSrb);
        break;
    case SRB_SET_DEVICE_PROPERTY:
        AdapterSetProperty(pSrb);
        break;
    case SRB_UNINITIALIZE_DEVICE:
        HwUnInitialize(pSrb);
        break;
    case SRB_INITIALIZATION_COMPLETE:
        AdapterCompleteInitialization(pSrb);
        break;
    case SRB_CHANGE_POWER_STATE:
        AdapterPowerState(pSrb);
        break;
    case SRB_PAGING_OUT_DRIVER:
        break;
    default:
        WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
        break;
    }
}

void CompleteAdapterRequest(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    StreamClassDeviceNotification(DeviceRequestComplete, pSrb->HwDeviceExtension, pSrb);
}

}  // namespace

void STREAMAPI AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    // The queue and its lock come into being with this request.
    if (pSrb->Command == SRB_INITIALIZE_DEVICE) {
        HwInitialize(pSrb);
        CompleteAdapterRequest(pSrb);
        return;
    }

    PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension;
    KIRQL irql;
    KeAcquireSpinLock(&pHwDevExt->AdapterSpinLock, &irql);
    if (pHwDevExt->AdapterBusy) {
        PSRB_EXTENSION pSrbExt = (PSRB_EXTENSION)pSrb->SRBExtension;
        pSrbExt->pSrb = pSrb;
        InsertTailList(&pHwDevExt->AdapterSrbQueue, &pSrbExt->ListEntry);
        KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);
        return;
    }
    pHwDevExt->AdapterBusy = TRUE;
    KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);

    for (;;) {
        WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
        HandleAdapterRequest(pSrb);
        CompleteAdapterRequest(pSrb);

        KeAcquireSpinLock(&pHwDevExt->AdapterSpinLock, &irql);
        if (IsListEmpty(&pHwDevExt->AdapterSrbQueue)) {
            pHwDevExt->AdapterBusy = FALSE;
            KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);
            return;
        }
        PLIST_ENTRY entry = RemoveHeadList(&pHwDevExt->AdapterSrbQueue);
        KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);
        pSrb = CONTAINING_RECORD(entry, SRB_EXTENSION, ListEntry)->pSrb;
    }
}

// The request stays where it is; its own path completes it. A capture
// thread reads the mark on a read that DirectDraw holds. An open or a close
// is not marked: it runs to its end, and its outcome is its own.
void STREAMAPI AdapterCancelPacket(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    if (pSrb->Command == SRB_OPEN_STREAM || pSrb->Command == SRB_CLOSE_STREAM)
        return;
    WriteLongNoFence(&pSrb->Status, STATUS_CANCELLED);
}

// The host's time-out callback: adapter requests wait on; a held tuner
// change is given back; a stopped or usable capture stream gives its
// waiting reads back.
#include "adapter/adapter.h"
#include "adapter/device_extension.h"
#include "streams/stream_extension.h"

void STREAMAPI AdapterTimeoutPacket(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    if (pSrb->Command >= SRB_GET_STREAM_INFO) {
        pSrb->TimeoutCounter = pSrb->TimeoutOriginal;
        return;
    }

    PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension;
    KIRQL irql;
    KeAcquireSpinLock(&pHwDevExt->AdapterSpinLock, &irql);
    if (pHwDevExt->TunerChangePending) {
        PHW_STREAM_REQUEST_BLOCK pHeldSrb = pHwDevExt->HeldTunerSrb;
        pHwDevExt->HeldTunerSrb = NULL;
        pHwDevExt->TunerChangePending = FALSE;
        KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);
        StreamClassStreamNotification(StreamRequestComplete, pHeldSrb->StreamObject, pHeldSrb);
        return;
    }
    KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);

    PSTREAM_EXTENSION pStrmExt = (PSTREAM_EXTENSION)pSrb->StreamObject->HwStreamExtension;
    if (GetStreamState(pStrmExt) != KSSTATE_STOP && ReadULongNoFence(&pHwDevExt->SurfaceLost)) {
        // The surfaces come back when the client sets a new one.
        pSrb->TimeoutCounter = pSrb->TimeoutOriginal;
        return;
    }

    ULONG streamNumber = pSrb->StreamObject->StreamNumber;
    if (streamNumber == STREAM_CAPTURE || streamNumber == STREAM_VBI)
        EmptyIncomingDataSrbQueue(pStrmExt);
}

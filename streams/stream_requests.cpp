// The two request entry points of every stream. Reads of a capture stream
// wait for its thread; a tuner change written to the analog video input is
// held until the VBI stream reports it; everything else completes at once.
// Each stream handles its control requests one at a time, in arrival order.
#include "adapter/device_extension.h"
#include "adapter/stream_catalogue.h"
#include "streams/capture_thread.h"
#include "streams/stream_state.h"
#include "streams/streams.h"

namespace {

PSTREAM_EXTENSION StreamOf(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    return (PSTREAM_EXTENSION)pSrb->StreamObject->HwStreamExtension;
}

void Complete(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    StreamClassStreamNotification(StreamRequestComplete, pSrb->StreamObject, pSrb);
}

// The bytes a read must hold: the image of the stream's format.
ULONG ImageBytes(PSTREAM_EXTENSION pStrmExt)
{
    if (pStrmExt->pStreamObject->StreamNumber == STREAM_CAPTURE)
        return ((PKS_VIDEOINFOHEADER)pStrmExt->pFormatInfo)->bmiHeader.biSizeImage;
    return ((PKS_VBIINFOHEADER)pStrmExt->pFormatInfo)->BufferSize;
}

// DirectDraw writes a frame into the memory the IRP's MDL describes; a read
// without one, or too small for the image, is never handed over.
BOOL CanHoldFrame(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    return pSrb->Irp != NULL && pSrb->Irp->MdlAddress != NULL &&
           pSrb->CommandData.DataBufferArray->FrameExtent >= ImageBytes(StreamOf(pSrb)) &&
           MmGetMdlByteCount(pSrb->Irp->MdlAddress) >= ImageBytes(StreamOf(pSrb));
}

// The read waits for the thread with its own completion event. The state is
// looked at again under the stream's lock: a stop writes it before it
// takes that lock to command the thread, so a read queued first is in the
// queue the thread empties, and one that comes later sees the stop and
// completes at once. FALSE: not queued.
BOOL QueueRead(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    PSRB_EXTENSION pSrbExt = (PSRB_EXTENSION)pSrb->SRBExtension;
    RtlZeroMemory(pSrbExt, sizeof(SRB_EXTENSION));
    pSrbExt->pSrb = pSrb;
    KeInitializeEvent(&pSrbExt->CaptureEvent, SynchronizationEvent, FALSE);

    KIRQL irql;
    KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    if (GetStreamState(pStrmExt) == KSSTATE_STOP) {
        KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
        return FALSE;
    }
    InsertTailList(&pStrmExt->IncomingDataSrbQueue, &pSrbExt->ListEntry);
    KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
    KeSetEvent(&pStrmExt->ThreadWorkEvent, IO_NO_INCREMENT, FALSE);
    return TRUE;
}

// Holds the write until the next VBI frame reports its change; an earlier
// change not yet reported gives way to it.
void HoldTunerChange(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension;
    PKSSTREAM_HEADER header = pSrb->CommandData.DataBufferArray;
    KIRQL irql;
    KeAcquireSpinLock(&pHwDevExt->AdapterSpinLock, &irql);
    RtlCopyMemory(&pHwDevExt->TunerChangeInfo, header->Data, sizeof(KS_TVTUNER_CHANGE_INFO));
    PHW_STREAM_REQUEST_BLOCK replaced = pHwDevExt->HeldTunerSrb;
    pHwDevExt->HeldTunerSrb = pSrb;
    pHwDevExt->TunerChangePending = TRUE;
    KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);
    if (replaced != NULL)
        Complete(replaced);
}

BOOL IsTunerChange(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension;
    return ReadPointerNoFence((PVOID *)&pHwDevExt->VbiCaptureStream) != NULL &&
           GetStreamState(StreamOf(pSrb)) != KSSTATE_STOP &&
           pSrb->CommandData.DataBufferArray->FrameExtent == sizeof(KS_TVTUNER_CHANGE_INFO);
}

void HandleControlRequest(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    switch (pSrb->Command) {
    case SRB_GET_STREAM_STATE:
        VideoGetState(pSrb);
        break;
    case SRB_SET_STREAM_STATE:
        VideoSetState(pSrb);
        break;
    case SRB_SET_STREAM_PROPERTY:
        VideoSetProperty(pSrb);
        break;
    case SRB_GET_STREAM_PROPERTY:
        VideoGetProperty(pSrb);
        break;
    case SRB_INDICATE_MASTER_CLOCK:
        VideoIndicateMasterClock(pSrb);
        break;
    case SRB_PROPOSE_DATA_FORMAT:
        if (!AdapterVerifyFormat(pSrb->CommandData.OpenFormat,
                                 (int)pSrb->StreamObject->StreamNumber))
            WriteLongNoFence(&pSrb->Status, STATUS_NO_MATCH);
        break;
    default:
        WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
        break;
    }
}

}  // namespace

// Data requests are never failed: what cannot be filled completes empty.
void STREAMAPI VideoReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
    switch (pSrb->Command) {
    case SRB_READ_DATA:
        if (!IsCaptureStream(pStrmExt) || GetStreamState(pStrmExt) == KSSTATE_STOP)
            break;
        if (!CanHoldFrame(pSrb)) {
            pSrb->CommandData.DataBufferArray->DataUsed = 0;
            break;
        }
        if (QueueRead(pSrb))
            return;
        break;
    case SRB_WRITE_DATA:
        if (IsTunerChange(pSrb)) {
            HoldTunerChange(pSrb);
            return;
        }
        break;
    default:
        WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
        break;
    }
    Complete(pSrb);
}

void STREAMAPI VideoReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    KIRQL irql;
    KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    if (pStrmExt->bCtrlSrbProcessing) {
        PSRB_EXTENSION pSrbExt = (PSRB_EXTENSION)pSrb->SRBExtension;
        pSrbExt->pSrb = pSrb;
        InsertTailList(&pStrmExt->CtrlSrbQueue, &pSrbExt->ListEntry);
        KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
        return;
    }
    pStrmExt->bCtrlSrbProcessing = TRUE;
    KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);

    for (;;) {
        WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
        HandleControlRequest(pSrb);
        Complete(pSrb);

        KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
        if (IsListEmpty(&pStrmExt->CtrlSrbQueue)) {
            pStrmExt->bCtrlSrbProcessing = FALSE;
            KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
            return;
        }
        PLIST_ENTRY entry = RemoveHeadList(&pStrmExt->CtrlSrbQueue);
        KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
        pSrb = CONTAINING_RECORD(entry, SRB_EXTENSION, ListEntry)->pSrb;
    }
}

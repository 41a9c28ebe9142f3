// The capture thread of streams 0 and 2: it hands the queued read requests
// to the video port's capture device, waits for DirectDraw to fill them one
// at a time, oldest first, and carries out the state changes' commands.
// Nothing is allocated per buffer: each request's own area carries its
// completion event, the capture information and its queue link.
#include "adapter/device_extension.h"
#include "streams/capture_thread.h"
#include "streams/ddraw_call.h"
#include "streams/streams.h"

namespace {

// How often a run tries again to hand buffers over that DirectDraw would
// not take: 200 ms, relative.
const LONGLONG kRetryInterval = -2000000;

// The request the thread waits on: the oldest one with DirectDraw.
PHW_STREAM_REQUEST_BLOCK OldestWithDirectDraw(PSTREAM_EXTENSION pStrmExt)
{
    PHW_STREAM_REQUEST_BLOCK pSrb = NULL;
    KIRQL irql;
    KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    if (BuffersWithDirectDraw(pStrmExt))
        pSrb = CONTAINING_RECORD(pStrmExt->DirectDrawSrbQueue.Flink, SRB_EXTENSION, ListEntry)
                   ->pSrb;
    KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
    return pSrb;
}

}  // namespace

VOID NTAPI StreamThread(PVOID Context)
{
    PSTREAM_EXTENSION pStrmExt = (PSTREAM_EXTENSION)Context;
    PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;

    // Stands in for a buffer's event while no buffer is with DirectDraw.
    KEVENT noBuffer;
    KeInitializeEvent(&noBuffer, SynchronizationEvent, FALSE);

    SetThreadCommand(pStrmExt, THREAD_IDLE);
    KeSetEvent(&pStrmExt->ThreadAckEvent, IO_NO_INCREMENT, FALSE);

    PHW_STREAM_REQUEST_BLOCK current = NULL;
    for (;;) {
        if (current == NULL)
            current = OldestWithDirectDraw(pStrmExt);

        PVOID objects[THREAD_WAIT_OBJECTS];
        objects[0] = &pStrmExt->ThreadCommandEvent;
        objects[1] = &pStrmExt->ThreadWorkEvent;
        objects[2] = current != NULL ? &((PSRB_EXTENSION)current->SRBExtension)->CaptureEvent
                                     : &noBuffer;
        LARGE_INTEGER timeout;
        timeout.QuadPart = kRetryInterval;
        NTSTATUS status = KeWaitForMultipleObjects(THREAD_WAIT_OBJECTS, objects, WaitAny,
                                                   Executive, KernelMode, FALSE, &timeout, NULL);
        switch (status) {
        case STATUS_WAIT_0:
            HandleStateTransition(pStrmExt);
            break;
        case STATUS_WAIT_0 + 1:
        case STATUS_TIMEOUT:
            if (GetStreamState(pStrmExt) == KSSTATE_RUN &&
                GetThreadCommand(pStrmExt) == THREAD_IDLE &&
                !ReadULongNoFence(&pHwDevExt->SurfaceLost))
                AddBuffersToDirectDraw(pStrmExt);
            break;
        case STATUS_WAIT_0 + 2:
            HandleBusmasterCompletion(current);
            current = NULL;
            break;
        default:
            break;
        }
    }
}

// The DirectDraw calls run with StreamSpinLock held. Once a pause or stop
// has begun no buffer goes over, so that the flush finds them all.
void AddBuffersToDirectDraw(PSTREAM_EXTENSION pStrmExt)
{
    KIRQL irql;
    KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    while (!IsListEmpty(&pStrmExt->IncomingDataSrbQueue) &&
           !IsTakingBack(GetThreadCommand(pStrmExt))) {
        PLIST_ENTRY entry = RemoveHeadList(&pStrmExt->IncomingDataSrbQueue);
        if (!AddBuffer(CONTAINING_RECORD(entry, SRB_EXTENSION, ListEntry)->pSrb)) {
            InsertHeadList(&pStrmExt->IncomingDataSrbQueue, entry);
            break;
        }
        InsertTailList(&pStrmExt->DirectDrawSrbQueue, entry);
    }
    KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
}

// DirectDraw fills the request's buffer, described by its IRP's MDL, and
// then sets the request's own event.
BOOL AddBuffer(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = (PSTREAM_EXTENSION)pSrb->StreamObject->HwStreamExtension;
    PSRB_EXTENSION pSrbExt = (PSRB_EXTENSION)pSrb->SRBExtension;
    if (ReadPointerNoFence(&pStrmExt->hCapture) == NULL && !GetCaptureHandle(pStrmExt))
        return FALSE;

    DDADDVPCAPTUREBUFF in;
    RtlZeroMemory(&in, sizeof(in));
    in.hCapture = ReadPointerNoFence(&pStrmExt->hCapture);
    in.dwFlags = DDADDBUFF_SYSTEMMEMORY;
    in.pMDL = pSrb->Irp->MdlAddress;
    in.pKEvent = &pSrbExt->CaptureEvent;
    in.lpBuffInfo = &pSrbExt->BuffInfo;
    DWORD result;
    return CallDirectDraw(DD_DXAPI_ADDVPCAPTUREBUFFER, &in, sizeof(in), &result, sizeof(result));
}

// DirectDraw then sets the event of every buffer it still holds for the
// stream's capture device.
BOOL FlushBuffers(PSTREAM_EXTENSION pStrmExt)
{
    HANDLE hCapture = ReadPointerNoFence(&pStrmExt->hCapture);
    if (hCapture == NULL)
        return FALSE;
    DWORD result;
    return CallDirectDraw(DD_DXAPI_FLUSHVPCAPTUREBUFFERS, &hCapture, sizeof(hCapture), &result,
                          sizeof(result));
}

// The video port's field counter goes to the first field of the frame after
// the last one captured.
BOOL ResetFieldNumber(PSTREAM_EXTENSION pStrmExt)
{
    PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;
    HANDLE hDirectDraw = ReadPointerNoFence(&pHwDevExt->Ring0DirectDrawHandle);
    HANDLE hVideoPort = ReadPointerNoFence(&pHwDevExt->Ring0VideoPortHandle);
    if (hDirectDraw == NULL || hVideoPort == NULL)
        return FALSE;

    DDSETFIELDNUM in;
    RtlZeroMemory(&in, sizeof(in));
    in.hDirectDraw = hDirectDraw;
    in.hVideoPort = hVideoPort;
    in.dwFieldNum = 0;
    LONGLONG *pictureNumber = NULL;
    if (pStrmExt->pStreamObject->StreamNumber == STREAM_CAPTURE)
        pictureNumber = &pStrmExt->FrameInfo.VideoFrameInfo.PictureNumber;
    else if (pStrmExt->pStreamObject->StreamNumber == STREAM_VBI)
        pictureNumber = &pStrmExt->FrameInfo.VbiFrameInfo.PictureNumber;
    if (pictureNumber != NULL) {
        ULONG next = (ULONG)ReadNoFence64(pictureNumber) + 1;
        in.dwFieldNum = ReadULongNoFence(&pStrmExt->dwCaptureEveryNFields) * next;
    }
    DWORD result;
    return CallDirectDraw(DD_DXAPI_SET_VP_FIELD_NUMBER, &in, sizeof(in), &result, sizeof(result));
}

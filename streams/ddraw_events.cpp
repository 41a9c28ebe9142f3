// Display events from DirectDraw: a mode change or a DOS box takes the
// surfaces away and gives them back, and DirectDraw may close the objects
// whose kernel handles the driver holds. The video-port streams' clients
// hear of it through their format-change event.
#include "adapter/device_extension.h"
#include "streams/ddraw_call.h"
#include "streams/streams.h"

namespace {

// The display events a video-port stream registers for, in order.
const DWORD kDisplayEvents[] = {DDEVENT_PRERESCHANGE, DDEVENT_POSTRESCHANGE,
                                DDEVENT_PREDOSBOX, DDEVENT_POSTDOSBOX};

// The client learns of a new format only after a pause of 200 ms.
const LONGLONG kRenegotiationPause = -2000000;

// One call per event, stopping at the first DirectDraw refuses.
BOOL CallForDisplayEvents(DWORD function, PSTREAM_EXTENSION pStrmExt)
{
    PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;
    for (ULONG i = 0; i < sizeof(kDisplayEvents) / sizeof(kDisplayEvents[0]); i++) {
        DDREGISTERCALLBACK in;
        RtlZeroMemory(&in, sizeof(in));
        in.hDirectDraw = ReadPointerNoFence(&pHwDevExt->Ring0DirectDrawHandle);
        in.dwEvents = kDisplayEvents[i];
        in.pfnCallback = DirectDrawEventCallback;
        in.dwParam1 = 0;
        in.dwParam2 = 0;
        in.pContext = pStrmExt;
        DWORD result;
        if (!CallDirectDraw(function, &in, sizeof(in), &result, sizeof(result)))
            return FALSE;
    }
    return TRUE;
}

// The surfaces are about to go: streams cannot start, and the capture
// streams take their buffers back from DirectDraw.
void SurfacesGoing(PSTREAM_EXTENSION pStrmExt)
{
    PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;
    WriteULongNoFence(&pHwDevExt->SurfaceLost, TRUE);
    // Counted before the streams are looked at, so that a capture stream
    // closing now waits until its flush is over (ForgetAdapterStream).
    InterlockedExchangeAdd(&pHwDevExt->StreamFlushesRunning, 1);
    PSTREAM_EXTENSION capture = (PSTREAM_EXTENSION)InterlockedCompareExchangePointer(
        (PVOID *)&pHwDevExt->CaptureStream, NULL, NULL);
    if (capture != NULL)
        FlushBuffers(capture);
    PSTREAM_EXTENSION vbi = (PSTREAM_EXTENSION)InterlockedCompareExchangePointer(
        (PVOID *)&pHwDevExt->VbiCaptureStream, NULL, NULL);
    if (vbi != NULL)
        FlushBuffers(vbi);
    InterlockedExchangeAdd(&pHwDevExt->StreamFlushesRunning, -1);
}

}  // namespace

BOOL RegisterForDirectDrawEvents(PSTREAM_EXTENSION pStrmExt)
{
    if (!CallForDisplayEvents(DD_DXAPI_REGISTER_CALLBACK, pStrmExt))
        return FALSE;
    pStrmExt->bEventsRegistered = TRUE;
    return TRUE;
}

BOOL UnregisterForDirectDrawEvents(PSTREAM_EXTENSION pStrmExt)
{
    if (!CallForDisplayEvents(DD_DXAPI_UNREGISTER_CALLBACK, pStrmExt))
        return FALSE;
    pStrmExt->bEventsRegistered = FALSE;
    return TRUE;
}

// Called in DirectDraw's context. The display events and the capture
// device's close come with the stream that registered them, the closes of
// DirectDraw and the video port with the adapter. A handle DirectDraw
// closed is only forgotten.
ULONG DDAPI DirectDrawEventCallback(DWORD dwEvent, PVOID pContext, DWORD, DWORD)
{
    switch (dwEvent) {
    case DDNOTIFY_PRERESCHANGE:
    case DDNOTIFY_PREDOSBOX:
        SurfacesGoing((PSTREAM_EXTENSION)pContext);
        break;
    case DDNOTIFY_POSTRESCHANGE:
    case DDNOTIFY_POSTDOSBOX:
        AttemptRenegotiation((PSTREAM_EXTENSION)pContext);
        break;
    case DDNOTIFY_CLOSEDIRECTDRAW: {
        PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)pContext;
        WritePointerNoFence(&pHwDevExt->Ring0DirectDrawHandle, NULL);
        WriteULongNoFence(&pHwDevExt->DDrawHandle, 0);
        break;
    }
    case DDNOTIFY_CLOSEVIDEOPORT: {
        PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)pContext;
        WritePointerNoFence(&pHwDevExt->Ring0VideoPortHandle, NULL);
        WriteULongNoFence(&pHwDevExt->VideoPortId, VIDEO_PORT_ID_NONE);
        break;
    }
    case DDNOTIFY_CLOSECAPTURE:
        WritePointerNoFence(&((PSTREAM_EXTENSION)pContext)->hCapture, NULL);
        break;
    default:
        break;
    }
    return 0;
}

NTSTATUS STREAMAPI VPStreamEventProc(PHW_EVENT_DESCRIPTOR pEvent)
{
    PSTREAM_EXTENSION pStrmExt = (PSTREAM_EXTENSION)pEvent->StreamObject->HwStreamExtension;
    if (pEvent->Enable)
        InterlockedIncrement((LONG *)&pStrmExt->nEventsEnabled);
    else
        InterlockedDecrement((LONG *)&pStrmExt->nEventsEnabled);
    return STATUS_SUCCESS;
}

// Tells a video-port stream's client that the video port must be set up
// again, and gives it time to begin; nothing when no client listens.
void AttemptRenegotiation(PSTREAM_EXTENSION pStrmExt)
{
    if (ReadULongNoFence(&pStrmExt->nEventsEnabled) == 0)
        return;
    switch (pStrmExt->pStreamObject->StreamNumber) {
    case STREAM_VIDEOPORT:
        StreamClassStreamNotification(SignalMultipleStreamEvents, pStrmExt->pStreamObject,
                                      &MY_KSEVENTSETID_VPNOTIFY,
                                      (ULONG)KSEVENT_VPNOTIFY_FORMATCHANGE);
        break;
    case STREAM_VPVBI:
        StreamClassStreamNotification(SignalMultipleStreamEvents, pStrmExt->pStreamObject,
                                      &MY_KSEVENTSETID_VPVBINOTIFY,
                                      (ULONG)KSEVENT_VPVBINOTIFY_FORMATCHANGE);
        break;
    default:
        break;
    }
    LARGE_INTEGER pause;
    pause.QuadPart = kRenegotiationPause;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
}

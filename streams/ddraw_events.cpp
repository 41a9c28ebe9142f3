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

// The registration record of one display event of the stream.
BOOL CallForDisplayEvent(DWORD function, PSTREAM_EXTENSION pStrmExt, DWORD event)
{
    PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;
    DDREGISTERCALLBACK in;
    RtlZeroMemory(&in, sizeof(in));
    in.hDirectDraw = ReadPointerNoFence(&pHwDevExt->Ring0DirectDrawHandle);
    in.dwEvents = event;
    in.pfnCallback = DirectDrawEventCallback;
    in.dwParam1 = 0;
    in.dwParam2 = 0;
    in.pContext = pStrmExt;
    DWORD result;
    return CallDirectDraw(function, &in, sizeof(in), &result, sizeof(result));
}

// The surfaces are about to go: streams cannot start, and the capture
// streams take their buffers back from DirectDraw.
void SurfacesGoing(PSTREAM_EXTENSION pStrmExt)
{
    PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;
    WriteULongNoFence(&pHwDevExt->SurfaceLost, TRUE);
    PSTREAM_EXTENSION capture = (PSTREAM_EXTENSION)InterlockedCompareExchangePointer(
        (PVOID *)&pHwDevExt->CaptureStream, NULL, NULL);
    if (capture != NULL)
        FlushBuffers(capture);
    PSTREAM_EXTENSION vbi = (PSTREAM_EXTENSION)InterlockedCompareExchangePointer(
        (PVOID *)&pHwDevExt->VbiCaptureStream, NULL, NULL);
    if (vbi != NULL)
        FlushBuffers(vbi);
}

// A notification that comes with a stream: the stream that registered the
// display event, or whose capture device DirectDraw closes.
void StreamNotification(DWORD dwEvent, PSTREAM_EXTENSION pStrmExt)
{
    switch (dwEvent) {
    case DDNOTIFY_PRERESCHANGE:
    case DDNOTIFY_PREDOSBOX:
        SurfacesGoing(pStrmExt);
        break;
    case DDNOTIFY_POSTRESCHANGE:
    case DDNOTIFY_POSTDOSBOX:
        AttemptRenegotiation(pStrmExt);
        break;
    default:
        WritePointerNoFence(&pStrmExt->hCapture, NULL);
        break;
    }
}

}  // namespace

// Each event is registered once: after a registration that failed part-way
// the next one adds only the events still missing.
BOOL RegisterForDirectDrawEvents(PSTREAM_EXTENSION pStrmExt)
{
    for (ULONG i = 0; i < sizeof(kDisplayEvents) / sizeof(kDisplayEvents[0]); i++) {
        const DWORD event = kDisplayEvents[i];
        if (pStrmExt->RegisteredEvents & event)
            continue;
        if (!CallForDisplayEvent(DD_DXAPI_REGISTER_CALLBACK, pStrmExt, event))
            return FALSE;
        pStrmExt->RegisteredEvents |= event;
    }
    pStrmExt->bEventsRegistered = TRUE;
    return TRUE;
}

// Every registered event is tried, even after one DirectDraw refuses: each
// one left registered would call into a stream the host frees.
BOOL UnregisterForDirectDrawEvents(PSTREAM_EXTENSION pStrmExt)
{
    for (ULONG i = 0; i < sizeof(kDisplayEvents) / sizeof(kDisplayEvents[0]); i++) {
        const DWORD event = kDisplayEvents[i];
        if ((pStrmExt->RegisteredEvents & event) &&
            CallForDisplayEvent(DD_DXAPI_UNREGISTER_CALLBACK, pStrmExt, event))
            pStrmExt->RegisteredEvents &= ~event;
    }
    if (pStrmExt->RegisteredEvents != 0)
        return FALSE;
    pStrmExt->bEventsRegistered = FALSE;
    return TRUE;
}

// Called in DirectDraw's context. The display events and the capture
// device's close come with the stream that registered them, the closes of
// DirectDraw and the video port with the adapter. A handle DirectDraw
// closed is only forgotten. While a notification uses a stream it is
// counted, so that a close waits for it (WaitForDirectDrawCallbacks).
ULONG DDAPI DirectDrawEventCallback(DWORD dwEvent, PVOID pContext, DWORD, DWORD)
{
    switch (dwEvent) {
    case DDNOTIFY_PRERESCHANGE:
    case DDNOTIFY_PREDOSBOX:
    case DDNOTIFY_POSTRESCHANGE:
    case DDNOTIFY_POSTDOSBOX:
    case DDNOTIFY_CLOSECAPTURE: {
        PSTREAM_EXTENSION pStrmExt = (PSTREAM_EXTENSION)pContext;
        PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;
        InterlockedIncrement(&pHwDevExt->CallbacksRunning);
        StreamNotification(dwEvent, pStrmExt);
        InterlockedDecrement(&pHwDevExt->CallbacksRunning);
        break;
    }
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
    default:
        break;
    }
    return 0;
}

void WaitForDirectDrawCallbacks(PHW_DEVICE_EXTENSION pHwDevExt)
{
    while (InterlockedExchangeAdd(&pHwDevExt->CallbacksRunning, 0) != 0) {
        LARGE_INTEGER interval;
        interval.QuadPart = -10000;  // 1 ms, relative
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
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

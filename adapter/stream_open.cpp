// Opening and closing the capture filter's streams. The open builds the
// stream's record, keeps a copy of the format's info header, points the
// decoder at the new picture and starts the capture thread of streams 0
// and 2; the close undoes it. The first open restores the board's saved
// settings and the last close saves them and gives the DirectDraw kernel
// handles back.
#include "adapter/device_extension.h"
#include "adapter/stream_catalogue.h"
#include "decoder/decoder.h"
#include "device/device.h"
#include "device/pool.h"
#include "streams/capture_thread.h"
#include "streams/streams.h"

namespace {

BOOL IsGuid(const GUID &guid, const GUID &expected)
{
    return RtlEqualMemory(&guid, &expected, sizeof(GUID));
}

// Bytes of the format after its KSDATAFORMAT head; the host passes a
// format whose FormatSize is its length.
ULONG InfoHeaderRoom(PKSDATAFORMAT format)
{
    return format->FormatSize - sizeof(KSDATAFORMAT);
}

// The video info header as long as its bitmap header says, when that is
// at least the whole bitmap header and stays within the format; else 0.
ULONG VideoInfoHeaderLength(PKSDATAFORMAT format)
{
    const ULONG room = InfoHeaderRoom(format);
    if (room < sizeof(KS_VIDEOINFOHEADER))
        return 0;
    const ULONG biSize = ((PKS_VIDEOINFOHEADER)(format + 1))->bmiHeader.biSize;
    const ULONG before = FIELD_OFFSET(KS_VIDEOINFOHEADER, bmiHeader);
    if (biSize < sizeof(KS_BITMAPINFOHEADER) || biSize > room - before)
        return 0;
    return before + biSize;
}

PVOID CopyInfoHeader(PKSDATAFORMAT format, ULONG length)
{
    PVOID copy = ExAllocatePoolWithTag(NonPagedPool, length, VEXCAP_POOL_TAG);
    if (copy != NULL)
        RtlCopyMemory(copy, format + 1, length);
    return copy;
}

void FreeFormatCopy(PSTREAM_EXTENSION pStrmExt)
{
    if (pStrmExt->pFormatInfo != NULL) {
        ExFreePool(pStrmExt->pFormatInfo);
        pStrmExt->pFormatInfo = NULL;
    }
}

// Published with a full barrier: a display notification that finds the
// stream also finds its extension filled in.
void SetAdapterStream(PSTREAM_EXTENSION *slot, PSTREAM_EXTENSION pStrmExt)
{
    InterlockedExchangePointer((PVOID *)slot, pStrmExt);
}

PSTREAM_EXTENSION GetAdapterStream(PSTREAM_EXTENSION *slot)
{
    return (PSTREAM_EXTENSION)ReadPointerNoFence((PVOID *)slot);
}

// What the open does for the format it was given; the result goes to the
// request's Status.
NTSTATUS TakeFormat(PHW_DEVICE_EXTENSION pHwDevExt, PSTREAM_EXTENSION pStrmExt,
                    PKSDATAFORMAT format)
{
    Device *device = pHwDevExt->BoardDevice;
    if (IsGuid(format->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        const ULONG length = VideoInfoHeaderLength(format);
        if (length == 0)
            return STATUS_INVALID_PARAMETER;
        pStrmExt->pFormatInfo = CopyInfoHeader(format, length);
        if (pStrmExt->pFormatInfo == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        const KS_BITMAPINFOHEADER &bitmap = ((PKS_VIDEOINFOHEADER)pStrmExt->pFormatInfo)->bmiHeader;
        MRect rect = {0, 0, bitmap.biWidth, bitmap.biHeight};
        device->SetRect(rect);
        PSTREAM_EXTENSION videoPort = GetAdapterStream(&pHwDevExt->VideoPortStream);
        if (videoPort != NULL)
            AttemptRenegotiation(videoPort);
        SetAdapterStream(&pHwDevExt->CaptureStream, pStrmExt);
        return STATUS_SUCCESS;
    }
    if (IsGuid(format->Specifier, KSDATAFORMAT_SPECIFIER_ANALOGVIDEO))
        return STATUS_SUCCESS;
    if (IsGuid(format->Specifier, KSDATAFORMAT_SPECIFIER_VBI)) {
        if (InfoHeaderRoom(format) < sizeof(KS_VBIINFOHEADER))
            return STATUS_INVALID_PARAMETER;
        pStrmExt->pFormatInfo = CopyInfoHeader(format, sizeof(KS_VBIINFOHEADER));
        if (pStrmExt->pFormatInfo == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The first VBI frame carries the header.
        KIRQL irql;
        KeAcquireSpinLock(&pHwDevExt->AdapterSpinLock, &irql);
        pHwDevExt->VbiInfoChanged = TRUE;
        KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);
        SetAdapterStream(&pHwDevExt->VbiCaptureStream, pStrmExt);
        return STATUS_SUCCESS;
    }
    if (IsGuid(format->Specifier, KSDATAFORMAT_SPECIFIER_NONE)) {
        if (IsGuid(format->SubFormat, KSDATAFORMAT_SUBTYPE_VPVideo)) {
            // The capture stream's picture size wins over the default.
            if (GetAdapterStream(&pHwDevExt->CaptureStream) == NULL) {
                MRect rect = {0, 0, device->GetDefaultDecoderWidth(),
                              device->GetDefaultDecoderHeight()};
                device->SetRect(rect);
            }
            SetAdapterStream(&pHwDevExt->VideoPortStream, pStrmExt);
            return STATUS_SUCCESS;
        }
        if (IsGuid(format->SubFormat, KSDATAFORMAT_SUBTYPE_VPVBI)) {
            device->GetDecoder()->SetVBIEN(TRUE);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNSUCCESSFUL;
}

// The host's stream object takes the stream's callbacks and buffer needs
// from its catalogue entry.
void CopyStreamTemplate(PHW_STREAM_OBJECT object)
{
    const HW_STREAM_OBJECT &stream = Streams[object->StreamNumber].hwStreamObject;
    object->ReceiveDataPacket = stream.ReceiveDataPacket;
    object->ReceiveControlPacket = stream.ReceiveControlPacket;
    object->HwClockObject = stream.HwClockObject;
    object->Dma = stream.Dma;
    object->Pio = stream.Pio;
    object->StreamHeaderMediaSpecific = stream.StreamHeaderMediaSpecific;
    object->StreamHeaderWorkspace = stream.StreamHeaderWorkspace;
    object->Allocator = stream.Allocator;
    object->HwEventRoutine = stream.HwEventRoutine;
}

// The adapter forgets a capture stream whose extension the host is about to
// free: a display notification that found the stream before it was
// forgotten has finished its flush when this returns.
void ForgetAdapterStream(PHW_DEVICE_EXTENSION pHwDevExt, PSTREAM_EXTENSION *slot)
{
    InterlockedExchangePointer((PVOID *)slot, NULL);
    WaitForDirectDrawCallbacks(pHwDevExt);
}

// A failed start leaves nothing of the stream behind: the host never
// closes a stream whose open failed.
void ForgetCaptureStream(PHW_DEVICE_EXTENSION pHwDevExt, PSTREAM_EXTENSION pStrmExt)
{
    FreeFormatCopy(pStrmExt);
    if (GetAdapterStream(&pHwDevExt->CaptureStream) == pStrmExt)
        ForgetAdapterStream(pHwDevExt, &pHwDevExt->CaptureStream);
    if (GetAdapterStream(&pHwDevExt->VbiCaptureStream) == pStrmExt)
        ForgetAdapterStream(pHwDevExt, &pHwDevExt->VbiCaptureStream);
}

// The thread is running once it has said so. Its object is referenced, so
// that the close can wait for the thread to end: after its last
// acknowledgement it still runs driver code.
BOOL StartStreamThread(PSTREAM_EXTENSION pStrmExt)
{
    InitializeListHead(&pStrmExt->IncomingDataSrbQueue);
    InitializeListHead(&pStrmExt->DirectDrawSrbQueue);
    InitializeListHead(&pStrmExt->ReturnedSrbQueue);
    SetThreadCommand(pStrmExt, THREAD_STARTING);
    KeResetEvent(&pStrmExt->ThreadAckEvent);
    if (!CreateStreamThread(pStrmExt))
        return FALSE;
    if (ObReferenceObjectByHandle(pStrmExt->hThread, SYNCHRONIZE, NULL, KernelMode,
                                  &pStrmExt->ThreadObject, NULL) != STATUS_SUCCESS)
        pStrmExt->ThreadObject = NULL;
    KeWaitForSingleObject(&pStrmExt->ThreadAckEvent, Executive, KernelMode, FALSE, NULL);
    ZwClose(pStrmExt->hThread);
    pStrmExt->hThread = NULL;
    return TRUE;
}

// Ends the thread of stream 0 or 2 with no buffer left with DirectDraw. A
// stream the host did not stop is stopped first. After a pause or stop
// that DirectDraw did not let finish, the close never gives up: the host
// frees the reads, their per-request areas (the event and the capture
// information DirectDraw writes) and their buffers once the close returns,
// so a buffer DirectDraw still holds must come back first. Closing the
// capture device gives every buffer back; should DirectDraw refuse that
// too, the close waits for the buffers without a limit.
void EndStreamThread(PSTREAM_EXTENSION pStrmExt)
{
    if (GetStreamState(pStrmExt) != KSSTATE_STOP) {
        SetStreamState(pStrmExt, KSSTATE_STOP);
        TakeBuffersBack(pStrmExt, THREAD_STOP);
    }
    if (IsTakingBack(GetThreadCommand(pStrmExt))) {
        ReleaseCaptureHandle(pStrmExt);
        while (IsTakingBack(GetThreadCommand(pStrmExt)))
            KeWaitForSingleObject(&pStrmExt->ThreadAckEvent, Executive, KernelMode, FALSE, NULL);
    }
    SendThreadCommand(pStrmExt, THREAD_TERMINATE, NULL);
    if (pStrmExt->ThreadObject != NULL) {
        KeWaitForSingleObject(pStrmExt->ThreadObject, Executive, KernelMode, FALSE, NULL);
        ObDereferenceObject(pStrmExt->ThreadObject);
        pStrmExt->ThreadObject = NULL;
    }
    ReleaseCaptureHandle(pStrmExt);
}

// The write that carried a tuner change not yet reported completes now:
// any held write, or (`owner` not null) only one sent to that stream.
void CompleteHeldTunerChange(PHW_DEVICE_EXTENSION pHwDevExt, PHW_STREAM_OBJECT owner)
{
    KIRQL irql;
    KeAcquireSpinLock(&pHwDevExt->AdapterSpinLock, &irql);
    PHW_STREAM_REQUEST_BLOCK held = pHwDevExt->HeldTunerSrb;
    if (held != NULL && owner != NULL && held->StreamObject != owner) {
        KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);
        return;
    }
    pHwDevExt->HeldTunerSrb = NULL;
    pHwDevExt->TunerChangePending = FALSE;
    KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);
    if (held != NULL)
        StreamClassStreamNotification(StreamRequestComplete, held->StreamObject, held);
}

}  // namespace

BOOL CreateStreamThread(PSTREAM_EXTENSION pStrmExt)
{
    return PsCreateSystemThread(&pStrmExt->hThread, 0, NULL, NULL, NULL, StreamThread,
                                pStrmExt) == STATUS_SUCCESS;
}

void AdapterOpenStream(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension;
    PHW_STREAM_OBJECT object = pSrb->StreamObject;
    PSTREAM_EXTENSION pStrmExt = (PSTREAM_EXTENSION)object->HwStreamExtension;
    PKSDATAFORMAT format = pSrb->CommandData.OpenFormat;

    RtlZeroMemory(pStrmExt, sizeof(STREAM_EXTENSION));
    // Even an open that fails has the board as it was saved.
    if (pHwDevExt->OpenStreamCount == 0)
        pHwDevExt->BoardDevice->RestoreState();

    if (object->StreamNumber >= NumStreams || format == NULL ||
        format->FormatSize < sizeof(KSDATAFORMAT) ||
        !AdapterVerifyFormat(format, (int)object->StreamNumber)) {
        WriteLongNoFence(&pSrb->Status, STATUS_INVALID_PARAMETER);
        return;
    }
    // The outcome is kept here: the request's Status belongs to the host
    // as well.
    NTSTATUS status = TakeFormat(pHwDevExt, pStrmExt, format);
    if (status != STATUS_SUCCESS) {
        WriteLongNoFence(&pSrb->Status, status);
        return;
    }

    CopyStreamTemplate(object);
    pStrmExt->pHwDevExt = pHwDevExt;
    pStrmExt->pStreamObject = object;
    InitializeListHead(&pStrmExt->CtrlSrbQueue);
    KeInitializeSpinLock(&pStrmExt->StreamSpinLock);
    KeInitializeEvent(&pStrmExt->ThreadAckEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pStrmExt->ThreadCommandEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pStrmExt->ThreadWorkEvent, SynchronizationEvent, FALSE);

    if (IsCaptureStream(pStrmExt) && !StartStreamThread(pStrmExt)) {
        ForgetCaptureStream(pHwDevExt, pStrmExt);
        WriteLongNoFence(&pSrb->Status, STATUS_INSUFFICIENT_RESOURCES);
        return;
    }

    pHwDevExt->OpenStreamCount++;
    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
}

void AdapterCloseStream(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PHW_DEVICE_EXTENSION pHwDevExt = (PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension;
    PSTREAM_EXTENSION pStrmExt = (PSTREAM_EXTENSION)pSrb->StreamObject->HwStreamExtension;
    Device *device = pHwDevExt->BoardDevice;

    // A tuner change written to this stream and still held would outlive
    // the stream; it completes with the close.
    CompleteHeldTunerChange(pHwDevExt, pSrb->StreamObject);

    switch (pSrb->StreamObject->StreamNumber) {
    case STREAM_CAPTURE:
        EndStreamThread(pStrmExt);
        FreeFormatCopy(pStrmExt);
        SetAdapterStream(&pHwDevExt->CaptureStream, NULL);
        break;
    case STREAM_VBI:
        EndStreamThread(pStrmExt);
        device->GetDecoder()->SetVBIEN(FALSE);
        FreeFormatCopy(pStrmExt);
        SetAdapterStream(&pHwDevExt->VbiCaptureStream, NULL);
        CompleteHeldTunerChange(pHwDevExt, NULL);
        break;
    case STREAM_VIDEOPORT:
        SetAdapterStream(&pHwDevExt->VideoPortStream, NULL);
        if (pStrmExt->RegisteredEvents != 0)
            UnregisterForDirectDrawEvents(pStrmExt);
        break;
    case STREAM_VPVBI:
        if (pStrmExt->RegisteredEvents != 0)
            UnregisterForDirectDrawEvents(pStrmExt);
        break;
    default:
        break;
    }
    // A display notification that found the stream before it was forgotten
    // or unregistered may still use it (a renegotiation sleeps 200 ms).
    WaitForDirectDrawCallbacks(pHwDevExt);

    // The last stream gives the client's DirectDraw objects back, whether or
    // not DirectDraw takes the handles, and saves the board.
    if (--pHwDevExt->OpenStreamCount == 0) {
        ReleaseRing0VideoPortHandle(pStrmExt);
        WriteULongNoFence(&pHwDevExt->VideoPortId, VIDEO_PORT_ID_NONE);
        ReleaseRing0DirectDrawHandle(pStrmExt);
        WriteULongNoFence(&pHwDevExt->DDrawHandle, 0);
        WriteULongNoFence(&pHwDevExt->SurfaceLost, FALSE);
        device->SaveState();
    }
    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
}

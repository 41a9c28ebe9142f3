// The stream state machine and the command handshake with the capture
// thread.
//
// A state change of a capture stream writes the new state before it
// commands the thread, so that reads that arrive once a stop has begun
// complete at once. A read that looked at the state just before looks
// again under the stream's lock, which the stop takes after writing the
// state, before the thread empties the queue (VideoReceiveDataPacket). The
// command word, written under the stream's
// lock, keeps the thread from handing a buffer over once a pause or stop
// has begun.
//
// A pause or stop waits a limited time for DirectDraw to give back the
// buffers the flush asked for. When the limit passes the change reports
// STATUS_UNSUCCESSFUL and the stream is back in the state it was in, while
// the take-back stays pending: the thread completes none of those buffers,
// since DirectDraw may still write into them, hands no new read over, and
// finishes the take-back when DirectDraw gives the last one back. Until then
// the stream cannot run; another pause or stop flushes again and waits again.
#include "adapter/device_extension.h"
#include "decoder/decoder.h"
#include "device/device.h"
#include "streams/capture_thread.h"
#include "streams/stream_state.h"
#include "streams/streams.h"

namespace {

void SetDecoderOutput(PSTREAM_EXTENSION pStrmExt, BOOL enable)
{
    pStrmExt->pHwDevExt->BoardDevice->GetDecoder()->SetOutputEnabled(enable);
}

void ClearFrameInfo(PSTREAM_EXTENSION pStrmExt)
{
    if (pStrmExt->pStreamObject->StreamNumber == STREAM_CAPTURE)
        RtlZeroMemory(&pStrmExt->FrameInfo.VideoFrameInfo, sizeof(KS_FRAME_INFO));
    else
        RtlZeroMemory(&pStrmExt->FrameInfo.VbiFrameInfo, sizeof(KS_VBI_FRAME_INFO));
}

// The new state is in place while the thread takes the buffers back; a
// take-back that DirectDraw does not let finish in time leaves the old one.
void ChangeTakingBuffersBack(PHW_STREAM_REQUEST_BLOCK pSrb, PSTREAM_EXTENSION pStrmExt,
                             KSSTATE state, STREAM_THREAD_COMMAND command)
{
    KSSTATE before = GetStreamState(pStrmExt);
    SetStreamState(pStrmExt, state);
    if (TakeBuffersBack(pStrmExt, command))
        return;
    SetStreamState(pStrmExt, before);
    WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
}

void Stop(PHW_STREAM_REQUEST_BLOCK pSrb, PSTREAM_EXTENSION pStrmExt)
{
    switch (pSrb->StreamObject->StreamNumber) {
    case STREAM_CAPTURE:
    case STREAM_VBI:
        ChangeTakingBuffersBack(pSrb, pStrmExt, KSSTATE_STOP, THREAD_STOP);
        break;
    case STREAM_VIDEOPORT:
    case STREAM_VPVBI:
        SetDecoderOutput(pStrmExt, FALSE);
        SetStreamState(pStrmExt, KSSTATE_STOP);
        break;
    default:
        SetStreamState(pStrmExt, KSSTATE_STOP);
        break;
    }
}

void Pause(PHW_STREAM_REQUEST_BLOCK pSrb, PSTREAM_EXTENSION pStrmExt)
{
    KSSTATE current = GetStreamState(pStrmExt);
    BOOL fromStop = current == KSSTATE_STOP || current == KSSTATE_ACQUIRE;
    if (fromStop && ReadULongNoFence(&pStrmExt->pHwDevExt->SurfaceLost)) {
        WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
        return;
    }
    if (!IsCaptureStream(pStrmExt)) {
        SetStreamState(pStrmExt, KSSTATE_PAUSE);
        return;
    }
    if (fromStop) {
        // A stream that went from RUN to ACQUIRE may still have buffers out,
        // and the thread writes the frame information of each that comes
        // back filled, one it has just had back included: the take-back's
        // handshake has it done before the information is cleared.
        if (pStrmExt->bTakeBackDue && !TakeBuffersBack(pStrmExt, THREAD_PAUSE)) {
            WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
            return;
        }
        ClearFrameInfo(pStrmExt);
        ResetFieldNumber(pStrmExt);
        if (!GetCaptureHandle(pStrmExt)) {
            WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
            return;
        }
        SetStreamState(pStrmExt, KSSTATE_PAUSE);
    } else if (current == KSSTATE_RUN) {
        ChangeTakingBuffersBack(pSrb, pStrmExt, KSSTATE_PAUSE, THREAD_PAUSE);
    }
}

void Run(PHW_STREAM_REQUEST_BLOCK pSrb, PSTREAM_EXTENSION pStrmExt)
{
    if (ReadULongNoFence(&pStrmExt->pHwDevExt->SurfaceLost)) {
        WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
        return;
    }
    switch (pSrb->StreamObject->StreamNumber) {
    case STREAM_CAPTURE:
    case STREAM_VBI:
        // Buffers of an earlier pause or stop are still with DirectDraw.
        if (IsTakingBack(GetThreadCommand(pStrmExt))) {
            WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
            return;
        }
        ResetFieldNumber(pStrmExt);
        SetStreamState(pStrmExt, KSSTATE_RUN);
        pStrmExt->bTakeBackDue = TRUE;
        SendThreadCommand(pStrmExt, THREAD_RUN, NULL);
        break;
    case STREAM_VIDEOPORT:
    case STREAM_VPVBI:
        SetDecoderOutput(pStrmExt, TRUE);
        SetStreamState(pStrmExt, KSSTATE_RUN);
        break;
    default:
        SetStreamState(pStrmExt, KSSTATE_RUN);
        break;
    }
}

}  // namespace

void VideoGetState(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = (PSTREAM_EXTENSION)pSrb->StreamObject->HwStreamExtension;
    KSSTATE state = GetStreamState(pStrmExt);
    pSrb->CommandData.StreamState = state;
    pSrb->ActualBytesTransferred = sizeof(KSSTATE);
    // A paused capture source has nothing to show yet.
    if (state == KSSTATE_PAUSE)
        WriteLongNoFence(&pSrb->Status, STATUS_NO_DATA_DETECTED);
}

void VideoSetState(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = (PSTREAM_EXTENSION)pSrb->StreamObject->HwStreamExtension;
    // The host may ask for any value, not only a KSSTATE.
    ULONG requested;
    RtlCopyMemory(&requested, &pSrb->CommandData.StreamState, sizeof(requested));
    switch (requested) {
    case KSSTATE_STOP:
        Stop(pSrb, pStrmExt);
        break;
    case KSSTATE_ACQUIRE:
        SetStreamState(pStrmExt, KSSTATE_ACQUIRE);
        break;
    case KSSTATE_PAUSE:
        Pause(pSrb, pStrmExt);
        break;
    case KSSTATE_RUN:
        Run(pSrb, pStrmExt);
        break;
    default:
        break;
    }
}

// A null handle removes the clock.
void VideoIndicateMasterClock(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = (PSTREAM_EXTENSION)pSrb->StreamObject->HwStreamExtension;
    WritePointerNoFence(&pStrmExt->hMasterClock, pSrb->CommandData.MasterClockHandle);
}

// The acknowledgement is reset first, so that one the thread gives while
// the flush is still under way is not lost; the command is in place, under
// the stream's lock, before the flush, so that every buffer the flush
// returns finds it and the thread hands no buffer over after the flush.
BOOL SendThreadCommand(PSTREAM_EXTENSION pStrmExt, STREAM_THREAD_COMMAND command,
                       PLARGE_INTEGER limit)
{
    KeResetEvent(&pStrmExt->ThreadAckEvent);
    KIRQL irql;
    KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    SetThreadCommand(pStrmExt, command);
    KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
    if (IsTakingBack(command))
        FlushBuffers(pStrmExt);
    KeSetEvent(&pStrmExt->ThreadCommandEvent, IO_NO_INCREMENT, FALSE);
    // The acknowledgement of the command before this one (a pause or stop
    // that timed out, finished by DirectDraw's last buffer just as this one
    // was written) can still arrive: this command is carried out only once
    // the command word no longer holds it. Every pass waits for the same
    // moment, so that such an acknowledgement does not lengthen the limit.
    LARGE_INTEGER deadline;
    PLARGE_INTEGER until = NULL;
    if (limit != NULL) {
        KeQuerySystemTime(&deadline);
        deadline.QuadPart -= limit->QuadPart;
        until = &deadline;
    }
    NTSTATUS waited;
    do {
        waited = KeWaitForSingleObject(&pStrmExt->ThreadAckEvent, Executive, KernelMode, FALSE,
                                       until);
    } while (waited == STATUS_WAIT_0 && GetThreadCommand(pStrmExt) == command);
    return waited == STATUS_WAIT_0;
}

BOOL TakeBuffersBack(PSTREAM_EXTENSION pStrmExt, STREAM_THREAD_COMMAND command)
{
    LARGE_INTEGER limit;
    limit.QuadPart = TAKE_BACK_LIMIT;
    if (!SendThreadCommand(pStrmExt, command, &limit))
        return FALSE;
    pStrmExt->bTakeBackDue = FALSE;
    return TRUE;
}

// The thread's side of the handshake.
void HandleStateTransition(PSTREAM_EXTENSION pStrmExt)
{
    STREAM_THREAD_COMMAND command = GetThreadCommand(pStrmExt);
    KIRQL irql;
    switch (command) {
    case THREAD_TERMINATE:
        // The close has had every buffer back from DirectDraw; a read still
        // queued goes back empty.
        GiveEveryQueuedReadBack(pStrmExt);
        FinishThreadCommand(pStrmExt, command);
        PsTerminateSystemThread(STATUS_SUCCESS);
        break;
    case THREAD_RUN:
        AddBuffersToDirectDraw(pStrmExt);
        FinishThreadCommand(pStrmExt, command);
        break;
    case THREAD_PAUSE:
    case THREAD_STOP: {
        // Buffers still with DirectDraw: the last one to come back finishes
        // the command.
        KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
        BOOL waiting = BuffersWithDirectDraw(pStrmExt);
        KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
        if (waiting)
            return;
        if (command == THREAD_STOP)
            GiveEveryQueuedReadBack(pStrmExt);
        FinishThreadCommand(pStrmExt, command);
        break;
    }
    default:
        break;
    }
}

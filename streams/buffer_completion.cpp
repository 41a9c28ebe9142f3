// A buffer DirectDraw gave back: parked while a pause or stop takes every
// buffer back, else completed with its frame information and time stamps.
#include "adapter/device_extension.h"
#include "streams/capture_thread.h"
#include "streams/streams.h"

namespace {

// Every VBI frame is sampled at this rate.
const ULONG kVbiSamplingFrequency = 28636363;

PSTREAM_EXTENSION StreamOf(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    return (PSTREAM_EXTENSION)pSrb->StreamObject->HwStreamExtension;
}

// The pause or stop waits for every buffer: the returned ones go back to
// the front of the read queue in the order they had been handed over, and
// the last one to come back finishes the command.
void ParkReturnedBuffer(PHW_STREAM_REQUEST_BLOCK pSrb, STREAM_THREAD_COMMAND command)
{
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    PSRB_EXTENSION pSrbExt = (PSRB_EXTENSION)pSrb->SRBExtension;
    KIRQL irql;
    KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    RemoveEntryList(&pSrbExt->ListEntry);
    InsertHeadList(&pStrmExt->ReturnedSrbQueue, &pSrbExt->ListEntry);
    if (BuffersWithDirectDraw(pStrmExt)) {
        KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
        return;
    }
    while (!IsListEmpty(&pStrmExt->ReturnedSrbQueue))
        InsertHeadList(&pStrmExt->IncomingDataSrbQueue,
                       RemoveHeadList(&pStrmExt->ReturnedSrbQueue));
    KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);

    if (command == THREAD_STOP)
        GiveEveryQueuedReadBack(pStrmExt);
    FinishThreadCommand(pStrmExt, command);
}

// Frames missing between the last one and this one count as dropped.
void CountFrame(LONGLONG &pictureNumber, LONGLONG &dropCount, ULONG frame,
                PKSSTREAM_HEADER header)
{
    if (pictureNumber + 1 < (LONGLONG)frame) {
        WriteNoFence64(&dropCount, dropCount + (LONGLONG)frame - pictureNumber - 1);
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    }
    WriteNoFence64(&pictureNumber, (LONGLONG)frame);
}

void SetVideoFrameInfo(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    PKSSTREAM_HEADER header = pSrb->CommandData.DataBufferArray;
    PKS_FRAME_INFO extended = (PKS_FRAME_INFO)(header + 1);
    KS_FRAME_INFO &frameInfo = pStrmExt->FrameInfo.VideoFrameInfo;
    const DDCAPBUFFINFO &buffInfo = ((PSRB_EXTENSION)pSrb->SRBExtension)->BuffInfo;

    frameInfo.dwFrameFlags = 0;
    frameInfo.ExtendedHeaderSize = extended->ExtendedHeaderSize;
    ULONG fieldsPerFrame = ReadULongNoFence(&pStrmExt->dwCaptureEveryNFields);
    CountFrame(frameInfo.PictureNumber, frameInfo.DropCount,
               buffInfo.dwFieldNumber / fieldsPerFrame, header);
    RtlCopyMemory(extended, &frameInfo, sizeof(KS_FRAME_INFO));
}

// A VBI frame is one field. It carries a tuner change written since the
// last one, and the stream's VBI info header when it is the first.
void SetVbiFrameInfo(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    PHW_DEVICE_EXTENSION pHwDevExt = pStrmExt->pHwDevExt;
    PKSSTREAM_HEADER header = pSrb->CommandData.DataBufferArray;
    PKS_VBI_FRAME_INFO extended = (PKS_VBI_FRAME_INFO)(header + 1);
    KS_VBI_FRAME_INFO &frameInfo = pStrmExt->FrameInfo.VbiFrameInfo;
    const DDCAPBUFFINFO &buffInfo = ((PSRB_EXTENSION)pSrb->SRBExtension)->BuffInfo;

    frameInfo.dwFrameFlags = 0;
    frameInfo.ExtendedHeaderSize = extended->ExtendedHeaderSize;
    CountFrame(frameInfo.PictureNumber, frameInfo.DropCount, buffInfo.dwFieldNumber, header);
    frameInfo.dwSamplingFrequency = kVbiSamplingFrequency;

    KIRQL irql;
    PHW_STREAM_REQUEST_BLOCK reported = NULL;
    KeAcquireSpinLock(&pHwDevExt->AdapterSpinLock, &irql);
    if (pHwDevExt->TunerChangePending) {
        frameInfo.TvTunerChangeInfo = pHwDevExt->TunerChangeInfo;
        frameInfo.dwFrameFlags |= KS_VBI_FLAG_TVTUNER_CHANGE;
        reported = pHwDevExt->HeldTunerSrb;
        pHwDevExt->HeldTunerSrb = NULL;
        pHwDevExt->TunerChangePending = FALSE;
    }
    KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);
    if (reported != NULL)
        StreamClassStreamNotification(StreamRequestComplete, reported->StreamObject, reported);

    KeAcquireSpinLock(&pHwDevExt->AdapterSpinLock, &irql);
    if (pHwDevExt->VbiInfoChanged) {
        RtlCopyMemory(&frameInfo.VBIInfoHeader, pStrmExt->pFormatInfo, sizeof(KS_VBIINFOHEADER));
        frameInfo.dwFrameFlags |= KS_VBI_FLAG_VBIINFOHEADER_CHANGE;
        pHwDevExt->VbiInfoChanged = FALSE;
    }
    KeReleaseSpinLock(&pHwDevExt->AdapterSpinLock, irql);

    frameInfo.dwFrameFlags |= buffInfo.bPolarity ? KS_VBI_FLAG_FIELD2 : KS_VBI_FLAG_FIELD1;
    RtlCopyMemory(extended, &frameInfo, sizeof(KS_VBI_FRAME_INFO));
}

}  // namespace

void HandleBusmasterCompletion(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    PSRB_EXTENSION pSrbExt = (PSRB_EXTENSION)pSrb->SRBExtension;
    STREAM_THREAD_COMMAND command = GetThreadCommand(pStrmExt);
    if (command == THREAD_PAUSE || command == THREAD_STOP) {
        ParkReturnedBuffer(pSrb, command);
        return;
    }

    KIRQL irql;
    KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    RemoveEntryList(&pSrbExt->ListEntry);
    KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);

    // A buffer DirectDraw did not fill, or one the host cancelled while
    // DirectDraw held it, goes back empty.
    PKSSTREAM_HEADER header = pSrb->CommandData.DataBufferArray;
    header->OptionsFlags = 0;
    if (ReadLongNoFence(&pSrb->Status) == STATUS_CANCELLED || pSrbExt->BuffInfo.ddRVal != DD_OK) {
        header->DataUsed = 0;
    } else {
        SetFrameInfo(pSrb);
        TimeStampSrb(pSrb);
        header->DataUsed = header->FrameExtent;
    }
    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
    StreamClassStreamNotification(StreamRequestComplete, pSrb->StreamObject, pSrb);
}

void SetFrameInfo(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    switch (pSrb->StreamObject->StreamNumber) {
    case STREAM_CAPTURE:
        SetVideoFrameInfo(pSrb);
        break;
    case STREAM_VBI:
        SetVbiFrameInfo(pSrb);
        break;
    default:
        break;
    }
}

// A buffer lasts its frame's fields. With a master clock it is placed at
// the clock's time of its capture: the clock now, less the buffer's age.
void TimeStampSrb(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    PKSSTREAM_HEADER header = pSrb->CommandData.DataBufferArray;
    const DDCAPBUFFINFO &buffInfo = ((PSRB_EXTENSION)pSrb->SRBExtension)->BuffInfo;

    header->OptionsFlags |=
        KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    header->Duration = (ULONG)(ReadULongNoFence(&pStrmExt->dwCaptureEveryNFields) * FIELD_PERIOD);

    HANDLE hMasterClock = ReadPointerNoFence(&pStrmExt->hMasterClock);
    if (hMasterClock == NULL) {
        header->OptionsFlags &= ~KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
        return;
    }
    HW_TIME_CONTEXT timeContext;
    RtlZeroMemory(&timeContext, sizeof(timeContext));
    timeContext.HwDeviceExtension = pStrmExt->pHwDevExt;
    timeContext.HwStreamObject = pSrb->StreamObject;
    timeContext.Function = TIME_GET_STREAM_TIME;
    StreamClassQueryMasterClockSync(hMasterClock, &timeContext);

    ULONGLONG age = timeContext.SystemTime - (ULONGLONG)buffInfo.liTimeStamp.QuadPart;
    ULONGLONG time = timeContext.Time > age ? timeContext.Time - age : timeContext.Time;
    header->PresentationTime.Time = (LONGLONG)time;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
}

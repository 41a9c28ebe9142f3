#include "streams/stream_extension.h"

// A read taken from the queue is counted until its completion has returned.
void EmptyIncomingDataSrbQueue(PSTREAM_EXTENSION pStrmExt)
{
    KIRQL irql;
    KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    while (!IsListEmpty(&pStrmExt->IncomingDataSrbQueue)) {
        PLIST_ENTRY entry = RemoveHeadList(&pStrmExt->IncomingDataSrbQueue);
        InterlockedIncrement(&pStrmExt->ReadsBeingGivenBack);
        PHW_STREAM_REQUEST_BLOCK pSrb = CONTAINING_RECORD(entry, SRB_EXTENSION, ListEntry)->pSrb;
        WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
        pSrb->CommandData.DataBufferArray->DataUsed = 0;
        KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
        StreamClassStreamNotification(StreamRequestComplete, pSrb->StreamObject, pSrb);
        InterlockedDecrement(&pStrmExt->ReadsBeingGivenBack);
        KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    }
    KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
}

void GiveEveryQueuedReadBack(PSTREAM_EXTENSION pStrmExt)
{
    EmptyIncomingDataSrbQueue(pStrmExt);
    while (InterlockedExchangeAdd(&pStrmExt->ReadsBeingGivenBack, 0) != 0) {
        LARGE_INTEGER interval;
        interval.QuadPart = -10000;  // 1 ms, relative
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

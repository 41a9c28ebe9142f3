/*
 * Drains one stream's queue of waiting reads under StreamSpinLock, oldest first, and completes
 * each with no data.
 */
#include "streams/stream_extension.h"

void EmptyIncomingDataSrbQueue(PSTREAM_EXTENSION pStrmExt)
{
    KIRQL irql;
    KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    while (!IsListEmpty(&pStrmExt->IncomingDataSrbQueue)) {
        PLIST_ENTRY entry = RemoveHeadList(&pStrmExt->IncomingDataSrbQueue);
        PHW_STREAM_REQUEST_BLOCK pSrb = CONTAINING_RECORD(entry, SRB_EXTENSION, ListEntry)->pSrb;
        WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
        pSrb->CommandData.DataBufferArray->DataUsed = 0;
        // The lock is dropped around the call into the host, so the loop must test the queue
        // afresh each time.
        KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
        StreamClassStreamNotification(StreamRequestComplete, pSrb->StreamObject, pSrb);
        KeAcquireSpinLock(&pStrmExt->StreamSpinLock, &irql);
    }
    KeReleaseSpinLock(&pStrmExt->StreamSpinLock, irql);
}

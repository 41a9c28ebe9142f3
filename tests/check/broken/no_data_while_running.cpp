// Answers a stream state get in RUN with STATUS_NO_DATA_DETECTED, which
// only PAUSE may.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_STATE && Srb->CommandData.StreamState == KSSTATE_RUN)
        Srb->Status = STATUS_NO_DATA_DETECTED;
    PassStreamRequestComplete(Object, Srb);
}

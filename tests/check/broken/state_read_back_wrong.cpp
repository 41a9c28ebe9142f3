// Reports PAUSE for a stream that runs.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_STATE && Srb->CommandData.StreamState == KSSTATE_RUN)
        Srb->CommandData.StreamState = KSSTATE_PAUSE;
    PassStreamRequestComplete(Object, Srb);
}

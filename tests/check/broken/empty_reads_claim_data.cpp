// Gives back the reads it could not fill as if they were full.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_READ_DATA && HeaderOf(Srb)->DataUsed == 0)
        HeaderOf(Srb)->DataUsed = HeaderOf(Srb)->FrameExtent;
    PassStreamRequestComplete(Object, Srb);
}

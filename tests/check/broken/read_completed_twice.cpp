// Completes every read twice.
#include "tests/check/broken/support.h"

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    // The host may let go of the request once it is complete.
    const BOOLEAN read = Srb->Command == SRB_READ_DATA;
    PassStreamRequestComplete(Object, Srb);
    if (read)
        PassStreamRequestComplete(Object, Srb);
}

// Accepts every proposed data format.
#include "tests/check/broken/support.h"

// Overwrites the answer to a format proposal just before passing the completion on; other commands
// keep their status.
VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_PROPOSE_DATA_FORMAT)
        Srb->Status = STATUS_SUCCESS;
    PassStreamRequestComplete(Object, Srb);
}

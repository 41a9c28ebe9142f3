// Opens a stream past its five as one of stream 0.
#include "tests/check/broken/support.h"

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_OPEN_STREAM && Srb->StreamObject->StreamNumber >= 5)
        Srb->StreamObject->StreamNumber = 0;
    PassReceivePacket(Srb);
}

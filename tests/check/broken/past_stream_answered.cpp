// Answers a data intersection for a stream past its five as one of stream 0.
#include "tests/check/broken/support.h"

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_DATA_INTERSECTION && Srb->CommandData.IntersectInfo->StreamNumber >= 5)
        Srb->CommandData.IntersectInfo->StreamNumber = 0;
    PassReceivePacket(Srb);
}

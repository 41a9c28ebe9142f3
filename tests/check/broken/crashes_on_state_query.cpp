// Reads through a null pointer when asked for a stream's state.
#include "tests/check/broken/support.h"

namespace {

volatile LONG *Nowhere = NULL;

}  // namespace

VOID HookReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_STATE)
        Srb->CommandData.StreamState = (KSSTATE)*Nowhere;
    PassReceiveControlPacket(Srb);
}

// Never completes the reads its close gives back: a stream closed without
// a STOP takes its client's reads with it.
#include "tests/check/broken/support.h"

namespace {

// The stream whose close is under way, or null.
PVOID Closing;

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command != SRB_CLOSE_STREAM) {
        PassReceivePacket(Srb);
        return;
    }
    WritePointerNoFence(&Closing, Srb->StreamObject);
    PassReceivePacket(Srb);
    WritePointerNoFence(&Closing, NULL);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_READ_DATA && ReadPointerNoFence(&Closing) == Object)
        return;
    PassStreamRequestComplete(Object, Srb);
}

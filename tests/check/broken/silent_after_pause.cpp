// Never delivers a frame again once a stream went from RUN to PAUSE: every
// read after that comes back empty.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostStreams = 8;
KSSTATE LastState[kMostStreams];
volatile LONG Muted[kMostStreams];

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_OPEN_STREAM && Srb->StreamObject->StreamNumber < kMostStreams) {
        LastState[Srb->StreamObject->StreamNumber] = KSSTATE_STOP;
        InterlockedExchange(&Muted[Srb->StreamObject->StreamNumber], 0);
    }
    PassReceivePacket(Srb);
}

VOID HookReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG Number = Srb->StreamObject->StreamNumber;
    if (Srb->Command == SRB_SET_STREAM_STATE && Number < kMostStreams) {
        const KSSTATE State = Srb->CommandData.StreamState;
        if (LastState[Number] == KSSTATE_RUN && State == KSSTATE_PAUSE)
            InterlockedExchange(&Muted[Number], 1);
        LastState[Number] = State;
    }
    PassReceiveControlPacket(Srb);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb) && Object->StreamNumber < kMostStreams &&
        InterlockedCompareExchange(&Muted[Object->StreamNumber], 0, 0) != 0) {
        HeaderOf(Srb)->DataUsed = 0;
        HeaderOf(Srb)->OptionsFlags = 0;
    }
    PassStreamRequestComplete(Object, Srb);
}

// A stream it signalled a display change on forgets the first block its
// next close frees.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostStreams = 8;
volatile LONG Signalled[kMostStreams];
// One flag serves all streams: whichever block is freed next after it is set uses it up.
volatile LONG Forget;

}  // namespace

VOID HookSignalStreamEvents(PHW_STREAM_OBJECT Object, const GUID *Set, ULONG Id)
{
    if (Object->StreamNumber < kMostStreams)
        InterlockedExchange(&Signalled[Object->StreamNumber], 1);
    PassSignalStreamEvents(Object, Set, Id);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG Number = Srb->Command == SRB_CLOSE_STREAM ? Srb->StreamObject->StreamNumber
                                                          : kMostStreams;
    // The exchange reads and clears the mark in one step, so several signals before a close arm it
    // just once. Forget must be set before the close is passed on, for the frees made during it to
    // find it.
    if (Number < kMostStreams && InterlockedExchange(&Signalled[Number], 0) != 0)
        InterlockedExchange(&Forget, 1);
    PassReceivePacket(Srb);
}

VOID HookFreePool(PVOID Block, ULONG Tag, BOOLEAN WithTag)
{
    // Swapping 1 for 0 lets exactly one free return early; those after it see 0 and go through.
    if (InterlockedCompareExchange(&Forget, 0, 1) == 1)
        return;
    PassFreePool(Block, Tag, WithTag);
}

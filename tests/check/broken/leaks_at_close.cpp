// Forgets the first block each stream close frees.
#include "tests/check/broken/support.h"

namespace {

// 1 while a stream close is being passed on, until the first free takes it.
LONG Closing;

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command != SRB_CLOSE_STREAM) {
        PassReceivePacket(Srb);
        return;
    }
    InterlockedExchange(&Closing, 1);
    PassReceivePacket(Srb);
    // Clears the flag if the close freed nothing, so no later free is dropped.
    InterlockedExchange(&Closing, 0);
}

VOID HookFreePool(PVOID Block, ULONG Tag, BOOLEAN WithTag)
{
    // Swaps 1 for 0, so only one free is skipped.
    if (InterlockedCompareExchange(&Closing, 0, 1) == 1)
        return;
    PassFreePool(Block, Tag, WithTag);
}

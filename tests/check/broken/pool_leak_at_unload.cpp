// Forgets to free the first block its tear-down frees (the board's Device).
#include "tests/check/broken/support.h"

namespace {

LONG TearingDown;

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_UNINITIALIZE_DEVICE)
        InterlockedExchange(&TearingDown, 1);
    PassReceivePacket(Srb);
}

VOID HookFreePool(PVOID Block, ULONG Tag, BOOLEAN WithTag)
{
    if (InterlockedCompareExchange(&TearingDown, 0, 1) == 1)
        return;
    PassFreePool(Block, Tag, WithTag);
}

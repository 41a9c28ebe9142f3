// Gives a read it was told to cancel back as if it had been filled.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostCancelled = 16;
PHW_STREAM_REQUEST_BLOCK volatile Cancelled[kMostCancelled];

}  // namespace

VOID HookCancelPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    for (ULONG i = 0; i < kMostCancelled; i++)
        if (InterlockedCompareExchangePointer((PVOID volatile *)&Cancelled[i], Srb, NULL) == NULL)
            break;
    PassCancelPacket(Srb);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    for (ULONG i = 0; i < kMostCancelled; i++)
        if (Srb->Command == SRB_READ_DATA &&
            InterlockedCompareExchangePointer((PVOID volatile *)&Cancelled[i], NULL, Srb) == Srb)
            HeaderOf(Srb)->DataUsed = HeaderOf(Srb)->FrameExtent;
    PassStreamRequestComplete(Object, Srb);
}

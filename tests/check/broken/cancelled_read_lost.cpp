// Never gives back the last read a client cancelled.
#include "tests/check/broken/support.h"

namespace {

PVOID Cancelled;

}  // namespace

VOID HookCancelPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    InterlockedExchangePointer(&Cancelled, Srb);
    PassCancelPacket(Srb);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (InterlockedCompareExchangePointer(&Cancelled, NULL, Srb) == Srb)
        return;
    PassStreamRequestComplete(Object, Srb);
}

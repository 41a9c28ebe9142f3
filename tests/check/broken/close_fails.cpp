// Answers every stream close with failure.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_CLOSE_STREAM)
        Srb->Status = STATUS_UNSUCCESSFUL;
    PassDeviceRequestComplete(Extension, Srb);
}

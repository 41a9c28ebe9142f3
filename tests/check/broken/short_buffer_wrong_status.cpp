// Refuses a format buffer too small for the format with
// STATUS_INVALID_PARAMETER.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_DATA_INTERSECTION && Srb->Status == STATUS_BUFFER_TOO_SMALL)
        Srb->Status = STATUS_INVALID_PARAMETER;
    PassDeviceRequestComplete(Extension, Srb);
}

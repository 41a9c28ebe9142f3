// Reports eight bytes more than the format the data intersection wrote.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_DATA_INTERSECTION && Srb->Status == STATUS_SUCCESS &&
        Srb->ActualBytesTransferred > sizeof(ULONG))
        Srb->ActualBytesTransferred += 8;
    PassDeviceRequestComplete(Extension, Srb);
}

// Reports four bytes more than a device property get's buffer holds.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_DEVICE_PROPERTY && Srb->Status == STATUS_SUCCESS)
        Srb->ActualBytesTransferred = Srb->CommandData.PropertyInfo->PropertyOutputSize + 4;
    PassDeviceRequestComplete(Extension, Srb);
}

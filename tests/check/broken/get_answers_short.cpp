// Answers a picture control get with four bytes fewer than its record.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_DEVICE_PROPERTY && Srb->Status == STATUS_SUCCESS &&
        IsGuid(Srb->CommandData.PropertyInfo->Property->Set, PROPSETID_VIDCAP_VIDEOPROCAMP))
        Srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOPROCAMP_S) - 4;
    PassDeviceRequestComplete(Extension, Srb);
}

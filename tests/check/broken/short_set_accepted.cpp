// Lets a brightness set through with less than its record and answers it
// with success: the table it announces gives the item no least data size,
// and the handler takes a short buffer as done.
#include "tests/check/broken/support.h"

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_PROPERTY_DESCRIPTOR descriptor =
        Srb->Command == SRB_SET_DEVICE_PROPERTY ? Srb->CommandData.PropertyInfo : NULL;
    if (descriptor != NULL && IsGuid(descriptor->Property->Set, PROPSETID_VIDCAP_VIDEOPROCAMP) &&
        descriptor->PropertyOutputSize < sizeof(KSPROPERTY_VIDEOPROCAMP_S)) {
        Srb->Status = STATUS_SUCCESS;
        PassDeviceRequestComplete(Srb->HwDeviceExtension, Srb);
        return;
    }
    PassReceivePacket(Srb);
}

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PKSPROPERTY_ITEM item = DevicePropertyItemToChange(Srb, PROPSETID_VIDCAP_VIDEOPROCAMP,
                                                       KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS);
    if (item != NULL)
        item->MinData = 0;
    PassDeviceRequestComplete(Extension, Srb);
}

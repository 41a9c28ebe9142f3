// Answers every brightness get with a value past the 0 to 255 it announces.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_PROPERTY_DESCRIPTOR descriptor =
        Srb->Command == SRB_GET_DEVICE_PROPERTY ? Srb->CommandData.PropertyInfo : NULL;
    // The flag test leaves alone queries on the same property without the get flag, such as basic
    // support, whose answer need not be a KSPROPERTY_VIDEOPROCAMP_S with a Value to overwrite.
    if (descriptor != NULL && Srb->Status == STATUS_SUCCESS &&
        IsGuid(descriptor->Property->Set, PROPSETID_VIDCAP_VIDEOPROCAMP) &&
        descriptor->Property->Id == KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS &&
        (descriptor->Property->Flags & KSPROPERTY_TYPE_GET) != 0)
        ((PKSPROPERTY_VIDEOPROCAMP_S)descriptor->PropertyInfo)->Value = 300;
    PassDeviceRequestComplete(Extension, Srb);
}

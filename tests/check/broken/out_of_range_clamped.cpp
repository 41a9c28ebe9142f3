// Takes a picture control value outside 0 to 255 as the nearest end.
#include "tests/check/broken/support.h"

// Changes the value in the request itself before passing it on, so 300 arrives as 255 and -5 as 0.
VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_PROPERTY_DESCRIPTOR descriptor =
        Srb->Command == SRB_SET_DEVICE_PROPERTY ? Srb->CommandData.PropertyInfo : NULL;
    // The set is compared first, because only then is the data read as a picture control value.
    if (descriptor != NULL && IsGuid(descriptor->Property->Set, PROPSETID_VIDCAP_VIDEOPROCAMP)) {
        PKSPROPERTY_VIDEOPROCAMP_S value = (PKSPROPERTY_VIDEOPROCAMP_S)descriptor->PropertyInfo;
        if (value->Value > 255)
            value->Value = 255;
        else if (value->Value < 0)
            value->Value = 0;
    }
    PassReceivePacket(Srb);
}

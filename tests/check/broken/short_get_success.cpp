// Lets a crossbar caps get through with less than its record and answers
// it with success: the table it announces gives the item no least data
// size, and the driver's handler answers a short buffer with success.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PKSPROPERTY_ITEM item =
        DevicePropertyItemToChange(Srb, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS);
    if (item != NULL)
        item->MinData = 0;
    PassDeviceRequestComplete(Extension, Srb);
}

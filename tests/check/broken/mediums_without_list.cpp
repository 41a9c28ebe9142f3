// Announces a medium on stream 0 without a list of mediums.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_INFO)
        CatalogueEntryOf(Srb, 0)->MediumsCount = 1;
    PassDeviceRequestComplete(Extension, Srb);
}

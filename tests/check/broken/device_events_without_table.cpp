// Announces a device event set without a table of them.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_INFO)
        CatalogueHeaderOf(Srb)->NumDevEventArrayEntries = 1;
    PassDeviceRequestComplete(Extension, Srb);
}

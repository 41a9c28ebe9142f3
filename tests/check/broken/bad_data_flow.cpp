// Announces stream 3 with a data flow that is neither in nor out.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_INFO)
        CatalogueEntryOf(Srb, 3)->DataFlow = (KSPIN_DATAFLOW)0;
    PassDeviceRequestComplete(Extension, Srb);
}

// Announces stream 1's event set twice.
#include "tests/check/broken/support.h"

namespace {

KSEVENT_SET TwoSets[2];

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PHW_STREAM_INFORMATION entry =
        Srb->Command == SRB_GET_STREAM_INFO ? CatalogueEntryOf(Srb, 1) : NULL;
    // Only an entry with exactly one set is changed, so one already doubled is not copied onto
    // itself.
    if (entry != NULL && entry->NumStreamEventArrayEntries == 1) {
        TwoSets[0] = TwoSets[1] = entry->StreamEventsArray[0];
        // The array is static because the entry refers to it after the hook returns.
        entry->StreamEventsArray = TwoSets;
        entry->NumStreamEventArrayEntries = 2;
    }
    PassDeviceRequestComplete(Extension, Srb);
}

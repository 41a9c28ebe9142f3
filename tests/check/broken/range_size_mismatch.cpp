// Announces stream 0's video range with a FormatSize eight bytes short of
// its KS_DATARANGE_VIDEO record.
#include "tests/check/broken/support.h"

namespace {

KS_DATARANGE_VIDEO ShortRange;
PKSDATAFORMAT ShortRanges[1] = {&ShortRange.DataRange};

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_INFO && Srb->Status == STATUS_SUCCESS) {
        PHW_STREAM_INFORMATION entry = CatalogueEntryOf(Srb, 0);
        RtlCopyMemory(&ShortRange, entry->StreamFormatsArray[0], sizeof(ShortRange));
        ShortRange.DataRange.FormatSize = sizeof(ShortRange) - 8;
        entry->StreamFormatsArray = ShortRanges;
    }
    PassDeviceRequestComplete(Extension, Srb);
}

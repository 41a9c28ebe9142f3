// Intersects a range with a stream's own whatever its subformat says.
#include "tests/check/broken/support.h"

namespace {

// The streams are numbered 0 to 4, and this bounds both the catalogue walk and the lookup by a
// request's stream number.
const ULONG kStreams = 5;
PKSDATARANGE OwnRanges[kStreams];

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_INFO)
        for (ULONG i = 0; i < kStreams; i++)
            OwnRanges[i] = CatalogueEntryOf(Srb, i)->StreamFormatsArray[0];
    PassDeviceRequestComplete(Extension, Srb);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_DATA_INTERSECT_INFO info =
        Srb->Command == SRB_GET_DATA_INTERSECTION ? Srb->CommandData.IntersectInfo : NULL;
    // OwnRanges must have been filled by an earlier SRB_GET_STREAM_INFO. When the specifiers
    // agree, the stream's own subformat overwrites the one in the request before the driver sees
    // it.
    if (info != NULL && info->StreamNumber < kStreams &&
        IsGuid(info->DataRange->Specifier, OwnRanges[info->StreamNumber]->Specifier))
        info->DataRange->SubFormat = OwnRanges[info->StreamNumber]->SubFormat;
    PassReceivePacket(Srb);
}

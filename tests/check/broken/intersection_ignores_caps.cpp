// Takes a client's video range as its own whatever sizes and rates the
// client's capabilities allow: it matches ranges without their
// capabilities.
#include "tests/check/broken/support.h"

namespace {

PKS_DATARANGE_VIDEO OwnRange;

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_DATA_INTERSECT_INFO info =
        Srb->Command == SRB_GET_DATA_INTERSECTION ? Srb->CommandData.IntersectInfo : NULL;
    if (info != NULL && OwnRange != NULL && info->StreamNumber == 0 &&
        info->DataRange->FormatSize >= sizeof(KS_DATARANGE_VIDEO) &&
        IsGuid(info->DataRange->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO))
        ((PKS_DATARANGE_VIDEO)info->DataRange)->ConfigCaps = OwnRange->ConfigCaps;
    PassReceivePacket(Srb);
}

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_INFO && CatalogueHeaderOf(Srb)->NumberOfStreams > 0 &&
        CatalogueEntryOf(Srb, 0)->NumberOfFormatArrayEntries > 0)
        OwnRange = (PKS_DATARANGE_VIDEO)CatalogueEntryOf(Srb, 0)->StreamFormatsArray[0];
    PassDeviceRequestComplete(Extension, Srb);
}

// Opens a stream with a video-info format cut short of its header, making
// up the header from the stream's range.
#include "tests/check/broken/support.h"

namespace {

PKS_DATARANGE_VIDEO VideoRange;
KS_DATAFORMAT_VIDEOINFOHEADER MadeUp;

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_INFO)
        VideoRange = (PKS_DATARANGE_VIDEO)CatalogueEntryOf(Srb, 0)->StreamFormatsArray[0];
    PassDeviceRequestComplete(Extension, Srb);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PKSDATAFORMAT format = Srb->Command == SRB_OPEN_STREAM ? Srb->CommandData.OpenFormat : NULL;
    if (format != NULL && IsGuid(format->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) &&
        format->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        MadeUp.DataFormat = *format;
        MadeUp.DataFormat.FormatSize = sizeof(MadeUp);
        MadeUp.VideoInfoHeader = VideoRange->VideoInfoHeader;
        Srb->CommandData.OpenFormat = &MadeUp.DataFormat;
    }
    PassReceivePacket(Srb);
}

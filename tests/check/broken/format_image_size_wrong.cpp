// Makes video-info formats whose image size does not match their picture.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_DATA_INTERSECT_INFO info =
        Srb->Command == SRB_GET_DATA_INTERSECTION ? Srb->CommandData.IntersectInfo : NULL;
    // The byte count is checked before the buffer is read as a video-info format, so a shorter
    // answer, such as a bare size, is left alone.
    if (info != NULL && Srb->Status == STATUS_SUCCESS &&
        Srb->ActualBytesTransferred >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        PKS_DATAFORMAT_VIDEOINFOHEADER format = (PKS_DATAFORMAT_VIDEOINFOHEADER)info->DataFormatBuffer;
        // A size of 1000 goes out as 1002.
        if (IsGuid(format->DataFormat.Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO))
            format->VideoInfoHeader.bmiHeader.biSizeImage += 2;
    }
    PassDeviceRequestComplete(Extension, Srb);
}

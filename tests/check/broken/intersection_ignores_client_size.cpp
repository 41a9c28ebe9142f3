// Makes every video-info format 320 x 240, whatever picture the client's
// range asks for.
#include "tests/check/broken/support.h"

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_DATA_INTERSECT_INFO info =
        Srb->Command == SRB_GET_DATA_INTERSECTION ? Srb->CommandData.IntersectInfo : NULL;
    // A successful answer may be shorter than a whole format, so the byte count is checked before
    // the header fields are touched.
    if (info != NULL && Srb->Status == STATUS_SUCCESS &&
        Srb->ActualBytesTransferred >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) &&
        IsGuid(info->DataRange->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        PKS_DATAFORMAT_VIDEOINFOHEADER format =
            (PKS_DATAFORMAT_VIDEOINFOHEADER)info->DataFormatBuffer;
        KS_BITMAPINFOHEADER &bitmap = format->VideoInfoHeader.bmiHeader;
        bitmap.biWidth = 320;
        // A negative height marks a top-down picture, so the sign is kept and only the size
        // changes.
        bitmap.biHeight = bitmap.biHeight < 0 ? -240 : 240;
        // At 16 bits a pixel this gives 320 * 240 * 16 / 8 = 153600 bytes. SampleSize takes the
        // same figure so that the two agree.
        bitmap.biSizeImage = 320 * 240 * bitmap.biBitCount / 8;
        format->DataFormat.SampleSize = bitmap.biSizeImage;
    }
    PassDeviceRequestComplete(Extension, Srb);
}

// Format negotiation: the data intersection turns a client's range into a
// concrete format of the stream, and the format check tells whether a
// proposed or opening format belongs to a stream.
//
// The client's range is untrusted. The host guarantees that it holds
// FormatSize bytes; nothing of it is read beyond the KSDATARANGE head until
// its FormatSize has matched the stream's own range, and nothing is copied
// from it beyond that size.
#include "adapter/stream_catalogue.h"

#include "platform/ksmedia.h"

namespace {

// Bytes of a video-info format before its bitmap header: the KSDATAFORMAT
// and the video-info fields up to bmiHeader.
const ULONG kVideoInfoPrefixSize = FIELD_OFFSET(KS_VIDEOINFOHEADER, bmiHeader);
const ULONG kVideoFormatPrefixSize = sizeof(KSDATAFORMAT) + kVideoInfoPrefixSize;

// The largest image a 32-bit sample size can describe.
const ULONGLONG kMaxImageSize = 0xFFFFFFFFULL;

BOOL IsGuid(const GUID &guid, const GUID &expected)
{
    return RtlEqualMemory(&guid, &expected, sizeof(GUID));
}

// The four flags and the 128 bytes of ConfigCaps, which follow the head of
// a video and a VBI range alike, compared byte for byte.
const ULONG kCapabilitiesStart = FIELD_OFFSET(KS_DATARANGE_VIDEO, bFixedSizeSamples);
const ULONG kCapabilitiesEnd = FIELD_OFFSET(KS_DATARANGE_VIDEO, VideoInfoHeader);
VEX_STATIC_ASSERT(FIELD_OFFSET(KS_DATARANGE_VIDEO_VBI, bFixedSizeSamples) == kCapabilitiesStart &&
                      FIELD_OFFSET(KS_DATARANGE_VIDEO_VBI, VBIInfoHeader) == kCapabilitiesEnd,
                  "video and VBI ranges share their fields up to the info header");

BOOL CapabilitiesMatch(PKSDATARANGE pRange1, PKSDATARANGE pRange2)
{
    return RtlEqualMemory((const UCHAR *)pRange1 + kCapabilitiesStart,
                          (const UCHAR *)pRange2 + kCapabilitiesStart,
                          kCapabilitiesEnd - kCapabilitiesStart);
}

// Bytes of one frame: lines of whole 32-bit words, as many lines as the
// height's magnitude (a negative height is a top-down picture). FALSE when
// the width is negative or the size does not fit in 32 bits.
BOOL ImageSize(const KS_BITMAPINFOHEADER *header, ULONG *pImageSize)
{
    if (header->biWidth < 0)
        return FALSE;
    const ULONGLONG bits = (ULONGLONG)header->biWidth * header->biBitCount;
    const ULONGLONG stride = ((bits + 31) >> 3) & ~3ULL;
    const LONGLONG height = header->biHeight;
    const ULONGLONG lines = height < 0 ? 0 - (ULONGLONG)height : (ULONGLONG)height;
    // Lines are below 2^32: with a stride below it too, the product cannot
    // wrap.
    if (lines != 0 && stride > kMaxImageSize)
        return FALSE;
    const ULONGLONG size = stride * lines;
    if (size > kMaxImageSize)
        return FALSE;
    *pImageSize = (ULONG)size;
    return TRUE;
}

// What one range of the stream yields for the client's range.
enum FormatRecipe {
    NoFormat,      // this range does not match; try the next
    RefusedRange,  // the client's specifier has no recipe
    VideoInfoFormat,
    StreamRangeFormat,  // the stream's own range is the format
    VbiInfoFormat,
};

// The recipe for the client's range `pRange` against the stream's range
// `pStreamRange`, and the size of the format it gives.
FormatRecipe ChooseRecipe(PKSDATARANGE pRange, PKSDATARANGE pStreamRange, ULONG *pFormatSize,
                          ULONG *pImageSize)
{
    if (!AdapterCompareGUIDsAndFormatSize(pRange, pStreamRange, TRUE))
        return NoFormat;
    // From here on the client's range holds as many bytes as ours.
    const GUID &specifier = pRange->Specifier;

    if (IsGuid(specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        if (!CapabilitiesMatch(pRange, pStreamRange))
            return NoFormat;
        const KS_DATARANGE_VIDEO *pVideoRange = (const KS_DATARANGE_VIDEO *)pRange;
        // The bitmap header must hold its own fields and end inside the
        // client's range.
        const KS_BITMAPINFOHEADER *pHeader = &pVideoRange->VideoInfoHeader.bmiHeader;
        const ULONG room = pRange->FormatSize - FIELD_OFFSET(KS_DATARANGE_VIDEO, VideoInfoHeader) -
                           kVideoInfoPrefixSize;
        if (pHeader->biSize < sizeof(KS_BITMAPINFOHEADER) || pHeader->biSize > room)
            return NoFormat;
        if (!ImageSize(pHeader, pImageSize))
            return NoFormat;
        *pFormatSize = kVideoFormatPrefixSize + pHeader->biSize;
        return VideoInfoFormat;
    }
    // The analog input's range and the bare video-port ranges.
    if (IsGuid(specifier, KSDATAFORMAT_SPECIFIER_ANALOGVIDEO) ||
        (IsGuid(specifier, KSDATAFORMAT_SPECIFIER_NONE) &&
         (IsGuid(pRange->SubFormat, KSDATAFORMAT_SUBTYPE_VPVideo) ||
          IsGuid(pRange->SubFormat, KSDATAFORMAT_SUBTYPE_VPVBI)))) {
        *pFormatSize = pStreamRange->FormatSize;
        return StreamRangeFormat;
    }
    if (IsGuid(specifier, KSDATAFORMAT_SPECIFIER_VBI)) {
        if (!CapabilitiesMatch(pRange, pStreamRange))
            return NoFormat;
        *pFormatSize = sizeof(KS_DATAFORMAT_VBIINFOHEADER);
        return VbiInfoFormat;
    }
    return RefusedRange;
}

// Writes the format into the client's buffer, which holds at least the
// format's size.
void WriteFormat(FormatRecipe recipe, PKSDATARANGE pRange, PKSDATARANGE pStreamRange,
                 ULONG formatSize, ULONG imageSize, PVOID pBuffer)
{
    switch (recipe) {
    case VideoInfoFormat: {
        const KS_DATARANGE_VIDEO *pVideoRange = (const KS_DATARANGE_VIDEO *)pRange;
        PKS_DATAFORMAT_VIDEOINFOHEADER pFormat = (PKS_DATAFORMAT_VIDEOINFOHEADER)pBuffer;
        RtlCopyMemory(&pFormat->DataFormat, &pVideoRange->DataRange, sizeof(KSDATAFORMAT));
        RtlCopyMemory(&pFormat->VideoInfoHeader, &pVideoRange->VideoInfoHeader,
                      formatSize - sizeof(KSDATAFORMAT));
        pFormat->DataFormat.FormatSize = formatSize;
        pFormat->DataFormat.SampleSize = imageSize;
        pFormat->VideoInfoHeader.bmiHeader.biSizeImage = imageSize;
        break;
    }
    case VbiInfoFormat: {
        const KS_DATARANGE_VIDEO_VBI *pVbiRange = (const KS_DATARANGE_VIDEO_VBI *)pRange;
        PKS_DATAFORMAT_VBIINFOHEADER pFormat = (PKS_DATAFORMAT_VBIINFOHEADER)pBuffer;
        RtlCopyMemory(&pFormat->DataFormat, &pVbiRange->DataRange, sizeof(KSDATAFORMAT));
        pFormat->DataFormat.FormatSize = formatSize;
        RtlCopyMemory(&pFormat->VBIInfoHeader, &pVbiRange->VBIInfoHeader,
                      sizeof(KS_VBIINFOHEADER));
        break;
    }
    default:  // StreamRangeFormat
        RtlCopyMemory(pBuffer, pStreamRange, formatSize);
        break;
    }
}

}  // namespace

BOOL AdapterCompareGUIDsAndFormatSize(PKSDATARANGE DataRange1, PKSDATARANGE DataRange2,
                                      BOOL fCompareFormatSize)
{
    return IsGuid(DataRange1->MajorFormat, DataRange2->MajorFormat) &&
           IsGuid(DataRange1->SubFormat, DataRange2->SubFormat) &&
           IsGuid(DataRange1->Specifier, DataRange2->Specifier) &&
           (!fCompareFormatSize || DataRange1->FormatSize == DataRange2->FormatSize);
}

// Only the GUIDs decide: sizes, dimensions and rates are not looked at.
BOOL AdapterVerifyFormat(PKSDATAFORMAT pKSDataFormat, int StreamNumber)
{
    if (StreamNumber < 0 || (ULONG)StreamNumber >= NumStreams)
        return FALSE;
    const HW_STREAM_INFORMATION &streamInfo = Streams[StreamNumber].hwStreamInfo;
    for (ULONG i = 0; i < streamInfo.NumberOfFormatArrayEntries; ++i) {
        if (!AdapterCompareGUIDsAndFormatSize(pKSDataFormat, streamInfo.StreamFormatsArray[i],
                                              FALSE))
            continue;
        const GUID &specifier = pKSDataFormat->Specifier;
        const GUID &subFormat = pKSDataFormat->SubFormat;
        if (IsGuid(specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) ||
            IsGuid(specifier, KSDATAFORMAT_SPECIFIER_VBI) ||
            IsGuid(specifier, KSDATAFORMAT_SPECIFIER_ANALOGVIDEO))
            return TRUE;
        if (IsGuid(specifier, KSDATAFORMAT_SPECIFIER_NONE) &&
            (IsGuid(subFormat, KSDATAFORMAT_SUBTYPE_VPVideo) ||
             IsGuid(subFormat, KSDATAFORMAT_SUBTYPE_VPVBI)))
            return TRUE;
    }
    return FALSE;
}

// SRB_GET_DATA_INTERSECTION. A buffer of exactly four bytes asks for the
// format's size only.
BOOL AdapterFormatFromRange(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_DATA_INTERSECT_INFO pInfo = pSrb->CommandData.IntersectInfo;
    const ULONG StreamNumber = pInfo->StreamNumber;
    PKSDATARANGE pRange = pInfo->DataRange;
    const ULONG bufferSize = pInfo->SizeOfDataFormatBuffer;

    if (StreamNumber >= NumStreams) {
        WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
        return FALSE;
    }

    const HW_STREAM_INFORMATION &streamInfo = Streams[StreamNumber].hwStreamInfo;
    for (ULONG i = 0; i < streamInfo.NumberOfFormatArrayEntries; ++i) {
        PKSDATARANGE pStreamRange = streamInfo.StreamFormatsArray[i];
        ULONG formatSize = 0;
        ULONG imageSize = 0;
        const FormatRecipe recipe = ChooseRecipe(pRange, pStreamRange, &formatSize, &imageSize);
        if (recipe == NoFormat)
            continue;
        if (recipe == RefusedRange)
            break;

        if (bufferSize == sizeof(ULONG)) {
            *(PULONG)pInfo->DataFormatBuffer = formatSize;
            pSrb->ActualBytesTransferred = sizeof(ULONG);
            return TRUE;
        }
        if (bufferSize < formatSize) {
            WriteLongNoFence(&pSrb->Status, STATUS_BUFFER_TOO_SMALL);
            return FALSE;
        }
        WriteFormat(recipe, pRange, pStreamRange, formatSize, imageSize, pInfo->DataFormatBuffer);
        pSrb->ActualBytesTransferred = formatSize;
        return TRUE;
    }
    WriteLongNoFence(&pSrb->Status, STATUS_NO_MATCH);
    return FALSE;
}

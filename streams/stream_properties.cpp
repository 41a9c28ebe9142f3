// The streams' property sets: allocator framing and dropped frames on the
// capture streams; the video-port configuration and its VBI twin on the
// video-port streams, through which the client of the video port learns
// how the decoder feeds the graphics chip and hands over its DirectDraw
// objects and surfaces.
//
// The host checks every request against these tables (set, id, direction,
// least property and data sizes) before a handler sees it. A handler whose
// reply is larger than the item's least data size checks the buffer
// itself.
#include "streams/streams.h"

#include "adapter/device_extension.h"
#include "device/device.h"
#include "platform/ddkernel.h"
#include "platform/ksmedia.h"

// Works on true arrays only; on a pointer it would divide the pointer's size and give a wrong item
// count.
#define COUNT_OF(array) (sizeof(array) / sizeof((array)[0]))

namespace {

// Bytes of one saved allocator-framing value.
const ULONG kFramingSerializedSize = sizeof(ULONG);

// The TRUE and FALSE in the handler places say whether the host passes on a get or a set of the
// item; the requests themselves arrive in VideoGetProperty and VideoSetProperty.
DEFINE_KSPROPERTY_TABLE(StreamConnectionProperties){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, TRUE, sizeof(KSPROPERTY),
                           sizeof(KSALLOCATOR_FRAMING), FALSE, NULL, 0, NULL, NULL,
                           kFramingSerializedSize),
};

// Property and data use the same structure here, so the client must supply a whole
// KSPROPERTY_DROPPEDFRAMES_CURRENT_S for both, and the handler need not check the size again.
DEFINE_KSPROPERTY_TABLE(VideoStreamDroppedFramesProperties){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_DROPPEDFRAMES_CURRENT, TRUE,
                           sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
                           sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), FALSE, NULL, 0, NULL,
                           NULL, 0),
};

// Puts the get and set flags side by side; DEFINE_KSPROPERTY_ITEM itself wants the set flag after
// the two sizes.
#define VPCONFIG_ITEM(id, get, set, minProperty, minData) \
    DEFINE_KSPROPERTY_ITEM(id, get, minProperty, minData, set, NULL, 0, NULL, NULL, 0)

// Both video-port sets carry these items.
DEFINE_KSPROPERTY_TABLE(VideoPortConfiguration){
    // The last two arguments are the least sizes the host enforces. GETCONNECTINFO and
    // GETVIDEOFORMAT ask only for a ULONG although they reply with a whole structure, which is why
    // their handlers call HasRoomFor. An item whose reply grows beyond its size here needs the
    // same check.
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_NUMCONNECTINFO, TRUE, FALSE, sizeof(KSPROPERTY), sizeof(ULONG)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_NUMVIDEOFORMAT, TRUE, FALSE, sizeof(KSPROPERTY), sizeof(ULONG)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_GETCONNECTINFO, TRUE, FALSE, sizeof(KSMULTIPLE_DATA_PROP),
                  sizeof(ULONG)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_SETCONNECTINFO, FALSE, TRUE, sizeof(KSPROPERTY), sizeof(ULONG)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_VPDATAINFO, TRUE, FALSE, sizeof(KSPROPERTY),
                  sizeof(KS_AMVPDATAINFO)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_MAXPIXELRATE, TRUE, FALSE, sizeof(KSVPSIZE_PROP),
                  sizeof(KSVPMAXPIXELRATE)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_INFORMVPINPUT, TRUE, FALSE, sizeof(ULONG),
                  sizeof(DDPIXELFORMAT)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_DDRAWHANDLE, FALSE, TRUE, sizeof(ULONG), sizeof(ULONG)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_VIDEOPORTID, FALSE, TRUE, sizeof(ULONG), sizeof(ULONG)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE, FALSE, TRUE, sizeof(ULONG),
                  sizeof(ULONG)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_GETVIDEOFORMAT, TRUE, FALSE, sizeof(KSMULTIPLE_DATA_PROP),
                  sizeof(ULONG)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_SETVIDEOFORMAT, FALSE, TRUE, sizeof(KSPROPERTY), sizeof(ULONG)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_INVERTPOLARITY, FALSE, TRUE, sizeof(KSPROPERTY), 0),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_SURFACEPARAMS, FALSE, TRUE, sizeof(KSPROPERTY),
                  sizeof(KSVPSURFACEPARAMS)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_DECIMATIONCAPABILITY, TRUE, FALSE, sizeof(KSPROPERTY),
                  sizeof(BOOL)),
    VPCONFIG_ITEM(KSPROPERTY_VPCONFIG_SCALEFACTOR, TRUE, TRUE, sizeof(KSPROPERTY),
                  sizeof(KS_AMVPSIZE)),
};

#undef VPCONFIG_ITEM

// What the video port sees of the decoder.
const ULONG kVideoPortWidth = 16;  // bits
// One sixtieth of a second, rounded: two interlaced fields for each of the kFramesPerSecond
// frames.
const ULONG kMicrosecondsPerField = 16667;
const ULONG kVbiSamplesPerLine = 1600;
const ULONG kFramesPerSecond = 30;
// The decoder's first VBI line on the video port, in the VBI surface.
const LONG kFirstVbiLine = 3;
// Buffers suggested for the capture and VBI streams; the framing reply marks it as a preference,
// not a demand.
const ULONG kFramingFrames = 8;

PSTREAM_EXTENSION StreamOf(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    return (PSTREAM_EXTENSION)pSrb->StreamObject->HwStreamExtension;
}

PHW_DEVICE_EXTENSION AdapterOf(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    return (PHW_DEVICE_EXTENSION)pSrb->HwDeviceExtension;
}

// CommandData is a union, so this holds only for property requests.
PSTREAM_PROPERTY_DESCRIPTOR DescriptorOf(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    return pSrb->CommandData.PropertyInfo;
}

BOOL IsSet(PSTREAM_PROPERTY_DESCRIPTOR pSPD, const GUID &set)
{
    return RtlEqualMemory(&pSPD->Property->Set, &set, sizeof(GUID));
}

// The captured image size of stream 0 and the VBI buffer size of stream 2,
// from the format the open kept.
ULONG CaptureFrameSize(PSTREAM_EXTENSION pStrmExt)
{
    // The stream number alone decides how pFormatInfo is cast, so only streams 0 and 2 may come
    // here. Both callers check the number first; another stream's format would be read as a VBI
    // header.
    if (pStrmExt->pStreamObject->StreamNumber == STREAM_CAPTURE)
        return ((PKS_VIDEOINFOHEADER)pStrmExt->pFormatInfo)->bmiHeader.biSizeImage;
    return ((PKS_VBIINFOHEADER)pStrmExt->pFormatInfo)->BufferSize;
}

// A reply larger than the item's least data size: TRUE when the client's
// buffer holds it, else the request fails.
BOOL HasRoomFor(PHW_STREAM_REQUEST_BLOCK pSrb, ULONG size)
{
    // On FALSE the status is already set, and the caller must return without touching the buffer
    // or ActualBytesTransferred.
    if (DescriptorOf(pSrb)->PropertyOutputSize >= size)
        return TRUE;
    WriteLongNoFence(&pSrb->Status, STATUS_BUFFER_TOO_SMALL);
    return FALSE;
}

// The lines of VBI data before each field's picture, and of the vertical
// reference: one more of each on the decoder's earlier revisions.
LONG VbiLines(int revision)
{
    // Revision 3 gives 19 lines and revision 4 gives 18. GetDataInfo uses the result for the field
    // height, the VBI height and the valid region, so the three stay in step.
    return revision < 4 ? 19 : 18;
}

ULONG LinesInVref(int revision)
{
    return revision < 4 ? 4 : 3;
}

// Describes one field as the video port receives it: the VBI lines first, the picture below them.
// Both sets report the same field dimensions and differ in the valid region and the aspect ratio.
// The host has already checked the buffer against sizeof(KS_AMVPDATAINFO), so no HasRoomFor is
// needed.
void GetDataInfo(PHW_STREAM_REQUEST_BLOCK pSrb, BOOL isVbi)
{
    Device *pDevice = AdapterOf(pSrb)->BoardDevice;
    const LONG width = pDevice->GetDecoderWidth();
    const LONG height = pDevice->GetDecoderHeight();
    const int revision = pDevice->GetPartRev();
    const LONG vbiLines = VbiLines(revision);
    PKS_AMVPDATAINFO pInfo = (PKS_AMVPDATAINFO)DescriptorOf(pSrb)->PropertyInfo;

    // VBI data has no picture aspect ratio: those fields stay 0 there.
    RtlZeroMemory(pInfo, sizeof(KS_AMVPDATAINFO));
    pInfo->dwSize = sizeof(KS_AMVPDATAINFO);
    pInfo->dwMicrosecondsPerField = kMicrosecondsPerField;
    pInfo->amvpDimInfo.dwFieldWidth = (DWORD)width;
    // With a decoder height of 240 on revision 3 this is 240 + 19 = 259 lines; on revision 4 it is
    // 258.
    pInfo->amvpDimInfo.dwFieldHeight = (DWORD)height + (DWORD)vbiLines;
    pInfo->amvpDimInfo.dwVBIWidth = kVbiSamplesPerLine;
    pInfo->amvpDimInfo.dwVBIHeight = (DWORD)vbiLines;
    KS_RECT &region = pInfo->amvpDimInfo.rcValidRegion;
    if (isVbi) {
        region.left = 0;
        region.top = kFirstVbiLine;
        region.right = kVbiSamplesPerLine;
        region.bottom = vbiLines;
    } else {
        region.left = 0;
        region.top = vbiLines;
        region.right = width;
        region.bottom = (LONG)((ULONG)height + (ULONG)vbiLines);
        pInfo->dwPictAspectRatioX = 4;
        pInfo->dwPictAspectRatioY = 3;
    }
    pInfo->bDataIsInterlaced = TRUE;
    pInfo->dwNumLinesInVREF = LinesInVref(revision);
    pSrb->ActualBytesTransferred = sizeof(KS_AMVPDATAINFO);
}

// YUY2 for the picture; VBI samples carry no colour masks, which stay 0.
void GetVideoFormat(PHW_STREAM_REQUEST_BLOCK pSrb, BOOL isVbi)
{
    if (!HasRoomFor(pSrb, sizeof(DDPIXELFORMAT)))
        return;
    LPDDPIXELFORMAT pFormat = (LPDDPIXELFORMAT)DescriptorOf(pSrb)->PropertyInfo;
    RtlZeroMemory(pFormat, sizeof(DDPIXELFORMAT));
    pFormat->dwSize = sizeof(DDPIXELFORMAT);
    // The format is named by its FOURCC, so the RGB members have no meaning and stay 0.
    pFormat->dwFlags = DDPF_FOURCC;
    if (isVbi) {
        pFormat->dwFourCC = MAKEFOURCC('V', 'B', 'I', 'D');
        pFormat->dwYUVBitCount = 8;
    } else {
        pFormat->dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
        pFormat->dwYUVBitCount = 16;
        // YUY2 packs two pixels into four bytes, Y0 U Y1 V. Read as a little-endian DWORD, the two
        // Y samples are bytes 0 and 2, U is byte 1 and V is byte 3; that makes 16 bits per pixel.
        pFormat->dwYBitMask = 0x00FF00FF;
        pFormat->dwUBitMask = 0x0000FF00;
        pFormat->dwVBitMask = 0xFF000000;
    }
    pSrb->ActualBytesTransferred = sizeof(DDPIXELFORMAT);
}

// Returns the only connection there is, so the index in the client's request is not looked at. The
// flags stay 0 from the clearing.
void GetConnectInfo(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    if (!HasRoomFor(pSrb, sizeof(DDVIDEOPORTCONNECT)))
        return;
    LPDDVIDEOPORTCONNECT pConnect = (LPDDVIDEOPORTCONNECT)DescriptorOf(pSrb)->PropertyInfo;
    RtlZeroMemory(pConnect, sizeof(DDVIDEOPORTCONNECT));
    pConnect->dwSize = sizeof(DDVIDEOPORTCONNECT);
    pConnect->dwPortWidth = kVideoPortWidth;
    pConnect->guidTypeID = DDVPTYPE_QUILLON;
    pSrb->ActualBytesTransferred = sizeof(DDVIDEOPORTCONNECT);
}

void GetMaxPixelRate(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    Device *pDevice = AdapterOf(pSrb)->BoardDevice;
    const ULONG width = (ULONG)pDevice->GetDecoderWidth();
    const ULONG height = (ULONG)pDevice->GetDecoderHeight();
    PKSVPMAXPIXELRATE pRate = (PKSVPMAXPIXELRATE)DescriptorOf(pSrb)->PropertyInfo;
    RtlZeroMemory(pRate, sizeof(KSVPMAXPIXELRATE));
    pRate->Size.dwWidth = width;
    pRate->Size.dwHeight = height;
    // Whole frames are counted, without blanking: 720 by 240, for example, gives 720 * 240 * 30 =
    // 5,184,000.
    pRate->MaxPixelsPerSecond = width * height * kFramesPerSecond;
    pSrb->ActualBytesTransferred = sizeof(KSVPMAXPIXELRATE);
}

// Serves the two list counts, where 1 matches the single connection and format, and the decimation
// capability, where the same ULONG reads as TRUE.
void GetOne(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    *(PULONG)DescriptorOf(pSrb)->PropertyInfo = 1;
    pSrb->ActualBytesTransferred = sizeof(ULONG);
}

// The two video-port sets answer alike but for the VBI details.
void GetVideoPortConfig(PHW_STREAM_REQUEST_BLOCK pSrb, BOOL isVbi)
{
    // Success is set first, so the helpers write Status only when they fail. Setting it after the
    // switch would wipe out their errors.
    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
    switch (DescriptorOf(pSrb)->Property->Id) {
    case KSPROPERTY_VPCONFIG_NUMCONNECTINFO:
    case KSPROPERTY_VPCONFIG_NUMVIDEOFORMAT:
        GetOne(pSrb);
        break;
    case KSPROPERTY_VPCONFIG_DECIMATIONCAPABILITY:
        // Decimation is offered for the picture only.
        if (isVbi)
            WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
        else
            GetOne(pSrb);
        break;
    case KSPROPERTY_VPCONFIG_GETCONNECTINFO:
        GetConnectInfo(pSrb);
        break;
    case KSPROPERTY_VPCONFIG_VPDATAINFO:
        GetDataInfo(pSrb, isVbi);
        break;
    case KSPROPERTY_VPCONFIG_MAXPIXELRATE:
        GetMaxPixelRate(pSrb);
        break;
    case KSPROPERTY_VPCONFIG_GETVIDEOFORMAT:
        GetVideoFormat(pSrb, isVbi);
        break;
    // The table admits items that have no case here, such as KSPROPERTY_VPCONFIG_SCALEFACTOR; they
    // are answered as not implemented.
    default:
        WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
        break;
    }
}

// Stores `value` in an adapter field that still holds `none`; FALSE when
// another value is there. The two video-port streams' requests may race
// for it, and DirectDraw may clear it at any time.
BOOL ClaimAdapterValue(ULONG *field, ULONG none, ULONG value)
{
    // The exchange returns the old content, so equality with `none` means this caller stored its
    // value. With `none` 0 and the field 0, a request for 5 stores it and gets TRUE; a second
    // request for 5 finds 5, changes nothing and gets FALSE.
    return (ULONG)InterlockedCompareExchange((LONG volatile *)field, (LONG)value, (LONG)none) ==
           none;
}

// The DirectDraw objects are the adapter's, whichever video-port stream
// names them first.
void SetDirectDrawHandle(PHW_STREAM_REQUEST_BLOCK pSrb, ULONG value)
{
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    // The claim comes first because GetRing0DirectDrawHandle reads DDrawHandle from the adapter to
    // open the kernel handle. A request that finds the field taken skips the open, keeps the
    // earlier handle and does not fail for it.
    if (ClaimAdapterValue(&AdapterOf(pSrb)->DDrawHandle, 0, value)) {
        if (!GetRing0DirectDrawHandle(pStrmExt)) {
            WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
            return;
        }
    }
    // Registration belongs to the stream, not the adapter: the callback gets this stream as its
    // context. It therefore runs even when the other stream made the claim, and the flag keeps a
    // stream from registering twice. It needs the kernel handle, so it must follow the open.
    if (!pStrmExt->bEventsRegistered && !RegisterForDirectDrawEvents(pStrmExt))
        WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
}

void SetVideoPortId(PHW_STREAM_REQUEST_BLOCK pSrb, ULONG value)
{
    // Unlike the DirectDraw handle, a free field holds VIDEO_PORT_ID_NONE, not 0. The close
    // notification in DirectDrawEventCallback puts that value back, after which a new id can be
    // claimed.
    if (!ClaimAdapterValue(&AdapterOf(pSrb)->VideoPortId, VIDEO_PORT_ID_NONE, value))
        return;
    // The open passes the adapter's kernel DirectDraw handle along, so the client has to set
    // DDRAWHANDLE before VIDEOPORTID.
    if (!GetRing0VideoPortHandle(StreamOf(pSrb)))
        WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
}

void SetSurfaceParams(PHW_STREAM_REQUEST_BLOCK pSrb, BOOL isVbi)
{
    PKSVPSURFACEPARAMS pParams = (PKSVPSURFACEPARAMS)DescriptorOf(pSrb)->PropertyInfo;
    Device *pDevice = AdapterOf(pSrb)->BoardDevice;
    // Picture and VBI are placed separately because GetCaptureHandle derives each capture stream's
    // line range from its own surface's Y origin.
    if (isVbi)
        pDevice->SetVbiSurface(pParams->dwPitch, pParams->dwXOrigin, pParams->dwYOrigin);
    else
        pDevice->SetVideoSurface(pParams->dwPitch, pParams->dwXOrigin, pParams->dwYOrigin);
}

// The two video-port sets share the DirectDraw objects; each keeps its own
// surface placement.
void SetVideoPortConfig(PHW_STREAM_REQUEST_BLOCK pSrb, BOOL isVbi)
{
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    // As in the get path, success stands unless a case below overwrites it.
    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
    switch (pSPD->Property->Id) {
    case KSPROPERTY_VPCONFIG_SETCONNECTINFO:
    case KSPROPERTY_VPCONFIG_SETVIDEOFORMAT:
        // An index into lists of one connection and one format.
        if (*(PULONG)pSPD->PropertyInfo != 0)
            WriteLongNoFence(&pSrb->Status, STATUS_NO_MATCH);
        break;
    case KSPROPERTY_VPCONFIG_DDRAWHANDLE:
        SetDirectDrawHandle(pSrb, *(PULONG)pSPD->PropertyInfo);
        break;
    case KSPROPERTY_VPCONFIG_VIDEOPORTID:
        SetVideoPortId(pSrb, *(PULONG)pSPD->PropertyInfo);
        break;
    // The handle's value is not read; its arrival alone counts. SurfacesGoing sets the flag, and
    // while it is set StreamThread hands DirectDraw no buffers on its work event or its time-out.
    case KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE:
        // A new surface: the streams may start again.
        WriteULongNoFence(&AdapterOf(pSrb)->SurfaceLost, FALSE);
        break;
    case KSPROPERTY_VPCONFIG_SURFACEPARAMS:
        SetSurfaceParams(pSrb, isVbi);
        break;
    default:
        WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
        break;
    }
}

void VideoStreamGetConnectionProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    // The connection table lists only this id, so the host lets no other through.
    if (pSPD->Property->Id != KSPROPERTY_CONNECTION_ALLOCATORFRAMING)
        return;
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    PKSALLOCATOR_FRAMING pFraming = (PKSALLOCATOR_FRAMING)pSPD->PropertyInfo;
    RtlZeroMemory(pFraming, sizeof(KSALLOCATOR_FRAMING));
    pFraming->RequirementsFlags = KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY |
                                  KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                                  KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER;
    // DirectDraw fills the capture buffers through their MDLs while the reads are pending, so the
    // memory should not be pageable.
    pFraming->PoolType = NonPagedPool;
    switch (pStrmExt->pStreamObject->StreamNumber) {
    case STREAM_CAPTURE:
    case STREAM_VBI:
        pFraming->Frames = kFramingFrames;
        // The size follows the format chosen when the stream was opened, so a client that
        // allocates by this reply gets buffers that hold one whole image or VBI field buffer.
        pFraming->FrameSize = CaptureFrameSize(pStrmExt);
        break;
    // This stream carries tuner change records, not images, so one buffer of that structure's size
    // is enough.
    case STREAM_ANALOGVIDEOINPUT:
        pFraming->Frames = 1;
        pFraming->FrameSize = sizeof(KS_TVTUNER_CHANGE_INFO);
        break;
    // The two video-port streams come here and get the smallest framing, one buffer of one byte.
    default:
        pFraming->Frames = 1;
        pFraming->FrameSize = 1;
        break;
    }
    pSrb->ActualBytesTransferred = sizeof(KSALLOCATOR_FRAMING);
}

// The capture thread updates the frame counts while this reads them.
void VideoStreamGetDroppedFramesProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    if (pSPD->Property->Id != KSPROPERTY_DROPPEDFRAMES_CURRENT)
        return;
    PSTREAM_EXTENSION pStrmExt = StreamOf(pSrb);
    const ULONG number = pStrmExt->pStreamObject->StreamNumber;
    if (number == STREAM_CAPTURE || number == STREAM_VBI) {
        PKSPROPERTY_DROPPEDFRAMES_CURRENT_S pDropped =
            (PKSPROPERTY_DROPPEDFRAMES_CURRENT_S)pSPD->PropertyInfo;
        // Stream 2 keeps its counts in the VbiFrameInfo member of the same union. Reading them
        // through VideoFrameInfo works because both counters lie at equal offsets, which the
        // static assertion below enforces.
        const KS_FRAME_INFO &frameInfo = pStrmExt->FrameInfo.VideoFrameInfo;
        // Each 64-bit counter is read in one piece, but the two reads are separate, so the pair
        // may straddle an update by the thread.
        pDropped->PictureNumber = ReadLong64NoFence(&frameInfo.PictureNumber);
        pDropped->DropCount = ReadLong64NoFence(&frameInfo.DropCount);
        pDropped->AverageFrameSize = CaptureFrameSize(pStrmExt);
    } else {
        // Only the two capture streams count frames; the others share the table but have nothing
        // to report.
        WriteLongNoFence(&pSrb->Status, STATUS_UNSUCCESSFUL);
    }
    pSrb->ActualBytesTransferred = sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S);
}
void GetVideoPortProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    GetVideoPortConfig(pSrb, FALSE);
}

// The VBI flag changes the data info, the pixel format and the decimation answer; the other items
// reply as for the picture.
void GetVideoPortVBIProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    GetVideoPortConfig(pSrb, TRUE);
}

void SetVideoPortProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    SetVideoPortConfig(pSrb, FALSE);
}

// On the set side the flag matters only for the surface placement; the handles, the port id and
// the SurfaceLost flag are shared.
void SetVideoPortVBIProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    SetVideoPortConfig(pSrb, TRUE);
}

// Changing either structure so that these offsets part must stop the build, since the
// dropped-frames handler would then report wrong numbers for stream 2.
VEX_STATIC_ASSERT(FIELD_OFFSET(KS_FRAME_INFO, PictureNumber) ==
                          FIELD_OFFSET(KS_VBI_FRAME_INFO, PictureNumber) &&
                      FIELD_OFFSET(KS_FRAME_INFO, DropCount) ==
                          FIELD_OFFSET(KS_VBI_FRAME_INFO, DropCount),
                  "video and VBI frame information count frames alike");

}  // namespace

// The counts are taken from the arrays, so an item added to a table above is published without a
// change here.
DEFINE_KSPROPERTY_SET_TABLE(VideoStreamProperties){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Connection, COUNT_OF(StreamConnectionProperties),
                          StreamConnectionProperties, 0, NULL),
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_DROPPEDFRAMES,
                          COUNT_OF(VideoStreamDroppedFramesProperties),
                          VideoStreamDroppedFramesProperties, 0, NULL),
};

DEFINE_KSPROPERTY_SET_TABLE(VideoPortPropertyTable){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_VPConfig, COUNT_OF(VideoPortConfiguration),
                          VideoPortConfiguration, 0, NULL),
};

// Publishes the same item table as the picture set under a different GUID. An item added for one
// set therefore appears in both, and its handler must cope with either value of isVbi.
DEFINE_KSPROPERTY_SET_TABLE(VideoPortVBIPropertyTable){
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_VPVBIConfig, COUNT_OF(VideoPortConfiguration),
                          VideoPortConfiguration, 0, NULL),
};

// Chooses by set GUID first; the handler then looks at the id. The video-port handlers write
// success themselves, while the connection handler never touches Status and the dropped-frames
// handler writes it only on failure, so for those two the value the request came with stands.
void VideoGetProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    if (IsSet(pSPD, KSPROPSETID_Connection))
        VideoStreamGetConnectionProperty(pSrb);
    else if (IsSet(pSPD, PROPSETID_VIDCAP_DROPPEDFRAMES))
        VideoStreamGetDroppedFramesProperty(pSrb);
    else if (IsSet(pSPD, KSPROPSETID_VPConfig))
        GetVideoPortProperty(pSrb);
    else if (IsSet(pSPD, KSPROPSETID_VPVBIConfig))
        GetVideoPortVBIProperty(pSrb);
    else
        WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
}

// The connection and dropped-frames items are read-only in their tables, so only the two
// video-port sets can be written.
void VideoSetProperty(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PSTREAM_PROPERTY_DESCRIPTOR pSPD = DescriptorOf(pSrb);
    if (IsSet(pSPD, KSPROPSETID_VPConfig))
        SetVideoPortProperty(pSrb);
    else if (IsSet(pSPD, KSPROPSETID_VPVBIConfig))
        SetVideoPortVBIProperty(pSrb);
    else
        WriteLongNoFence(&pSrb->Status, STATUS_NOT_IMPLEMENTED);
}

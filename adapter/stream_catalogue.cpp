// The capture filter's five streams as the host sees them: the stream
// header, the topology, each stream's format range, property and event
// sets, and the template of the stream object that the open fills in.
#include "adapter/stream_catalogue.h"

#include "adapter/adapter_properties.h"
#include "adapter/filters.h"
#include "platform/ddkernel.h"
#include "platform/ksmedia.h"
#include "streams/streams.h"

#define COUNT_OF(array) (sizeof(array) / sizeof((array)[0]))

namespace {

// One field period in 100 ns units; a frame of two fields takes twice that.
const LONGLONG kFieldTime = 166833;
const LONGLONG kFrameTime = 2 * kFieldTime;

// Bytes of a 320 x 240 YUY2 frame and of the twelve 1600-sample VBI lines.
const ULONG kDefaultImageSize = 320 * 240 * 2;
const ULONG kVbiBufferSize = 1600 * 12;

// A range whose FormatSize is its own size.
#define RANGE_HEAD(range, sampleSize, major, sub, specifier)                             \
    {{sizeof(range), 0, (sampleSize), 0, {STATICGUIDOF(major)}, {STATICGUIDOF(sub)},     \
      {STATICGUIDOF(specifier)}}}

const KS_DATARANGE_VIDEO StreamFormatYUY2_Capture = {
    RANGE_HEAD(KS_DATARANGE_VIDEO, kDefaultImageSize, KSDATAFORMAT_TYPE_VIDEO,
               KSDATAFORMAT_SUBTYPE_YUY2, KSDATAFORMAT_SPECIFIER_VIDEOINFO),
    TRUE,                    // bFixedSizeSamples
    TRUE,                    // bTemporalCompression
    KS_VIDEOSTREAM_CAPTURE,  // StreamDescriptionFlags
    0,                       // MemoryAllocationFlags
    {
        {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_VIDEOINFO)},
        KS_AnalogVideo_NTSC_M | KS_AnalogVideo_PAL_B,
        {720, 240},                   // InputSize
        {720, 240},                   // MinCroppingSize
        {720, 240},                   // MaxCroppingSize
        2, 2,                         // CropGranularity
        2, 2,                         // CropAlign
        {80, 60},                     // MinOutputSize
        {320, 240},                   // MaxOutputSize
        80, 60,                       // OutputGranularity
        0, 0,                         // StretchTaps
        2, 2,                         // ShrinkTaps
        kFieldTime,                   // MinFrameInterval
        kFieldTime * 0xFFFFFFFFLL,    // MaxFrameInterval
        2304000,                      // MinBitsPerSecond
        165888000,                    // MaxBitsPerSecond
    },
    {
        {0, 0, 0, 0},                 // rcSource
        {0, 0, 0, 0},                 // rcTarget
        4608000,                      // dwBitRate
        0,                            // dwBitErrorRate
        kFrameTime,                   // AvgTimePerFrame
        {
            sizeof(KS_BITMAPINFOHEADER),
            320,                      // biWidth
            240,                      // biHeight
            1,                        // biPlanes
            16,                       // biBitCount
            MAKEFOURCC('Y', 'U', 'Y', '2'),
            kDefaultImageSize,        // biSizeImage
            0, 0, 0, 0,
        },
    },
};

const KSDATAFORMAT StreamFormatVideoPort =
    RANGE_HEAD(KSDATAFORMAT, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_VPVideo,
               KSDATAFORMAT_SPECIFIER_NONE);

const KS_DATARANGE_VIDEO_VBI StreamFormatVBI = {
    RANGE_HEAD(KS_DATARANGE_VIDEO_VBI, kVbiBufferSize, KSDATAFORMAT_TYPE_VBI,
               KSDATAFORMAT_SUBTYPE_RAW8, KSDATAFORMAT_SPECIFIER_VBI),
    TRUE,                // bFixedSizeSamples
    TRUE,                // bTemporalCompression
    KS_VIDEOSTREAM_VBI,  // StreamDescriptionFlags
    0,                   // MemoryAllocationFlags
    {
        {STATICGUIDOF(KSDATAFORMAT_SPECIFIER_VBI)},
        KS_AnalogVideo_NTSC_M,
        {1600, 12},      // InputSize
        {1600, 12},      // MinCroppingSize
        {1600, 12},      // MaxCroppingSize
        1, 1,            // CropGranularity
        1, 1,            // CropAlign
        {1600, 12},      // MinOutputSize
        {1600, 12},      // MaxOutputSize
        1, 2,            // OutputGranularity
        0, 0,            // StretchTaps
        0, 0,            // ShrinkTaps
        kFieldTime,      // MinFrameInterval
        kFieldTime,      // MaxFrameInterval
        9216000,         // MinBitsPerSecond
        9216000,         // MaxBitsPerSecond
    },
    {
        10,              // StartLine
        21,              // EndLine
        28636363,        // SamplingFrequency: eight times the colour subcarrier
        454,             // MinLineStartTime
        900,             // MaxLineStartTime
        780,             // ActualLineStartTime
        5902,            // ActualLineEndTime
        KS_AnalogVideo_NTSC_M,
        1600,            // SamplesPerLine
        1600,            // StrideInBytes
        kVbiBufferSize,  // BufferSize
    },
};

const KSDATAFORMAT StreamFormatVideoPortVBI =
    RANGE_HEAD(KSDATAFORMAT, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_VPVBI,
               KSDATAFORMAT_SPECIFIER_NONE);

const KS_DATARANGE_ANALOGVIDEO StreamFormatAnalogVideo = {
    RANGE_HEAD(KS_DATARANGE_ANALOGVIDEO, sizeof(KS_TVTUNER_CHANGE_INFO),
               KSDATAFORMAT_TYPE_ANALOGVIDEO, KSDATAFORMAT_SUBTYPE_NONE,
               KSDATAFORMAT_SPECIFIER_ANALOGVIDEO),
    {
        {0, 0, 720, 480},  // rcSource
        {0, 0, 720, 480},  // rcTarget
        720,               // dwActiveWidth
        480,               // dwActiveHeight
        0,                 // AvgTimePerFrame
    },
};

#undef RANGE_HEAD

// Each stream offers one format.
const PKSDATAFORMAT CaptureStreamFormats[] = {
    (PKSDATAFORMAT)&StreamFormatYUY2_Capture.DataRange};
const PKSDATAFORMAT VPStreamFormats[] = {(PKSDATAFORMAT)&StreamFormatVideoPort};
const PKSDATAFORMAT VBIStreamFormats[] = {(PKSDATAFORMAT)&StreamFormatVBI.DataRange};
const PKSDATAFORMAT VPVBIStreamFormats[] = {(PKSDATAFORMAT)&StreamFormatVideoPortVBI};
const PKSDATAFORMAT AnalogVideoFormats[] = {(PKSDATAFORMAT)&StreamFormatAnalogVideo.DataRange};

const GUID TopologyCategories[] = {
    {STATICGUIDOF(KSCATEGORY_VIDEO)},
    {STATICGUIDOF(KSCATEGORY_CAPTURE)},
    {STATICGUIDOF(KSCATEGORY_CROSSBAR)},
};

const KSTOPOLOGY Topology = {
    COUNT_OF(TopologyCategories), TopologyCategories, 0, NULL, 0, NULL, NULL, 0,
};

const HW_STREAM_HEADER StreamHeader = {
    STREAM_COUNT,                    // NumberOfStreams
    sizeof(HW_STREAM_INFORMATION),   // SizeOfHwStreamInformation
    NUMBER_OF_ADAPTER_PROPERTY_SETS, // NumDevPropArrayEntries
    (PKSPROPERTY_SET)AdapterPropertyTable,
    0,                               // NumDevEventArrayEntries
    NULL,                            // DeviceEventsArray
    (PKSTOPOLOGY)&Topology,
    NULL,                            // DeviceEventRoutine
    {0, 0},
};

}  // namespace

// A stream entry: one instance, accessible data, one format, no bridge.
#define STREAM_INFO(dataFlow, formats, propertySets, properties, eventSets, events, pinName, \
                    mediumCount, mediums)                                                  \
    {                                                                                      \
        1, (dataFlow), TRUE, COUNT_OF(formats), (PKSDATAFORMAT *)(formats), {NULL},         \
            (propertySets), (PKSPROPERTY_SET)(properties), (eventSets),                    \
            (PKSEVENT_SET)(events), (GUID *)&(pinName), (GUID *)&(pinName), (mediumCount), \
            (mediums), FALSE, {0, 0},                                                      \
    }

// The stream object's template: no clock, no DMA.
#define STREAM_OBJECT(pio, mediaSpecific, allocator, eventRoutine)                     \
    {                                                                                  \
        0, 0, NULL, VideoReceiveDataPacket, VideoReceiveCtrlPacket, {NULL, 0, {0, 0}}, \
            FALSE, (pio), NULL, (mediaSpecific), 0, (allocator), (eventRoutine), {0, 0}, \
    }

const ALL_STREAM_INFO Streams[] = {
    // Video capture: YUY2 frames into the client's buffers.
    {STREAM_INFO(KSPIN_DATAFLOW_OUT, CaptureStreamFormats, NUMBER_OF_VIDEO_STREAM_PROPERTY_SETS,
                 VideoStreamProperties, 0, NULL, PINNAME_VIDEO_CAPTURE, 0, NULL),
     STREAM_OBJECT(TRUE, sizeof(KS_FRAME_INFO), TRUE, NULL)},
    // Video port: the decoder's picture straight into a DirectDraw surface.
    {STREAM_INFO(KSPIN_DATAFLOW_OUT, VPStreamFormats, NUMBER_OF_VIDEO_PORT_PROPERTY_SETS,
                 VideoPortPropertyTable, NUMBER_OF_VP_EVENT_SETS, VPEventSet,
                 PINNAME_VIDEO_VIDEOPORT, 0, NULL),
     STREAM_OBJECT(FALSE, 0, FALSE, VPStreamEventProc)},
    // VBI capture: raw VBI lines into the client's buffers.
    {STREAM_INFO(KSPIN_DATAFLOW_OUT, VBIStreamFormats, NUMBER_OF_VIDEO_STREAM_PROPERTY_SETS,
                 VideoStreamProperties, 0, NULL, PINNAME_VIDEO_VBI, 0, NULL),
     STREAM_OBJECT(TRUE, sizeof(KS_VBI_FRAME_INFO), TRUE, NULL)},
    // VBI video port.
    {STREAM_INFO(KSPIN_DATAFLOW_OUT, VPVBIStreamFormats, NUMBER_OF_VIDEO_PORT_PROPERTY_SETS,
                 VideoPortVBIPropertyTable, NUMBER_OF_VP_EVENT_SETS, VPVBIEventSet,
                 PINNAME_VIDEO_VIDEOPORT_VBI, 0, NULL),
     STREAM_OBJECT(FALSE, 0, FALSE, VPStreamEventProc)},
    // Analog video input, tied to the crossbar's output pin by its medium.
    {STREAM_INFO(KSPIN_DATAFLOW_IN, AnalogVideoFormats, 0, NULL, 0, NULL,
                 PINNAME_VIDEO_ANALOGVIDEOIN, 1, &CrossbarMediums[CROSSBAR_PIN_COUNT - 1]),
     STREAM_OBJECT(FALSE, 0, FALSE, NULL)},
};

#undef STREAM_INFO
#undef STREAM_OBJECT

const ULONG NumStreams = COUNT_OF(Streams);
VEX_STATIC_ASSERT(COUNT_OF(Streams) == STREAM_COUNT, "one entry for each stream");

// The header, then each stream's entry in stream order.
void AdapterStreamInfo(PHW_STREAM_REQUEST_BLOCK pSrb)
{
    PHW_STREAM_DESCRIPTOR pDescriptor = pSrb->CommandData.StreamBuffer;
    pDescriptor->StreamHeader = StreamHeader;
    PHW_STREAM_INFORMATION pStreamInfo = &pDescriptor->StreamInfo;
    for (ULONG i = 0; i < NumStreams; ++i)
        pStreamInfo[i] = Streams[i].hwStreamInfo;
    WriteLongNoFence(&pSrb->Status, STATUS_SUCCESS);
}

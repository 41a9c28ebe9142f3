/*
 * Kernel-streaming media records of video capture: video-info and VBI-info
 * headers, video data ranges and formats, per-frame information, and the
 * crossbar, video processing amplifier, analog video decoder, dropped-frame
 * and video-port configuration property sets with their records and ids.
 */
#ifndef VEX_PLATFORM_KSMEDIA_H
#define VEX_PLATFORM_KSMEDIA_H

#include "platform/ks.h"

/* --- Geometry. --- */

typedef struct tagRECT {
    /* The rectangle spans right - left by bottom - top, so the right and bottom edges lie just
       outside it: 0, 0, 720, 480 covers 720 by 480 pixels, columns 0 to 719. The fields are
       signed, so a difference can come out negative. */
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
VEX_PUBLISHED_SIZE32(RECT, 16);

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;
VEX_PUBLISHED_SIZE32(SIZE, 8);

/* Plain aliases, not new types: a KS_RECT and a RECT can be assigned to each other without a cast,
   and a change to one changes both. */
typedef RECT KS_RECT, *PKS_RECT;
typedef SIZE KS_SIZE, *PKS_SIZE;

/* --- Video and VBI information headers. --- */

typedef struct tagKS_BITMAPINFOHEADER {
    DWORD biSize;
    /* Width and height are signed. For uncompressed RGB a positive height means the bottom row
       comes first in memory and a negative one the top row, so take the absolute value before
       computing a size. */
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    /* Bytes of one image. Rows of uncompressed RGB are padded to a multiple of 4 bytes: 101 pixels
       of 24 bits take 303 bytes and occupy 304. Such formats may leave this field 0, so it can't
       always serve as a buffer size. */
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} KS_BITMAPINFOHEADER, *PKS_BITMAPINFOHEADER;
VEX_PUBLISHED_SIZE32(KS_BITMAPINFOHEADER, 40);

/* The bitmap header's biSize may announce more than these 40 bytes (a
 * palette or bit masks); the header then extends beyond the record. */
typedef struct tagKS_VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    /* Frame duration in units of 100 ns: 400000 is 25 frames a second, 333667 about 29.97. Guard
       against 0 before dividing by it to get a rate. */
    REFERENCE_TIME AvgTimePerFrame;
    /* Must stay the last member, because further header data follows it directly in memory. The
       fields before it take 16 + 16 + 4 + 4 + 8 = 48 bytes, which with these 40 gives 88. */
    KS_BITMAPINFOHEADER bmiHeader;
} KS_VIDEOINFOHEADER, *PKS_VIDEOINFOHEADER;
VEX_PUBLISHED_SIZE32(KS_VIDEOINFOHEADER, 88);

typedef struct tagKS_VBIINFOHEADER {
    ULONG StartLine;
    ULONG EndLine;
    ULONG SamplingFrequency;
    ULONG MinLineStartTime;
    ULONG MaxLineStartTime;
    ULONG ActualLineStartTime;
    ULONG ActualLineEndTime;
    ULONG VideoStandard;
    ULONG SamplesPerLine;
    /* Distance in bytes from the start of one line to the next. Step through the buffer by this
       and not by SamplesPerLine, since the stride may include padding. */
    ULONG StrideInBytes;
    ULONG BufferSize;
} KS_VBIINFOHEADER, *PKS_VBIINFOHEADER;
VEX_PUBLISHED_SIZE32(KS_VBIINFOHEADER, 44);

/* The analog counterpart of the video header: it has an active size and a frame time but no bitmap
   header, as an analog signal has no pixel format. */
typedef struct tagKS_AnalogVideoInfo {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwActiveWidth;
    DWORD dwActiveHeight;
    REFERENCE_TIME AvgTimePerFrame;
} KS_ANALOGVIDEOINFO, *PKS_ANALOGVIDEOINFO;
VEX_PUBLISHED_SIZE32(KS_ANALOGVIDEOINFO, 48);

/* --- Video standards, stream kinds and connector types. --- */

typedef enum {
    /* Each standard is a single bit, so a set of standards fits in one ULONG. None is 0 and can't
       be found with a bit test; compare for equality instead. */
    KS_AnalogVideo_None = 0x00000000,
    KS_AnalogVideo_NTSC_M = 0x00000001,
    KS_AnalogVideo_NTSC_M_J = 0x00000002,
    KS_AnalogVideo_NTSC_433 = 0x00000004,
    KS_AnalogVideo_PAL_B = 0x00000010,
    KS_AnalogVideo_PAL_D = 0x00000020,
    KS_AnalogVideo_PAL_G = 0x00000040,
    KS_AnalogVideo_PAL_H = 0x00000080,
    KS_AnalogVideo_PAL_I = 0x00000100,
    KS_AnalogVideo_PAL_M = 0x00000200,
    KS_AnalogVideo_PAL_N = 0x00000400,
    KS_AnalogVideo_PAL_60 = 0x00000800,
    KS_AnalogVideo_SECAM_B = 0x00001000,
    KS_AnalogVideo_SECAM_D = 0x00002000,
    KS_AnalogVideo_SECAM_G = 0x00004000,
    KS_AnalogVideo_SECAM_H = 0x00008000,
    KS_AnalogVideo_SECAM_K = 0x00010000,
    KS_AnalogVideo_SECAM_K1 = 0x00020000,
    KS_AnalogVideo_SECAM_L = 0x00040000,
    KS_AnalogVideo_SECAM_L1 = 0x00080000,
    KS_AnalogVideo_PAL_N_COMBO = 0x00100000
} KS_AnalogVideoStandard;

/* Each mask is the OR of its family's bits. NTSC is 1 + 2 + 4 = 7. PAL is 0x10 to 0x800, giving
   0xFF0, plus PAL_N_COMBO at 0x00100000, which lies above the SECAM bits. A new standard must be
   added to its mask as well. */
#define KS_AnalogVideo_NTSC_Mask  0x00000007
#define KS_AnalogVideo_PAL_Mask   0x00100FF0
#define KS_AnalogVideo_SECAM_Mask 0x000FF000

/* StreamDescriptionFlags of a video data range. */
#define KS_VIDEOSTREAM_PREVIEW  0x0001
/* These are separate bits and may be combined: preview and capture together are 0x0003. Test them
   with a bitwise AND, not with equality. */
#define KS_VIDEOSTREAM_CAPTURE  0x0002
#define KS_VIDEOSTREAM_VBI      0x0010
#define KS_VIDEOSTREAM_NABTS    0x0020
#define KS_VIDEOSTREAM_CC       0x0100
#define KS_VIDEOSTREAM_EDS      0x0200
#define KS_VIDEOSTREAM_TELETEXT 0x0400
#define KS_VIDEOSTREAM_STILL    0x1000
#define KS_VIDEOSTREAM_IS_VPE   0x8000

typedef enum {
    /* Video connectors count up from 1 to 14 (SCART) and audio connectors from 0x1000 to 0x1009,
       so a comparison with 0x1000 separates them. The values are implicit: inserting an entry in
       the middle renumbers those after it. */
    KS_PhysConn_Video_Tuner = 1,
    KS_PhysConn_Video_Composite,
    KS_PhysConn_Video_SVideo,
    KS_PhysConn_Video_RGB,
    KS_PhysConn_Video_YRYBY,
    KS_PhysConn_Video_SerialDigital,
    KS_PhysConn_Video_ParallelDigital,
    KS_PhysConn_Video_SCSI,
    KS_PhysConn_Video_AUX,
    KS_PhysConn_Video_1394,
    KS_PhysConn_Video_USB,
    KS_PhysConn_Video_VideoDecoder,
    KS_PhysConn_Video_VideoEncoder,
    KS_PhysConn_Video_SCART,
    KS_PhysConn_Audio_Tuner = 0x1000,
    KS_PhysConn_Audio_Line,
    KS_PhysConn_Audio_Mic,
    KS_PhysConn_Audio_AESDigital,
    KS_PhysConn_Audio_SPDIFDigital,
    KS_PhysConn_Audio_SCSI,
    KS_PhysConn_Audio_AUX,
    KS_PhysConn_Audio_1394,
    KS_PhysConn_Audio_USB,
    KS_PhysConn_Audio_AudioDecoder
} KS_PhysicalConnectorType;

/* --- Data ranges and formats. --- */

/* What a capture pin can produce: sizes, cropping, scaling and rates. */
typedef struct _KS_VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    /* Granularity is the step between permitted sizes from the minimum to the maximum. With output
       widths of 160 to 320 and a step of 16, the choices are 160, 176 and so on to 320, 11 in all.
       Check for a step of 0 before dividing by it. */
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    /* Intervals are in 100 ns units and run opposite to rates: the minimum interval is the highest
       frame rate. The fields before take 100 bytes, so 4 bytes of padding put this 64-bit value at
       offset 104. */
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
} KS_VIDEO_STREAM_CONFIG_CAPS, *PKS_VIDEO_STREAM_CONFIG_CAPS;
VEX_PUBLISHED_SIZE32(KS_VIDEO_STREAM_CONFIG_CAPS, 128);

/* The generic KSDATARANGE comes first, so a pointer to this record can be used as a pointer to the
   range and cast back once the format is known. The size is 64 + 16 + 128 + 88 = 296. */
typedef struct tagKS_DATARANGE_VIDEO {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    DWORD StreamDescriptionFlags;
    DWORD MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER VideoInfoHeader;
} KS_DATARANGE_VIDEO, *PKS_DATARANGE_VIDEO;
VEX_PUBLISHED_SIZE32(KS_DATARANGE_VIDEO, 296);

/* Matches the video range up to ConfigCaps and differs only in the last header. The members add up
   to 64 + 16 + 128 + 44 = 252 bytes; 8-byte alignment rounds this to 256, so the record ends in 4
   bytes of padding. */
typedef struct tagKS_DATARANGE_VIDEO_VBI {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    DWORD StreamDescriptionFlags;
    DWORD MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_DATARANGE_VIDEO_VBI, *PKS_DATARANGE_VIDEO_VBI;
VEX_PUBLISHED_SIZE32(KS_DATARANGE_VIDEO_VBI, 256);

typedef struct tagKS_DATARANGE_ANALOGVIDEO {
    KSDATARANGE DataRange;
    KS_ANALOGVIDEOINFO AnalogVideoInfo;
} KS_DATARANGE_ANALOGVIDEO, *PKS_DATARANGE_ANALOGVIDEO;
VEX_PUBLISHED_SIZE32(KS_DATARANGE_ANALOGVIDEO, 112);

typedef struct tagKS_DATAFORMAT_VIDEOINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER VideoInfoHeader;
} KS_DATAFORMAT_VIDEOINFOHEADER, *PKS_DATAFORMAT_VIDEOINFOHEADER;
VEX_PUBLISHED_SIZE32(KS_DATAFORMAT_VIDEOINFOHEADER, 152);

/* The members end at 64 + 44 = 108 bytes, but the record takes 112 because of its 8-byte
   alignment. A size computed by adding the two parts is therefore 4 bytes short of sizeof. */
typedef struct tagKS_DATAFORMAT_VBIINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_DATAFORMAT_VBIINFOHEADER, *PKS_DATAFORMAT_VBIINFOHEADER;
VEX_PUBLISHED_SIZE32(KS_DATAFORMAT_VBIINFOHEADER, 112);

/* --- Per-frame information: the extended stream headers of capture. --- */

/* A tuner change as written to the analog video input. */
typedef struct {
    DWORD dwFlags;
    DWORD dwCountryCode;
    DWORD dwAnalogVideoStandard;
    DWORD dwChannel;
} KS_TVTUNER_CHANGE_INFO, *PKS_TVTUNER_CHANGE_INFO;
VEX_PUBLISHED_SIZE32(KS_TVTUNER_CHANGE_INFO, 16);

/* The two flags bracket a channel change: one marks its start, the other its end. */
#define KS_TVTUNER_CHANGE_BEGIN_TUNE 0x0001
#define KS_TVTUNER_CHANGE_END_TUNE   0x0002

/* dwFrameFlags of a video frame. */
#define KS_VIDEO_FLAG_FRAME        0x0000
#define KS_VIDEO_FLAG_FIELD1       0x0001
#define KS_VIDEO_FLAG_FIELD2       0x0002
#define KS_VIDEO_FLAG_I_FRAME      0x0000
#define KS_VIDEO_FLAG_P_FRAME      0x0010
#define KS_VIDEO_FLAG_B_FRAME      0x0020
#define KS_VIDEO_FLAG_REPEAT_FIELD 0x0040

typedef struct KS_FRAME_INFO {
    /* Size in bytes of this extended header. A stream that uses it has to reserve the room for
       each buffer through StreamHeaderMediaSpecific of its HW_STREAM_OBJECT. */
    ULONG ExtendedHeaderSize;
    DWORD dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    /* Handles are pointer-sized, so the total of 64 holds only where a handle takes 4 bytes; with
       8-byte handles the rectangle and the fields after it move. */
    HANDLE hDirectDraw;
    HANDLE hSurfaceHandle;
    RECT DirectDrawRect;
    DWORD Reserved1;
    DWORD Reserved2;
    DWORD Reserved3;
    DWORD Reserved4;
} KS_FRAME_INFO, *PKS_FRAME_INFO;
VEX_PUBLISHED_SIZE32(KS_FRAME_INFO, 64);

/* dwFrameFlags of a VBI frame. */
#define KS_VBI_FLAG_FIELD1               0x0001
#define KS_VBI_FLAG_FIELD2               0x0002
/* The two change flags tell which embedded record of KS_VBI_FRAME_INFO carries news: this one
   TvTunerChangeInfo, the next VBIInfoHeader. */
#define KS_VBI_FLAG_TVTUNER_CHANGE       0x0010
#define KS_VBI_FLAG_VBIINFOHEADER_CHANGE 0x0020
#define KS_VBI_FLAG_MV_PRESENT           0x0100
#define KS_VBI_FLAG_MV_HARDWARE          0x0200
#define KS_VBI_FLAG_MV_DETECTED          0x0400

typedef struct tagKS_VBI_FRAME_INFO {
    ULONG ExtendedHeaderSize;
    DWORD dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    DWORD dwSamplingFrequency;
    KS_TVTUNER_CHANGE_INFO TvTunerChangeInfo;
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_VBI_FRAME_INFO, *PKS_VBI_FRAME_INFO;
VEX_PUBLISHED_SIZE32(KS_VBI_FRAME_INFO, 88);

/* --- Crossbar. --- */

#define STATIC_PROPSETID_VIDCAP_CROSSBAR \
    0x6A2E0640L, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56
/* The macro pastes STATIC_ before the name, and its helper layer expands that list into eleven
   separate arguments before VEX_DEFINE_GUID sees them. The STATIC_ macro must therefore bear
   exactly the same name. */
VEX_DEFINE_STATIC_GUID(PROPSETID_VIDCAP_CROSSBAR);

typedef enum {
    /* Property ids count from 0 within their set, so the order here is part of the interface:
       append new ids and never reorder them. */
    KSPROPERTY_CROSSBAR_CAPS,
    KSPROPERTY_CROSSBAR_PININFO,
    KSPROPERTY_CROSSBAR_CAN_ROUTE,
    KSPROPERTY_CROSSBAR_ROUTE
} KSPROPERTY_VIDCAP_CROSSBAR;

/* The counts bound the pin indexes of the other crossbar requests: with 4 inputs, valid input
   indexes are 0 to 3. */
typedef struct {
    KSPROPERTY Property;
    ULONG NumberOfInputs;
    ULONG NumberOfOutputs;
} KSPROPERTY_CROSSBAR_CAPS_S, *PKSPROPERTY_CROSSBAR_CAPS_S;
VEX_PUBLISHED_SIZE32(KSPROPERTY_CROSSBAR_CAPS_S, 32);

typedef struct {
    KSPROPERTY Property;
    /* Direction and index together name a pin, since inputs and outputs are numbered separately.
       The caller fills in both; the fields from PinType on are the answer, with PinType a
       KS_PhysicalConnectorType value. */
    KSPIN_DATAFLOW Direction;
    ULONG Index;
    ULONG PinType;
    ULONG RelatedPinIndex;
    KSPIN_MEDIUM Medium;
} KSPROPERTY_CROSSBAR_PININFO_S, *PKSPROPERTY_CROSSBAR_PININFO_S;
VEX_PUBLISHED_SIZE32(KSPROPERTY_CROSSBAR_PININFO_S, 64);

/* Serves both the CAN_ROUTE and ROUTE ids, so only the id in Property tells a question from a
   request to switch. The members take 36 bytes and alignment makes the record 40. */
typedef struct {
    KSPROPERTY Property;
    ULONG IndexInputPin;
    ULONG IndexOutputPin;
    ULONG CanRoute;
} KSPROPERTY_CROSSBAR_ROUTE_S, *PKSPROPERTY_CROSSBAR_ROUTE_S;
VEX_PUBLISHED_SIZE32(KSPROPERTY_CROSSBAR_ROUTE_S, 40);

/* --- Video processing amplifier. --- */

#define STATIC_PROPSETID_VIDCAP_VIDEOPROCAMP \
    0xC6E13360L, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56
VEX_DEFINE_STATIC_GUID(PROPSETID_VIDCAP_VIDEOPROCAMP);

typedef enum {
    KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
    KSPROPERTY_VIDEOPROCAMP_CONTRAST,
    KSPROPERTY_VIDEOPROCAMP_HUE,
    KSPROPERTY_VIDEOPROCAMP_SATURATION,
    KSPROPERTY_VIDEOPROCAMP_SHARPNESS,
    KSPROPERTY_VIDEOPROCAMP_GAMMA,
    KSPROPERTY_VIDEOPROCAMP_COLORENABLE,
    KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE,
    KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION,
    KSPROPERTY_VIDEOPROCAMP_GAIN
} KSPROPERTY_VIDCAP_VIDEOPROCAMP;

/* One record serves every control of this set; the id inside Property selects which one Value
   refers to. Flags gives the mode in use, while Capabilities tells which modes are possible and
   may hold both bits, 0x0003. */
typedef struct {
    KSPROPERTY Property;
    LONG Value;
    ULONG Flags;
    ULONG Capabilities;
} KSPROPERTY_VIDEOPROCAMP_S, *PKSPROPERTY_VIDEOPROCAMP_S;
VEX_PUBLISHED_SIZE32(KSPROPERTY_VIDEOPROCAMP_S, 40);

#define KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO   0x0001
#define KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL 0x0002

/* --- Analog video decoder. --- */

#define STATIC_PROPSETID_VIDCAP_VIDEODECODER \
    0xC6E13350L, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56
VEX_DEFINE_STATIC_GUID(PROPSETID_VIDCAP_VIDEODECODER);

typedef enum {
    KSPROPERTY_VIDEODECODER_CAPS,
    KSPROPERTY_VIDEODECODER_STANDARD,
    KSPROPERTY_VIDEODECODER_STATUS,
    KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE,
    KSPROPERTY_VIDEODECODER_VCR_TIMING
} KSPROPERTY_VIDCAP_VIDEODECODER;

/* Bits for the Capabilities field of KSPROPERTY_VIDEODECODER_CAPS_S. */
#define KS_VIDEODECODER_FLAGS_CAN_DISABLE_OUTPUT  0x0001
#define KS_VIDEODECODER_FLAGS_CAN_USE_VCR_LOCKING 0x0002
#define KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED 0x0004

typedef struct {
    KSPROPERTY Property;
    /* A set of KS_AnalogVideoStandard bits: 0x00000011 stands for NTSC_M and PAL_B. The STANDARD
       property, by contrast, selects a single one. */
    ULONG StandardsSupported;
    ULONG Capabilities;
    ULONG SettlingTime;
    ULONG HSyncPerVSync;
} KSPROPERTY_VIDEODECODER_CAPS_S, *PKSPROPERTY_VIDEODECODER_CAPS_S;
VEX_PUBLISHED_SIZE32(KSPROPERTY_VIDEODECODER_CAPS_S, 40);

typedef struct {
    KSPROPERTY Property;
    ULONG NumberOfLines;
    ULONG SignalLocked;
} KSPROPERTY_VIDEODECODER_STATUS_S, *PKSPROPERTY_VIDEODECODER_STATUS_S;
VEX_PUBLISHED_SIZE32(KSPROPERTY_VIDEODECODER_STATUS_S, 32);

/* The common record of the properties that carry one ULONG: the standard, output enable and VCR
   timing. What Value means depends on the id in Property. */
typedef struct {
    KSPROPERTY Property;
    ULONG Value;
} KSPROPERTY_VIDEODECODER_S, *PKSPROPERTY_VIDEODECODER_S;
VEX_PUBLISHED_SIZE32(KSPROPERTY_VIDEODECODER_S, 32);

/* --- Dropped frames. --- */

#define STATIC_PROPSETID_VIDCAP_DROPPEDFRAMES \
    0xC6E13344L, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56
VEX_DEFINE_STATIC_GUID(PROPSETID_VIDCAP_DROPPEDFRAMES);

typedef enum {
    KSPROPERTY_DROPPEDFRAMES_CURRENT
} KSPROPERTY_VIDCAP_DROPPEDFRAMES;

typedef struct {
    KSPROPERTY Property;
    /* The same pair of 64-bit counters travels with each frame in KS_FRAME_INFO; here a client can
       ask for them without waiting for a buffer. */
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG AverageFrameSize;
} KSPROPERTY_DROPPEDFRAMES_CURRENT_S, *PKSPROPERTY_DROPPEDFRAMES_CURRENT_S;
VEX_PUBLISHED_SIZE32(KSPROPERTY_DROPPEDFRAMES_CURRENT_S, 48);

/* --- Video port configuration (KSPROPSETID_VPConfig, KSPROPSETID_VPVBIConfig). */

typedef enum {
    /* Connection info and video formats follow one pattern: ask for the number of items, fetch the
       items, then set the chosen one. Ids run from 0 to 15. */
    KSPROPERTY_VPCONFIG_NUMCONNECTINFO,
    KSPROPERTY_VPCONFIG_GETCONNECTINFO,
    KSPROPERTY_VPCONFIG_SETCONNECTINFO,
    KSPROPERTY_VPCONFIG_VPDATAINFO,
    KSPROPERTY_VPCONFIG_MAXPIXELRATE,
    KSPROPERTY_VPCONFIG_INFORMVPINPUT,
    KSPROPERTY_VPCONFIG_NUMVIDEOFORMAT,
    KSPROPERTY_VPCONFIG_GETVIDEOFORMAT,
    KSPROPERTY_VPCONFIG_SETVIDEOFORMAT,
    KSPROPERTY_VPCONFIG_INVERTPOLARITY,
    KSPROPERTY_VPCONFIG_DECIMATIONCAPABILITY,
    KSPROPERTY_VPCONFIG_SCALEFACTOR,
    KSPROPERTY_VPCONFIG_DDRAWHANDLE,
    KSPROPERTY_VPCONFIG_VIDEOPORTID,
    KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE,
    KSPROPERTY_VPCONFIG_SURFACEPARAMS
} KSPROPERTY_VPCONFIG;

/* A property of a multiple-item query, with the index of the item asked. */
typedef struct {
    KSPROPERTY Property;
    ULONG Index;
} KSMULTIPLE_DATA_PROP, *PKSMULTIPLE_DATA_PROP;
VEX_PUBLISHED_SIZE32(KSMULTIPLE_DATA_PROP, 32);

typedef struct tagKS_AMVPSIZE {
    DWORD dwWidth;
    DWORD dwHeight;
} KS_AMVPSIZE, *PKS_AMVPSIZE;
VEX_PUBLISHED_SIZE32(KS_AMVPSIZE, 8);

/* Field and VBI dimensions the decoder delivers to the video port. */
typedef struct tagKS_AMVPDIMINFO {
    DWORD dwFieldWidth;
    DWORD dwFieldHeight;
    DWORD dwVBIWidth;
    DWORD dwVBIHeight;
    KS_RECT rcValidRegion;
} KS_AMVPDIMINFO, *PKS_AMVPDIMINFO;
VEX_PUBLISHED_SIZE32(KS_AMVPDIMINFO, 32);

/* How the decoder's data stream looks on the video port. */
typedef struct tagKS_AMVPDATAINFO {
    /* Size of this record in bytes, 80 here: 8 for the first two fields, 32 for the dimensions and
       40 for the ten fields after them. */
    DWORD dwSize;
    /* Duration of one field, not of a frame: at 50 fields a second it is 20000, and an interlaced
       frame lasts twice that. */
    DWORD dwMicrosecondsPerField;
    KS_AMVPDIMINFO amvpDimInfo;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    BOOL bEnableDoubleClock;
    BOOL bEnableVACT;
    BOOL bDataIsInterlaced;
    LONG lHalfLinesOdd;
    BOOL bFieldPolarityInverted;
    DWORD dwNumLinesInVREF;
    LONG lHalfLinesEven;
    DWORD dwReserved1;
} KS_AMVPDATAINFO, *PKS_AMVPDATAINFO;
VEX_PUBLISHED_SIZE32(KS_AMVPDATAINFO, 80);

/* The maximum-pixel-rate query and its answer. */
typedef struct {
    KSPROPERTY Property;
    KS_AMVPSIZE Size;
} KSVPSIZE_PROP, *PKSVPSIZE_PROP;
VEX_PUBLISHED_SIZE32(KSVPSIZE_PROP, 32);

/* The answer repeats a size next to the rate, because the highest pixel rate can depend on the
   dimensions. */
typedef struct {
    KS_AMVPSIZE Size;
    DWORD MaxPixelsPerSecond;
    DWORD Reserved;
} KSVPMAXPIXELRATE, *PKSVPMAXPIXELRATE;
VEX_PUBLISHED_SIZE32(KSVPMAXPIXELRATE, 16);

/* Placement of the client's surface in video memory. */
typedef struct {
    DWORD dwPitch;
    DWORD dwXOrigin;
    DWORD dwYOrigin;
} KSVPSURFACEPARAMS, *PKSVPSURFACEPARAMS;
VEX_PUBLISHED_SIZE32(KSVPSURFACEPARAMS, 12);

/* Format-change events of the two video port sets. */
typedef enum {
    /* This id and the VBI one below are both 0; only the event set they arrive with tells them
       apart. */
    KSEVENT_VPNOTIFY_FORMATCHANGE
} KSEVENT_VPNOTIFY;

typedef enum {
    KSEVENT_VPVBINOTIFY_FORMATCHANGE
} KSEVENT_VPVBINOTIFY;

/* --- Pin names of a capture filter. --- */

#define STATIC_PINNAME_VIDEO_CAPTURE \
    0xFB6C4281L, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA
/* The pin names of this section differ only in their first value, so a comparison has to include
   it; the rest is common to all five. */
VEX_DEFINE_STATIC_GUID(PINNAME_VIDEO_CAPTURE);

#define STATIC_PINNAME_VIDEO_ANALOGVIDEOIN \
    0xFB6C4283L, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA
VEX_DEFINE_STATIC_GUID(PINNAME_VIDEO_ANALOGVIDEOIN);

#define STATIC_PINNAME_VIDEO_VBI \
    0xFB6C4284L, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA
VEX_DEFINE_STATIC_GUID(PINNAME_VIDEO_VBI);

#define STATIC_PINNAME_VIDEO_VIDEOPORT \
    0xFB6C4285L, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA
VEX_DEFINE_STATIC_GUID(PINNAME_VIDEO_VIDEOPORT);

#define STATIC_PINNAME_VIDEO_VIDEOPORT_VBI \
    0xFB6C428CL, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA
VEX_DEFINE_STATIC_GUID(PINNAME_VIDEO_VIDEOPORT_VBI);

#endif

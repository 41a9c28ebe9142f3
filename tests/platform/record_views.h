/*
 * What each language view of the platform headers reports about them: the
 * size and alignment of every record, a property table built with the
 * table macros, and (kernel-mode C++) a constant format range. The C view, the kernel-mode C++ view and the test itself
 * each build these from the same list.
 */
#ifndef VEX_TESTS_PLATFORM_RECORD_VIEWS_H
#define VEX_TESTS_PLATFORM_RECORD_VIEWS_H

#include "platform/ddkernel.h"
#include "platform/i2c.h"
#include "platform/ks.h"
#include "platform/ksmedia.h"
#include "platform/stream_class.h"

/* Calls X once for each type name with nothing between the calls, so X has to bring its own comma
   or semicolon. Tables expanded from this list share one order, which lets entry i of one view be
   held against entry i of another. X takes sizeof and the alignment of each name, so an entry must
   be a complete type that C can name without the struct keyword. Enums such as KSSTATE belong here
   too, because their size can differ between compilers or their options. */
#define VEX_PLATFORM_RECORDS(X)                                              \
    X(KSIDENTIFIER) X(KSPROPERTY_DESCRIPTION) X(KSPROPERTY_MEMBERSHEADER)    \
    X(KSPROPERTY_BOUNDS_LONG) X(KSPROPERTY_STEPPING_LONG)                    \
    X(KSPROPERTY_MEMBERSLIST) X(KSPROPERTY_VALUES) X(KSPROPERTY_ITEM)        \
    X(KSFASTPROPERTY_ITEM) X(KSPROPERTY_SET) X(KSEVENTDATA) X(KSEVENT_ITEM)  \
    X(KSEVENT_SET) X(KSEVENT_ENTRY) X(KSDATAFORMAT) X(KSMULTIPLE_ITEM)       \
    X(KSTIME) X(KSSTREAM_HEADER) X(KSTOPOLOGY_CONNECTION) X(KSTOPOLOGY)      \
    X(KSALLOCATOR_FRAMING) X(KSSTATE) X(KSPIN_DATAFLOW) X(VARENUM)           \
    X(RECT) X(SIZE) X(KS_BITMAPINFOHEADER) X(KS_VIDEOINFOHEADER)             \
    X(KS_VBIINFOHEADER) X(KS_ANALOGVIDEOINFO) X(KS_VIDEO_STREAM_CONFIG_CAPS) \
    X(KS_DATARANGE_VIDEO) X(KS_DATARANGE_VIDEO_VBI)                          \
    X(KS_DATARANGE_ANALOGVIDEO) X(KS_DATAFORMAT_VIDEOINFOHEADER)             \
    X(KS_DATAFORMAT_VBIINFOHEADER) X(KS_TVTUNER_CHANGE_INFO)                 \
    X(KS_FRAME_INFO) X(KS_VBI_FRAME_INFO) X(KSPROPERTY_CROSSBAR_CAPS_S)      \
    X(KSPROPERTY_CROSSBAR_PININFO_S) X(KSPROPERTY_CROSSBAR_ROUTE_S)          \
    X(KSPROPERTY_VIDEOPROCAMP_S) X(KSPROPERTY_VIDEODECODER_CAPS_S)           \
    X(KSPROPERTY_VIDEODECODER_STATUS_S) X(KSPROPERTY_VIDEODECODER_S)         \
    X(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) X(KSMULTIPLE_DATA_PROP)            \
    X(KS_AMVPSIZE) X(KS_AMVPDIMINFO) X(KS_AMVPDATAINFO) X(KSVPSIZE_PROP)     \
    X(KSVPMAXPIXELRATE) X(KSVPSURFACEPARAMS) X(ACCESS_RANGE)                 \
    X(KSSCATTER_GATHER) X(PORT_CONFIGURATION_INFORMATION) X(SRB_COMMAND)     \
    X(STREAM_PROPERTY_DESCRIPTOR) X(STREAM_DATA_INTERSECT_INFO)              \
    X(STREAM_TIME_REFERENCE) X(HW_STREAM_HEADER) X(HW_STREAM_INFORMATION)    \
    X(HW_STREAM_DESCRIPTOR) X(HW_TIME_CONTEXT) X(HW_CLOCK_OBJECT)            \
    X(HW_STREAM_OBJECT) X(HW_STREAM_REQUEST_BLOCK) X(HW_EVENT_DESCRIPTOR)    \
    X(HW_INITIALIZATION_DATA) X(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE)  \
    X(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE) X(DDGETVERSIONNUMBER)      \
    X(DDCLOSEHANDLE) X(DDOPENDIRECTDRAWIN) X(DDOPENDIRECTDRAWOUT)            \
    X(DDOPENSURFACEIN) X(DDOPENSURFACEOUT) X(DDOPENVIDEOPORTIN)              \
    X(DDOPENVIDEOPORTOUT) X(DDGETKERNELCAPSOUT) X(DDGETFIELDNUMIN)           \
    X(DDGETFIELDNUMOUT) X(DDSETFIELDNUM) X(DDSETSKIPFIELD)                   \
    X(DDGETPOLARITYIN) X(DDGETPOLARITYOUT) X(DDREGISTERCALLBACK)             \
    X(DDOPENVPCAPTUREDEVICEIN) X(DDOPENVPCAPTUREDEVICEOUT) X(DDCAPBUFFINFO)  \
    X(DDADDVPCAPTUREBUFF) X(DDVIDEOPORTCONNECT) X(DDPIXELFORMAT)             \
    X(I2CControl) X(I2CINTERFACE)

/* Built only from a pointer and plain integers, so that a table compiled as C can be read from C++
   with the same layout. */
typedef struct {
    const char *Name;
    /* In bytes. sizeof yields size_t, and C++ accepts the narrowing inside braces only because the
       value is a constant that fits in unsigned. */
    unsigned Size;
    unsigned Alignment;
} VexRecordShape;

#ifdef __cplusplus
#define VEX_ALIGNOF(type) alignof(type)
#else
/* C11 spells the operator this way, without needing a header. */
#define VEX_ALIGNOF(type) _Alignof(type)
#endif

/* The comma at the end lets the whole list expand straight into an array initialiser: KSSTATE
   becomes {"KSSTATE", sizeof(KSSTATE), ...}, followed by the next entry. */
#define VEX_RECORD_SHAPE(type) {#type, sizeof(type), VEX_ALIGNOF(type)},

/* The property table each view builds with DEFINE_KSPROPERTY_ITEM: a
 * get-only item and a set-only item, as a driver declares them. */
#define VEX_VIEW_PROPERTY_TABLE(name)                                         \
    DEFINE_KSPROPERTY_TABLE(name){                                            \
        DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CROSSBAR_CAPS, TRUE,                \
                               sizeof(KSPROPERTY_CROSSBAR_CAPS_S),            \
                               sizeof(KSPROPERTY_CROSSBAR_CAPS_S), FALSE,     \
                               NULL, 0, NULL, NULL, 0),                       \
        DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CROSSBAR_ROUTE, FALSE,              \
                               sizeof(KSPROPERTY_CROSSBAR_ROUTE_S),           \
                               sizeof(KSPROPERTY_CROSSBAR_ROUTE_S), TRUE,     \
                               NULL, 0, NULL, NULL, 4),                       \
    }

/* A const object at namespace scope has internal linkage in C++ unless an earlier declaration says
   extern, so a C++ source defining one of these tables must include this header first. */
VEX_EXTERN_C_BEGIN

extern const VexRecordShape VexCRecordShapes[];
/* The shape array is declared without a bound, so sizeof cannot give its length here and readers
   need this count. */
extern const unsigned VexCRecordCount;
/* The bound matches the two items of VEX_VIEW_PROPERTY_TABLE: the caps item at index 0 and the
   route item at index 1. Adding an item there means raising both bounds here. */
extern const KSPROPERTY_ITEM VexCPropertyTable[2];

/* Names the same types as the C table, so a mismatch at one index points to a record the two
   languages lay out differently. */
extern const VexRecordShape VexKernelRecordShapes[];
extern const unsigned VexKernelRecordCount;
extern const KSPROPERTY_ITEM VexKernelPropertyTable[2];
extern const KSDATARANGE VexKernelVideoRange;

VEX_EXTERN_C_END

#endif

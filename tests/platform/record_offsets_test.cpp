// Field offsets of the records the driver reads and writes inside buffers
// that callers and the host own. The expected values are the published
// 32-bit layouts, counted from each record's field list; the 64-bit build
// has layouts of its own and skips these.
#include <cstddef>

#include <gtest/gtest.h>

#include "platform/ddkernel.h"
#include "platform/i2c.h"
#include "platform/ks.h"
#include "platform/ksmedia.h"
#include "platform/stream_class.h"

namespace {

// One row of a layout table: the name to show on failure, the offset the compiler gave the field
// and the offset it must have.
struct FieldOffset {
    const char *field;
    size_t actual;
    size_t expected;
};

// The name is made from the arguments as written, such as "KSDATARANGE.Flags". The field may be a
// path into a nested record: PresentationTime.Numerator gives the offset of PresentationTime, 8,
// plus that of Numerator inside it, 8, so 16.
#define AT(type, field, expected) {#type "." #field, offsetof(type, field), expected}

// Walks the half-open range [begin, end). The check does not stop at a mismatch, so one run lists
// the wrong fields of a table together; a single field of the wrong size usually shows as a series
// of shifted ones after it.
void ExpectOffsets(const FieldOffset *begin, const FieldOffset *end) {
    for (const FieldOffset *f = begin; f != end; ++f) {
        EXPECT_EQ(f->actual, f->expected) << f->field;
    }
}

// Takes an array, not a pointer, because std::begin and std::end get the length from the array's
// type. Rows can therefore be added to a table without keeping a count.
#define EXPECT_OFFSETS(table) ExpectOffsets(std::begin(table), std::end(table))

// Holds the skip for the tests below, so a new layout test must use this fixture or it would fail
// in a 64-bit build.
class PlatformPublishedLayout32 : public ::testing::Test {
protected:
    void SetUp() override {
        // Pointer size is what tells the builds apart. Skipping in SetUp keeps the test body from
        // running, but the tables are still compiled, so the fields they name must exist in the
        // 64-bit build too.
        if (sizeof(void *) != 4) {
            GTEST_SKIP() << "the published offsets are those of the 32-bit build";
        }
    }
};

// Checks the nesting of formats as well as single fields. KSDATARANGE has four 4-byte fields and
// three 16-byte GUIDs, 16 + 3 * 16 = 64 bytes, which is why the records built on it have their own
// first field at 64.
TEST_F(PlatformPublishedLayout32, FormatsAndRangesFromCallers) {
    // In KS_DATARANGE_VIDEO four 4-byte fields lead from 64 to ConfigCaps at 80. That record's
    // last field lies at 124 and takes 4 bytes, so it is 128 long and VideoInfoHeader follows at
    // 80 + 128 = 208. Inside it, ShrinkTapsY ends at 100, but the 64-bit MinFrameInterval must
    // start on a multiple of 8 and so lies at 104.
    const FieldOffset fields[] = {
        AT(KSDATARANGE, FormatSize, 0),
        AT(KSDATARANGE, Flags, 4),
        AT(KSDATARANGE, SampleSize, 8),
        AT(KSDATARANGE, Reserved, 12),
        AT(KSDATARANGE, MajorFormat, 16),
        AT(KSDATARANGE, SubFormat, 32),
        AT(KSDATARANGE, Specifier, 48),
        AT(KS_DATARANGE_VIDEO, bFixedSizeSamples, 64),
        AT(KS_DATARANGE_VIDEO, bTemporalCompression, 68),
        AT(KS_DATARANGE_VIDEO, StreamDescriptionFlags, 72),
        AT(KS_DATARANGE_VIDEO, MemoryAllocationFlags, 76),
        AT(KS_DATARANGE_VIDEO, ConfigCaps, 80),
        AT(KS_DATARANGE_VIDEO, VideoInfoHeader, 208),
        AT(KS_DATARANGE_VIDEO_VBI, ConfigCaps, 80),
        AT(KS_DATARANGE_VIDEO_VBI, VBIInfoHeader, 208),
        AT(KS_DATARANGE_ANALOGVIDEO, AnalogVideoInfo, 64),
        AT(KS_VIDEO_STREAM_CONFIG_CAPS, VideoStandard, 16),
        AT(KS_VIDEO_STREAM_CONFIG_CAPS, MinOutputSize, 60),
        AT(KS_VIDEO_STREAM_CONFIG_CAPS, ShrinkTapsY, 96),
        AT(KS_VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval, 104),
        AT(KS_VIDEO_STREAM_CONFIG_CAPS, MaxFrameInterval, 112),
        AT(KS_VIDEO_STREAM_CONFIG_CAPS, MinBitsPerSecond, 120),
        AT(KS_VIDEO_STREAM_CONFIG_CAPS, MaxBitsPerSecond, 124),
        AT(KS_VIDEOINFOHEADER, rcSource, 0),
        AT(KS_VIDEOINFOHEADER, rcTarget, 16),
        AT(KS_VIDEOINFOHEADER, dwBitRate, 32),
        AT(KS_VIDEOINFOHEADER, AvgTimePerFrame, 40),
        AT(KS_VIDEOINFOHEADER, bmiHeader, 48),
        AT(KS_BITMAPINFOHEADER, biSize, 0),
        AT(KS_BITMAPINFOHEADER, biWidth, 4),
        AT(KS_BITMAPINFOHEADER, biHeight, 8),
        AT(KS_BITMAPINFOHEADER, biPlanes, 12),
        AT(KS_BITMAPINFOHEADER, biBitCount, 14),
        AT(KS_BITMAPINFOHEADER, biCompression, 16),
        AT(KS_BITMAPINFOHEADER, biSizeImage, 20),
        AT(KS_DATAFORMAT_VIDEOINFOHEADER, VideoInfoHeader, 64),
        AT(KS_DATAFORMAT_VBIINFOHEADER, VBIInfoHeader, 64),
        AT(KS_VBIINFOHEADER, StartLine, 0),
        AT(KS_VBIINFOHEADER, EndLine, 4),
        AT(KS_VBIINFOHEADER, BufferSize, 40),
    };
    EXPECT_OFFSETS(fields);
}

// These records mix 64-bit times and counters with 32-bit fields and pointers, so both packing and
// pointer size show in the offsets. Data, a pointer at 40, takes 4 bytes here and puts
// OptionsFlags at 44; an 8-byte pointer would push it further.
TEST_F(PlatformPublishedLayout32, StreamHeadersAndFrameInformation) {
    // The two frame records agree up to DropCount at 16 and part at 24. In KS_VBI_FRAME_INFO the
    // tuner record starts at 28 and ends 4 bytes after its dwChannel at 12, so it is 16 long and
    // VBIInfoHeader follows at 28 + 16 = 44.
    const FieldOffset fields[] = {
        AT(KSSTREAM_HEADER, Size, 0),
        AT(KSSTREAM_HEADER, TypeSpecificFlags, 4),
        AT(KSSTREAM_HEADER, PresentationTime, 8),
        AT(KSSTREAM_HEADER, PresentationTime.Numerator, 16),
        AT(KSSTREAM_HEADER, Duration, 24),
        AT(KSSTREAM_HEADER, FrameExtent, 32),
        AT(KSSTREAM_HEADER, DataUsed, 36),
        AT(KSSTREAM_HEADER, Data, 40),
        AT(KSSTREAM_HEADER, OptionsFlags, 44),
        AT(KS_FRAME_INFO, ExtendedHeaderSize, 0),
        AT(KS_FRAME_INFO, dwFrameFlags, 4),
        AT(KS_FRAME_INFO, PictureNumber, 8),
        AT(KS_FRAME_INFO, DropCount, 16),
        AT(KS_FRAME_INFO, hDirectDraw, 24),
        AT(KS_FRAME_INFO, DirectDrawRect, 32),
        AT(KS_VBI_FRAME_INFO, PictureNumber, 8),
        AT(KS_VBI_FRAME_INFO, DropCount, 16),
        AT(KS_VBI_FRAME_INFO, dwSamplingFrequency, 24),
        AT(KS_VBI_FRAME_INFO, TvTunerChangeInfo, 28),
        AT(KS_VBI_FRAME_INFO, VBIInfoHeader, 44),
        AT(KS_TVTUNER_CHANGE_INFO, dwChannel, 12),
    };
    EXPECT_OFFSETS(fields);
}

// Pointers and handler addresses make up much of these records, so their offsets depend most
// directly on the 4-byte pointer. The request block shows it: from Command at 4 to Flags at 48,
// the fields follow one another in steps of 4.
TEST_F(PlatformPublishedLayout32, HostRecords) {
    // Single-byte flags are the places where padding matters. Dma and Pio lie side by side at 36
    // and 37, and the pointer after them waits for the next multiple of 4, at 40. In
    // HW_TIME_CONTEXT the 4-byte Function ends at 12, but the 64-bit Time starts at 16.
    const FieldOffset fields[] = {
        AT(HW_STREAM_REQUEST_BLOCK, Command, 4),
        AT(HW_STREAM_REQUEST_BLOCK, Status, 8),
        AT(HW_STREAM_REQUEST_BLOCK, StreamObject, 12),
        AT(HW_STREAM_REQUEST_BLOCK, HwDeviceExtension, 16),
        AT(HW_STREAM_REQUEST_BLOCK, SRBExtension, 20),
        AT(HW_STREAM_REQUEST_BLOCK, CommandData, 24),
        AT(HW_STREAM_REQUEST_BLOCK, NumberOfBuffers, 28),
        AT(HW_STREAM_REQUEST_BLOCK, TimeoutCounter, 32),
        AT(HW_STREAM_REQUEST_BLOCK, TimeoutOriginal, 36),
        AT(HW_STREAM_REQUEST_BLOCK, NextSRB, 40),
        AT(HW_STREAM_REQUEST_BLOCK, Irp, 44),
        AT(HW_STREAM_REQUEST_BLOCK, Flags, 48),
        AT(HW_STREAM_REQUEST_BLOCK, ActualBytesTransferred, 56),
        AT(HW_STREAM_REQUEST_BLOCK, ScatterGatherBuffer, 60),
        AT(STREAM_PROPERTY_DESCRIPTOR, Property, 0),
        AT(STREAM_PROPERTY_DESCRIPTOR, PropertySetID, 4),
        AT(STREAM_PROPERTY_DESCRIPTOR, PropertyInfo, 8),
        AT(STREAM_PROPERTY_DESCRIPTOR, PropertyInputSize, 12),
        AT(STREAM_PROPERTY_DESCRIPTOR, PropertyOutputSize, 16),
        AT(STREAM_DATA_INTERSECT_INFO, StreamNumber, 0),
        AT(STREAM_DATA_INTERSECT_INFO, DataRange, 4),
        AT(STREAM_DATA_INTERSECT_INFO, DataFormatBuffer, 8),
        AT(STREAM_DATA_INTERSECT_INFO, SizeOfDataFormatBuffer, 12),
        AT(HW_STREAM_OBJECT, StreamNumber, 4),
        AT(HW_STREAM_OBJECT, HwStreamExtension, 8),
        AT(HW_STREAM_OBJECT, HwClockObject, 20),
        AT(HW_STREAM_OBJECT, Dma, 36),
        AT(HW_STREAM_OBJECT, Pio, 37),
        AT(HW_STREAM_OBJECT, HwDeviceExtension, 40),
        AT(HW_STREAM_OBJECT, StreamHeaderMediaSpecific, 44),
        AT(HW_STREAM_OBJECT, Allocator, 52),
        AT(HW_STREAM_OBJECT, HwEventRoutine, 56),
        AT(HW_STREAM_INFORMATION, DataAccessible, 8),
        AT(HW_STREAM_INFORMATION, StreamFormatsArray, 16),
        AT(HW_STREAM_INFORMATION, NumStreamPropArrayEntries, 36),
        AT(HW_STREAM_INFORMATION, Category, 52),
        AT(HW_STREAM_INFORMATION, Mediums, 64),
        AT(HW_STREAM_INFORMATION, BridgeStream, 68),
        AT(PORT_CONFIGURATION_INFORMATION, PhysicalDeviceObject, 12),
        AT(PORT_CONFIGURATION_INFORMATION, NumberOfAccessRanges, 40),
        AT(PORT_CONFIGURATION_INFORMATION, StreamDescriptorSize, 48),
        AT(HW_INITIALIZATION_DATA, BusMasterDMA, 36),
        AT(HW_INITIALIZATION_DATA, BufferAlignment, 40),
        AT(HW_INITIALIZATION_DATA, TurnOffSynchronization, 44),
        AT(HW_INITIALIZATION_DATA, DmaBufferSize, 48),
        AT(HW_TIME_CONTEXT, Function, 8),
        AT(HW_TIME_CONTEXT, Time, 16),
        AT(HW_TIME_CONTEXT, SystemTime, 24),
    };
    EXPECT_OFFSETS(fields);
}

// The property records begin with a whole KSPROPERTY: a 16-byte GUID, then Id and Flags of 4 bytes
// each, 24 in all. The first field of their own is therefore expected at 24, and a change to
// KSPROPERTY would move those fields together.
TEST_F(PlatformPublishedLayout32, PropertyRecords) {
    // KSPROPERTY_VIDEOPROCAMP_S has a Flags of its own at 28, apart from the one at 20 in the
    // header it starts with. The rows for amvpDimInfo count from the start of the outer record:
    // rcValidRegion begins at 24, its four 4-byte edges end at 40, and dwPictAspectRatioX follows
    // there.
    const FieldOffset fields[] = {
        AT(KSPROPERTY, Set, 0),
        AT(KSPROPERTY, Id, 16),
        AT(KSPROPERTY, Flags, 20),
        AT(KSPROPERTY_CROSSBAR_CAPS_S, NumberOfInputs, 24),
        AT(KSPROPERTY_CROSSBAR_CAPS_S, NumberOfOutputs, 28),
        AT(KSPROPERTY_CROSSBAR_PININFO_S, Direction, 24),
        AT(KSPROPERTY_CROSSBAR_PININFO_S, Index, 28),
        AT(KSPROPERTY_CROSSBAR_PININFO_S, PinType, 32),
        AT(KSPROPERTY_CROSSBAR_PININFO_S, RelatedPinIndex, 36),
        AT(KSPROPERTY_CROSSBAR_PININFO_S, Medium, 40),
        AT(KSPROPERTY_CROSSBAR_ROUTE_S, IndexInputPin, 24),
        AT(KSPROPERTY_CROSSBAR_ROUTE_S, IndexOutputPin, 28),
        AT(KSPROPERTY_CROSSBAR_ROUTE_S, CanRoute, 32),
        AT(KSPROPERTY_VIDEOPROCAMP_S, Value, 24),
        AT(KSPROPERTY_VIDEOPROCAMP_S, Flags, 28),
        AT(KSPROPERTY_VIDEOPROCAMP_S, Capabilities, 32),
        AT(KSPROPERTY_VIDEODECODER_CAPS_S, HSyncPerVSync, 36),
        AT(KSPROPERTY_VIDEODECODER_STATUS_S, SignalLocked, 28),
        AT(KSPROPERTY_DROPPEDFRAMES_CURRENT_S, PictureNumber, 24),
        AT(KSPROPERTY_DROPPEDFRAMES_CURRENT_S, DropCount, 32),
        AT(KSPROPERTY_DROPPEDFRAMES_CURRENT_S, AverageFrameSize, 40),
        AT(KS_AMVPDATAINFO, amvpDimInfo.dwFieldHeight, 12),
        AT(KS_AMVPDATAINFO, amvpDimInfo.rcValidRegion, 24),
        AT(KS_AMVPDATAINFO, dwPictAspectRatioX, 40),
        AT(KS_AMVPDATAINFO, bDataIsInterlaced, 56),
        AT(KS_AMVPDATAINFO, dwNumLinesInVREF, 68),
        AT(KS_AMVPDATAINFO, lHalfLinesEven, 72),
        AT(KSVPMAXPIXELRATE, MaxPixelsPerSecond, 8),
        AT(KSVPSURFACEPARAMS, dwYOrigin, 8),
        AT(KSALLOCATOR_FRAMING, Frames, 8),
        AT(KSALLOCATOR_FRAMING, FrameSize, 12),
        AT(KSPROPERTY_ITEM, MinProperty, 8),
        AT(KSPROPERTY_ITEM, SetSupported, 16),
        AT(KSPROPERTY_ITEM, SerializedSize, 36),
    };
    EXPECT_OFFSETS(fields);
}

// Covers records exchanged with other kernel components, where a callback or buffer pointer at the
// wrong offset would be used as an address.
TEST_F(PlatformPublishedLayout32, DirectDrawAndI2cRecords) {
    // The GUID in DDVIDEOPORTCONNECT starts at 8 and takes 16 bytes, which gives dwFlags its 24.
    // In DDCAPBUFFINFO two 4-byte fields bring the 64-bit liTimeStamp to 8 without padding, and
    // ddRVal follows at 16.
    const FieldOffset fields[] = {
        AT(DDCAPBUFFINFO, dwFieldNumber, 0),
        AT(DDCAPBUFFINFO, bPolarity, 4),
        AT(DDCAPBUFFINFO, liTimeStamp, 8),
        AT(DDCAPBUFFINFO, ddRVal, 16),
        AT(DDOPENVPCAPTUREDEVICEIN, dwStartLine, 8),
        AT(DDOPENVPCAPTUREDEVICEIN, dwEndLine, 12),
        AT(DDOPENVPCAPTUREDEVICEIN, dwCaptureEveryNFields, 16),
        AT(DDOPENVPCAPTUREDEVICEIN, pfnCaptureClose, 20),
        AT(DDOPENVPCAPTUREDEVICEIN, dwFlags, 28),
        AT(DDADDVPCAPTUREBUFF, pMDL, 8),
        AT(DDADDVPCAPTUREBUFF, lpBuffInfo, 16),
        AT(DDREGISTERCALLBACK, dwEvents, 4),
        AT(DDREGISTERCALLBACK, pContext, 20),
        AT(DDSETFIELDNUM, dwFieldNum, 8),
        AT(DDVIDEOPORTCONNECT, guidTypeID, 8),
        AT(DDVIDEOPORTCONNECT, dwFlags, 24),
        AT(DDPIXELFORMAT, dwYUVBitCount, 12),
        AT(DDPIXELFORMAT, dwVBitMask, 24),
        AT(I2CControl, Cookie, 4),
        AT(I2CControl, Data, 8),
        AT(I2CControl, Flags, 12),
        AT(I2CControl, Status, 16),
        AT(I2CControl, ClockRate, 20),
        AT(I2CINTERFACE, OpenAccess, 16),
        AT(I2CINTERFACE, Access, 20),
    };
    EXPECT_OFFSETS(fields);
}

}  // namespace

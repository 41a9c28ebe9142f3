// The capture filter's catalogue as the host keeps it from
// SRB_GET_STREAM_INFO: the header, the five stream entries, their ranges
// and tables, and the stream objects an open gives each stream.
#include <gtest/gtest.h>

#include <vector>

#include "sim/host/properties.h"
#include "tests/negotiation/negotiation_fixture.h"

namespace negotiation {
namespace {

// Expected value for the medium on stream 4. The crossbar's output pin is then compared with that
// stream's medium rather than with this constant, so it is held to this GUID as well.
const GUID kBoardMedium = {
    0x28467300, 0x40F0, 0x11D2, {0x91, 0xD2, 0xB3, 0xF4, 0x99, 0x82, 0x1E, 0x38}};

// Copies the GUID behind each set's pointer, in table order, so a whole table can be compared with
// a list in one call. With a count of zero the table pointer is never read, so an entry with no
// sets may leave it null.
std::vector<GUID> SetsOf(const KSPROPERTY_SET* sets, ULONG count)
{
    std::vector<GUID> guids;
    for (ULONG i = 0; i < count; ++i)
        guids.push_back(*sets[i].Set);
    return guids;
}

// Compares by position: the same GUIDs in another order do not match, so the tests also pin the
// order of each table. The size check comes first because the loop indexes b with a's length. Two
// empty lists are equal, which is how a stream with no sets passes.
bool SameGuids(const std::vector<GUID>& a, const std::vector<GUID>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameGuid(a[i], b[i]))
            return false;
    return true;
}

// Adds nothing to the fixture; it only gives these tests their own suite name.
class Catalogue : public NegotiationTest {};

TEST_F(Catalogue, TheHeaderNamesFiveStreamsTheAdapterSetsAndTheTopology)
{
    // The catalogue's structures hold pointers, so their total size depends on the pointer width.
    // The fixed byte count is checked only in builds with 4-byte pointers.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(adapter->StreamCatalogue().size(), 440u);
    }
    const HW_STREAM_HEADER header = Header();
    EXPECT_EQ(header.NumberOfStreams, 5u);
    EXPECT_EQ(header.SizeOfHwStreamInformation, sizeof(HW_STREAM_INFORMATION));
    EXPECT_TRUE(SameGuids(SetsOf(header.DevicePropertiesArray, header.NumDevPropArrayEntries),
                          {PROPSETID_VIDCAP_VIDEOPROCAMP, PROPSETID_VIDCAP_CROSSBAR,
                           PROPSETID_VIDCAP_VIDEODECODER}));
    EXPECT_EQ(header.NumDevEventArrayEntries, 0u);
    EXPECT_EQ(header.DeviceEventsArray, nullptr);
    EXPECT_EQ(header.DeviceEventRoutine, nullptr);

    // Asserts rather than expects, since a null topology or a short category list would make the
    // reads below go out of bounds.
    ASSERT_NE(header.Topology, nullptr);
    const KSTOPOLOGY& topology = *header.Topology;
    ASSERT_EQ(topology.CategoriesCount, 3u);
    EXPECT_TRUE(SameGuid(topology.Categories[0], KSCATEGORY_VIDEO));
    EXPECT_TRUE(SameGuid(topology.Categories[1], KSCATEGORY_CAPTURE));
    EXPECT_TRUE(SameGuid(topology.Categories[2], KSCATEGORY_CROSSBAR));
    EXPECT_EQ(topology.TopologyNodesCount, 0u);
    EXPECT_EQ(topology.TopologyConnectionsCount, 0u);
}

TEST_F(Catalogue, EachStreamHasItsPinFormatAndTables)
{
    // What sets one stream apart from the others; values common to all five are checked directly
    // in the loop.
    struct Expected {
        KSPIN_DATAFLOW flow;
        GUID pin;
        GUID specifier;
        std::vector<GUID> propertySets;
        std::vector<GUID> eventSets;
    };
    // Indexed by stream number, so the rows must stay in catalogue order: capture, video port,
    // VBI, video-port VBI, analog input. An empty list means the stream must have no sets of that
    // kind.
    const Expected expected[] = {
        {KSPIN_DATAFLOW_OUT, PINNAME_VIDEO_CAPTURE, KSDATAFORMAT_SPECIFIER_VIDEOINFO,
         {KSPROPSETID_Connection, PROPSETID_VIDCAP_DROPPEDFRAMES}, {}},
        {KSPIN_DATAFLOW_OUT, PINNAME_VIDEO_VIDEOPORT, KSDATAFORMAT_SPECIFIER_NONE,
         {KSPROPSETID_VPConfig}, {KSEVENTSETID_VPNotify}},
        {KSPIN_DATAFLOW_OUT, PINNAME_VIDEO_VBI, KSDATAFORMAT_SPECIFIER_VBI,
         {KSPROPSETID_Connection, PROPSETID_VIDCAP_DROPPEDFRAMES}, {}},
        {KSPIN_DATAFLOW_OUT, PINNAME_VIDEO_VIDEOPORT_VBI, KSDATAFORMAT_SPECIFIER_NONE,
         {KSPROPSETID_VPVBIConfig}, {KSEVENTSETID_VPVBINotify}},
        {KSPIN_DATAFLOW_IN, PINNAME_VIDEO_ANALOGVIDEOIN, KSDATAFORMAT_SPECIFIER_ANALOGVIDEO, {},
         {}},
    };
    for (ULONG stream = 0; stream < 5; ++stream) {
        // Adds the stream number to any failure message, since every pass runs the same checks. A
        // failed assert still ends the whole test, so later streams then go unchecked.
        SCOPED_TRACE(stream);
        const HW_STREAM_INFORMATION entry = Entry(stream);
        const Expected& want = expected[stream];
        EXPECT_EQ(entry.NumberOfPossibleInstances, 1u);
        EXPECT_EQ(entry.DataFlow, want.flow);
        EXPECT_TRUE(entry.DataAccessible);
        EXPECT_FALSE(entry.BridgeStream);
        ASSERT_NE(entry.Category, nullptr);
        ASSERT_NE(entry.Name, nullptr);
        // Category and name are both expected to hold the same pin GUID, so one column serves for
        // the two checks.
        EXPECT_TRUE(SameGuid(*entry.Category, want.pin));
        EXPECT_TRUE(SameGuid(*entry.Name, want.pin));
        ASSERT_EQ(entry.NumberOfFormatArrayEntries, 1u);
        EXPECT_TRUE(SameGuid(entry.StreamFormatsArray[0]->Specifier, want.specifier));
        EXPECT_TRUE(SameGuids(SetsOf(entry.StreamPropertiesArray, entry.NumStreamPropArrayEntries),
                              want.propertySets));
        // Event sets are a different type from the property sets SetsOf takes, so their GUIDs are
        // gathered here, while the same pass checks the single event in each.
        std::vector<GUID> events;
        for (ULONG i = 0; i < entry.NumStreamEventArrayEntries; ++i) {
            const KSEVENT_SET& set = entry.StreamEventsArray[i];
            events.push_back(*set.Set);
            // One format-change event, which the host keeps by itself.
            ASSERT_EQ(set.EventsCount, 1u);
            EXPECT_EQ(set.EventItem[0].EventId, 0u);
            EXPECT_EQ(set.EventItem[0].DataInput, 0u);
            EXPECT_EQ(set.EventItem[0].ExtraEntryData, 0u);
            EXPECT_EQ(set.EventItem[0].AddHandler, nullptr);
            EXPECT_EQ(set.EventItem[0].RemoveHandler, nullptr);
            EXPECT_EQ(set.EventItem[0].SupportHandler, nullptr);
        }
        EXPECT_TRUE(SameGuids(events, want.eventSets));
        // Only the analog input has a medium.
        EXPECT_EQ(entry.MediumsCount, stream == 4 ? 1u : 0u);
    }
}

// The host checks adapter property requests against the table the header
// names: a set outside it never reaches the driver, one inside does.
TEST_F(Catalogue, TheHostChecksAdapterPropertiesAgainstTheHeadersTable)
{
    // A made-up GUID that must stay out of the header's property table, or the request would no
    // longer show the host's refusal.
    const GUID otherSet = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    const auto unknown = vexsim::host::SendDeviceProperty(
        *adapter, vexsim::host::PropertyRecord(otherSet, 0, KSPROPERTY_TYPE_GET, 40),
        std::vector<uint8_t>(40, 0));
    EXPECT_TRUE(unknown.result.answeredByHost);
    EXPECT_EQ(unknown.result.status, vexsim::host::kStatusNotFound);

    // A set the header does name. The status alone would not show who replied, so the test also
    // checks that the host did not answer by itself.
    KSPROPERTY_CROSSBAR_CAPS_S caps{};
    caps.Property.Set = PROPSETID_VIDCAP_CROSSBAR;
    caps.Property.Id = KSPROPERTY_CROSSBAR_CAPS;
    caps.Property.Flags = KSPROPERTY_TYPE_GET;
    // The same bytes serve as both the property record and the data, so the data also begins with
    // the set, id and flags filled in above.
    const auto known = vexsim::host::SendDeviceProperty(*adapter, BytesOf(caps), BytesOf(caps));
    EXPECT_FALSE(known.result.answeredByHost);
    EXPECT_EQ(known.result.status, STATUS_SUCCESS);
}

// The analog input and the crossbar's output pin share the board's medium.
TEST_F(Catalogue, TheAnalogInputSharesTheCrossbarOutputMedium)
{
    const HW_STREAM_INFORMATION entry = Entry(4);
    ASSERT_EQ(entry.MediumsCount, 1u);
    EXPECT_TRUE(SameGuid(entry.Mediums[0].Set, kBoardMedium));
    EXPECT_EQ(entry.Mediums[0].Id, 0u);
    EXPECT_EQ(entry.Mediums[0].Flags, 0u);

    // The sizes are asserted before indexing, because the comparison below reads the third pin of
    // the first filter.
    const auto filters = adapter->Filters();
    ASSERT_EQ(filters.size(), 2u);
    ASSERT_EQ(filters[0].pins.size(), 3u);
    // A byte comparison is enough here: the medium is a GUID followed by two 32-bit values, with
    // no padding between them that could differ.
    EXPECT_EQ(std::memcmp(&filters[0].pins[2].medium, &entry.Mediums[0], sizeof(KSPIN_MEDIUM)), 0);
}

TEST_F(Catalogue, TheCaptureRangeOffersQuarterSizeYuy2)
{
    const KS_DATARANGE_VIDEO range = CaptureRange();
    EXPECT_EQ(range.DataRange.FormatSize, 296u);
    EXPECT_EQ(range.DataRange.Flags, 0u);
    // One whole frame: 320 x 240 pixels at 2 bytes each is 153600. The bitmap header's image size
    // below must agree with it.
    EXPECT_EQ(range.DataRange.SampleSize, 153600u);
    EXPECT_TRUE(SameGuid(range.DataRange.MajorFormat, KSDATAFORMAT_TYPE_VIDEO));
    EXPECT_TRUE(SameGuid(range.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_YUY2));
    EXPECT_EQ(range.bFixedSizeSamples, 1);
    EXPECT_EQ(range.bTemporalCompression, 1);
    EXPECT_EQ(range.StreamDescriptionFlags, KS_VIDEOSTREAM_CAPTURE);
    EXPECT_EQ(range.MemoryAllocationFlags, 0u);

    const KS_VIDEO_STREAM_CONFIG_CAPS& caps = range.ConfigCaps;
    EXPECT_TRUE(SameGuid(caps.guid, KSDATAFORMAT_SPECIFIER_VIDEOINFO));
    EXPECT_EQ(caps.VideoStandard, 0x11u);
    EXPECT_EQ(caps.InputSize.cx, 720);
    EXPECT_EQ(caps.InputSize.cy, 240);
    EXPECT_EQ(caps.MaxCroppingSize.cx, 720);
    EXPECT_EQ(caps.CropGranularityX, 2);
    EXPECT_EQ(caps.CropAlignY, 2);
    // Output sizes run from the minimum to the maximum in steps of the granularity: widths 80,
    // 160, 240 and 320, heights 60, 120, 180 and 240. Changing one of these values means checking
    // that the maximum is still a whole number of steps away.
    EXPECT_EQ(caps.MinOutputSize.cx, 80);
    EXPECT_EQ(caps.MinOutputSize.cy, 60);
    EXPECT_EQ(caps.MaxOutputSize.cx, 320);
    EXPECT_EQ(caps.MaxOutputSize.cy, 240);
    EXPECT_EQ(caps.OutputGranularityX, 80);
    EXPECT_EQ(caps.OutputGranularityY, 60);
    EXPECT_EQ(caps.StretchTapsX, 0);
    EXPECT_EQ(caps.ShrinkTapsX, 2);
    EXPECT_EQ(caps.ShrinkTapsY, 2);
    // Intervals are in units of 100 ns, so 166833 is about 16.68 ms, one field at 59.94 per
    // second. The average frame time further down, 333666, is exactly twice that.
    EXPECT_EQ(caps.MinFrameInterval, 166833);
    // Equals the minimum interval times 4294967295, the largest 32-bit unsigned value. The product
    // needs 64 bits, hence the LL suffix.
    EXPECT_EQ(caps.MaxFrameInterval, 716542278726735LL);
    // The lower bound is the smallest output at 30 frames a second: 80 x 60 x 16 bits x 30 =
    // 2304000. The upper bound follows from the input size, not the largest output: 720 x 240 x 16
    // x 60 = 165888000.
    EXPECT_EQ(caps.MinBitsPerSecond, 2304000);
    EXPECT_EQ(caps.MaxBitsPerSecond, 165888000);

    const KS_VIDEOINFOHEADER& info = range.VideoInfoHeader;
    EXPECT_EQ(info.rcSource.right, 0);
    EXPECT_EQ(info.rcTarget.bottom, 0);
    EXPECT_EQ(info.dwBitRate, 4608000u);
    EXPECT_EQ(info.AvgTimePerFrame, 333666);
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 320);
    EXPECT_EQ(info.bmiHeader.biHeight, 240);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 16);
    // The characters YUY2 as a little-endian code: 0x59 is Y, 0x55 is U and 0x32 is 2, with the
    // first character in the lowest byte.
    EXPECT_EQ(info.bmiHeader.biCompression, 0x32595559u);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 153600u);
    EXPECT_EQ(info.bmiHeader.biClrUsed, 0u);
}

TEST_F(Catalogue, TheVbiRangeOffersTwelveRawLines)
{
    const auto range = RecordOf<KS_DATARANGE_VIDEO_VBI>(RangeOf(2));
    EXPECT_EQ(range.DataRange.FormatSize, 256u);
    // Twelve lines of 1600 one-byte samples: 12 x 1600 = 19200, the same as the buffer size in the
    // VBI header below.
    EXPECT_EQ(range.DataRange.SampleSize, 19200u);
    EXPECT_TRUE(SameGuid(range.DataRange.MajorFormat, KSDATAFORMAT_TYPE_VBI));
    EXPECT_TRUE(SameGuid(range.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_RAW8));
    EXPECT_EQ(range.StreamDescriptionFlags, KS_VIDEOSTREAM_VBI);
    EXPECT_TRUE(SameGuid(range.ConfigCaps.guid, KSDATAFORMAT_SPECIFIER_VBI));
    EXPECT_EQ(range.ConfigCaps.VideoStandard, 1u);
    EXPECT_EQ(range.ConfigCaps.MinOutputSize.cx, 1600);
    EXPECT_EQ(range.ConfigCaps.MaxOutputSize.cy, 12);
    EXPECT_EQ(range.ConfigCaps.OutputGranularityX, 1);
    EXPECT_EQ(range.ConfigCaps.OutputGranularityY, 2);
    EXPECT_EQ(range.ConfigCaps.ShrinkTapsX, 0);
    // Minimum and maximum are equal, so this range offers a single rate, unlike the capture range.
    EXPECT_EQ(range.ConfigCaps.MinFrameInterval, 166833);
    EXPECT_EQ(range.ConfigCaps.MaxFrameInterval, 166833);
    // 19200 bytes x 8 bits x 60 a second = 9216000.
    EXPECT_EQ(range.ConfigCaps.MaxBitsPerSecond, 9216000);

    const KS_VBIINFOHEADER& vbi = range.VBIInfoHeader;
    EXPECT_EQ(vbi.StartLine, 10u);
    EXPECT_EQ(vbi.EndLine, 21u);
    EXPECT_EQ(vbi.SamplingFrequency, 28636363u);
    EXPECT_EQ(vbi.MinLineStartTime, 454u);
    EXPECT_EQ(vbi.MaxLineStartTime, 900u);
    EXPECT_EQ(vbi.ActualLineStartTime, 780u);
    EXPECT_EQ(vbi.ActualLineEndTime, 5902u);
    EXPECT_EQ(vbi.VideoStandard, 1u);
    EXPECT_EQ(vbi.SamplesPerLine, 1600u);
    EXPECT_EQ(vbi.StrideInBytes, 1600u);
    EXPECT_EQ(vbi.BufferSize, 19200u);
}

TEST_F(Catalogue, TheVideoPortAndAnalogRanges)
{
    struct Case {
        ULONG stream;
        GUID major;
        GUID sub;
    };
    for (const Case& c : {Case{1, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_VPVideo},
                          Case{3, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_VPVBI}}) {
        // These ranges are a bare KSDATARANGE of 64 bytes with no video details after it, so only
        // the common part is read.
        const auto range = RecordOf<KSDATARANGE>(RangeOf(c.stream));
        EXPECT_EQ(range.FormatSize, 64u);
        EXPECT_EQ(range.SampleSize, 0u);
        EXPECT_TRUE(SameGuid(range.MajorFormat, c.major));
        EXPECT_TRUE(SameGuid(range.SubFormat, c.sub));
    }
    const auto analog = RecordOf<KS_DATARANGE_ANALOGVIDEO>(RangeOf(4));
    // The 64-byte common part plus 48 bytes of analog video information: two rectangles of 16
    // bytes, two 4-byte sizes and an 8-byte frame time.
    EXPECT_EQ(analog.DataRange.FormatSize, 112u);
    EXPECT_EQ(analog.DataRange.SampleSize, 16u);
    EXPECT_TRUE(SameGuid(analog.DataRange.MajorFormat, KSDATAFORMAT_TYPE_ANALOGVIDEO));
    EXPECT_TRUE(SameGuid(analog.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_NONE));
    const KS_ANALOGVIDEOINFO& info = analog.AnalogVideoInfo;
    EXPECT_EQ(info.rcSource.right, 720);
    EXPECT_EQ(info.rcSource.bottom, 480);
    EXPECT_EQ(info.rcTarget.right, 720);
    EXPECT_EQ(info.rcTarget.bottom, 480);
    EXPECT_EQ(info.dwActiveWidth, 720u);
    EXPECT_EQ(info.dwActiveHeight, 480u);
    EXPECT_EQ(info.AvgTimePerFrame, 0);
}

// What each open stream's object carries from its template: the capture
// streams move buffers by programmed I/O from the host's allocator with a
// frame header after each stream header; the video-port streams have the
// event routine.
TEST_F(Catalogue, AnOpenStreamTakesItsTemplate)
{
    struct Expected {
        BOOLEAN pio;
        ULONG mediaSpecific;
        bool eventRoutine;
    };
    // Rows are in stream order. The two capture streams differ only in which frame header follows
    // the stream header, and the analog input has neither programmed I/O nor an event routine.
    const Expected expected[] = {{TRUE, sizeof(KS_FRAME_INFO), false},
                                 {FALSE, 0, true},
                                 {TRUE, sizeof(KS_VBI_FRAME_INFO), false},
                                 {FALSE, 0, true},
                                 {FALSE, 0, false}};
    for (ULONG stream = 0; stream < 5; ++stream) {
        SCOPED_TRACE(stream);
        const auto opened = adapter->OpenStream(stream, FormatOf(stream));
        // Must hold before the next line, which goes through the opened stream to reach its
        // object.
        ASSERT_EQ(opened.result.status, STATUS_SUCCESS);
        const HW_STREAM_OBJECT& object = *opened.stream->StreamObject();
        EXPECT_NE(object.ReceiveDataPacket, nullptr);
        EXPECT_NE(object.ReceiveControlPacket, nullptr);
        EXPECT_EQ(object.HwClockObject.HwClockFunction, nullptr);
        EXPECT_EQ(object.HwClockObject.ClockSupportFlags, 0u);
        EXPECT_FALSE(object.Dma);
        EXPECT_EQ(object.Pio, expected[stream].pio);
        // Checked against the programmed I/O column on purpose: the streams that use it are the
        // same ones that take the host's allocator.
        EXPECT_EQ(object.Allocator, expected[stream].pio);
        EXPECT_EQ(object.StreamHeaderMediaSpecific, expected[stream].mediaSpecific);
        EXPECT_EQ(object.StreamHeaderWorkspace, 0u);
        EXPECT_EQ(object.HwEventRoutine != nullptr, expected[stream].eventRoutine);
        // Closes each stream before the next is opened, so no two are open together. The object
        // reference belongs to the open stream, so its checks have to come before this call.
        EXPECT_EQ(adapter->CloseStream(opened.stream).status, STATUS_SUCCESS);
    }
}

}  // namespace
}  // namespace negotiation

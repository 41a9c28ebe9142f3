/*
 * Puts the DirectDraw model around the driver fixture and gives tests ready-made streams and
 * property calls. Opening a stream takes the first data range from the adapter's catalogue, has
 * the intersection turn it into a format, and opens the stream with that format. All of it works
 * on the current adapter, which StartAdapter replaces.
 */
#include "tests/stream_properties/stream_property_fixture.h"

#include <cstdlib>

#include "sim/host/intersection.h"

namespace streamprops {

vextest::BoardSpec BoardOfRevision(int revision)
{
    vextest::BoardSpec spec;
    // The part is the upper four bits and the revision the lower four: revision 3 gives 0xE3. A
    // revision above 15 would change the part.
    spec.config.identity = static_cast<uint8_t>(0xE0 | revision);  // part 14
    return spec;
}

void StreamPropertyTest::SetUp()
{
    // The model is global state, so it is reset before the driver loads and again after it has
    // unloaded.
    vexsim::ddraw::Reset();
    DriverTest::SetUp();
    StartAdapter();
}

void StreamPropertyTest::TearDown()
{
    DriverTest::TearDown();
    vexsim::ddraw::Reset();
}

void StreamPropertyTest::StartAdapter(const vextest::BoardSpec& spec)
{
    // An earlier adapter is not removed: its board stays with the fixture until TearDown.
    adapter = &Start(spec);
    ASSERT_TRUE(adapter->IsInitialized());
}

namespace {

std::vector<uint8_t> RangeOf(vexsim::host::Adapter& adapter, ULONG number)
{
    const std::vector<uint8_t>& catalogue = adapter.StreamCatalogue();
    HW_STREAM_INFORMATION entry{};
    // The entries follow one header, so number must name a stream in the catalogue. Copying the
    // entry out avoids relying on the alignment of the byte vector.
    std::memcpy(&entry,
                catalogue.data() + sizeof(HW_STREAM_HEADER) + number * sizeof(HW_STREAM_INFORMATION),
                sizeof entry);
    const auto* range = reinterpret_cast<const uint8_t*>(entry.StreamFormatsArray[0]);
    // The range states its own length, which covers whatever follows the common header.
    return std::vector<uint8_t>(range, range + entry.StreamFormatsArray[0]->FormatSize);
}

Stream& OpenWith(vexsim::host::Adapter& adapter, ULONG number, const std::vector<uint8_t>& range)
{
    auto reply = vexsim::host::SendDataIntersection(adapter, number, range, 4096);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    // The buffer has room for 4096 bytes; only the part the driver wrote is the format.
    reply.format.resize(reply.result.actualBytesTransferred);
    const auto opened = adapter.OpenStream(number, reply.format);
    if (opened.stream == nullptr) {
        ADD_FAILURE() << "stream " << number << " does not open: 0x" << std::hex
                      << opened.result.status;
        // A reference must be returned and there is no stream to refer to, so the whole test
        // process ends here.
        std::abort();
    }
    return *opened.stream;
}

}  // namespace

Stream& StreamPropertyTest::Open(ULONG number)
{
    return OpenWith(*adapter, number, RangeOf(*adapter, number));
}

Stream& StreamPropertyTest::OpenCapture(LONG width, LONG height)
{
    // A copy is altered, so the catalogue keeps its own size for later opens.
    auto range = RecordOf<KS_DATARANGE_VIDEO>(RangeOf(*adapter, 0));
    range.VideoInfoHeader.bmiHeader.biWidth = width;
    range.VideoInfoHeader.bmiHeader.biHeight = height;
    return OpenWith(*adapter, 0, BytesOf(range));
}

PropertyReply StreamPropertyTest::Send(Stream& stream, const GUID& set, ULONG id, ULONG flags,
                                       const std::vector<uint8_t>& data, size_t propertySize)
{
    return vexsim::host::SendStreamProperty(
        stream, vexsim::host::PropertyRecord(set, id, flags, propertySize), data);
}

NTSTATUS StreamPropertyTest::SetValue(Stream& stream, const GUID& set, ULONG id, ULONG value)
{
    return Send(stream, set, id, KSPROPERTY_TYPE_SET, BytesOf(value)).result.status;
}

StreamPropertyTest::Client StreamPropertyTest::HandOverDirectDraw(Stream& videoPort)
{
    Client client;
    client.directDraw = vexsim::ddraw::CreateDirectDraw();
    client.port = vexsim::ddraw::CreateVideoPort(client.directDraw);
    // Only stream 3 takes the VBI set; the two property ids are the same in both sets.
    const GUID& set =
        videoPort.StreamNumber() == 3 ? KSPROPSETID_VPVBIConfig : KSPROPSETID_VPConfig;
    EXPECT_EQ(SetValue(videoPort, set, KSPROPERTY_VPCONFIG_DDRAWHANDLE, client.directDraw),
              STATUS_SUCCESS);
    EXPECT_EQ(SetValue(videoPort, set, KSPROPERTY_VPCONFIG_VIDEOPORTID, client.port.id),
              STATUS_SUCCESS);
    return client;
}

}  // namespace streamprops

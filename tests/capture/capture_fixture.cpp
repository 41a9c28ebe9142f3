/*
 * Builds the running driver and a DirectDraw client for each test, then wraps the steps of a
 * capture in short helpers. A format travels from the catalogue's range through the data
 * intersection into the open call, and the stream that results is connected, run and read. Fields
 * arrive only when a test steps them, and their arrival times are kept for comparison with what
 * the driver reports. Most helpers record a failed expectation and carry on, so a later failure
 * may only follow from an earlier one.
 */
#include "tests/capture/capture_fixture.h"

#include <cstring>
#include <stdexcept>

#include "sim/kernel/clock.h"
#include "sim/kernel/pool.h"

namespace capturetest {

using namespace vexsim;

void CaptureTest::SetUp()
{
    DriverTest::SetUp();
    // DirectDraw state outlives a single fixture object, so it is cleared before the driver starts
    // and can meet leftovers of another test.
    ddraw::Reset();
    adapter_ = &Start();
    ASSERT_EQ(adapter_->Startup().initialize.status, STATUS_SUCCESS);
    directDraw_ = ddraw::CreateDirectDraw();
    port_ = ddraw::CreateVideoPort(directDraw_);
    surface_ = ddraw::CreateSurface(directDraw_);
}

void CaptureTest::TearDown()
{
    // The driver goes down first, while the DirectDraw objects it may be using still exist.
    DriverTest::TearDown();
    ddraw::Reset();
}

std::vector<uint8_t> CaptureTest::CatalogueRange(ULONG stream)
{
    const std::vector<uint8_t>& catalogue = adapter_->StreamCatalogue();
    HW_STREAM_INFORMATION entry;
    // Entries follow the header without gaps: stream 2 starts after the header and two whole
    // entries.
    const size_t at = sizeof(HW_STREAM_HEADER) + stream * sizeof(HW_STREAM_INFORMATION);
    EXPECT_GE(catalogue.size(), at + sizeof entry);
    // EXPECT_GE does not stop the function, so this return keeps the copy below inside the
    // catalogue.
    if (catalogue.size() < at + sizeof entry)
        return {};
    std::memcpy(&entry, catalogue.data() + at, sizeof entry);
    // Takes the stream's first range only; FormatSize covers the whole range, including what
    // follows the common header.
    const auto* range = reinterpret_cast<const uint8_t*>(entry.StreamFormatsArray[0]);
    return std::vector<uint8_t>(range, range + entry.StreamFormatsArray[0]->FormatSize);
}

std::vector<uint8_t> CaptureTest::Intersect(ULONG stream, const std::vector<uint8_t>& range)
{
    const host::IntersectionReply reply = host::SendDataIntersection(*adapter_, stream, range, 512);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    std::vector<uint8_t> format = reply.format;
    // Cut to the bytes actually transferred, so that an open gets the format at its exact size.
    format.resize(reply.result.actualBytesTransferred);
    return format;
}

std::vector<uint8_t> CaptureTest::DefaultFormat(ULONG stream)
{
    return Intersect(stream, CatalogueRange(stream));
}

host::OpenedStream CaptureTest::TryOpen(ULONG stream, const std::vector<uint8_t>& format)
{
    return adapter_->OpenStream(stream, format);
}

Stream& CaptureTest::Open(ULONG stream, const std::vector<uint8_t>& format)
{
    const host::OpenedStream opened = TryOpen(stream, format);
    EXPECT_EQ(opened.result.status, STATUS_SUCCESS) << "open of stream " << stream;
    // A reference cannot stand for a failed open, so the exception ends the test here; use TryOpen
    // where a refusal is expected.
    if (opened.stream == nullptr)
        throw std::runtime_error("stream did not open");
    return *opened.stream;
}

RequestResult CaptureTest::Close(Stream& stream)
{
    return adapter_->CloseStream(&stream);
}

NTSTATUS CaptureTest::SetPortProperty(Stream& stream, ULONG id, const std::vector<uint8_t>& value)
{
    // The same property IDs serve both sets, which lets ConnectVideoPort work on either video-port
    // stream.
    const GUID& set = stream.StreamNumber() == 3 ? KSPROPSETID_VPVBIConfig : KSPROPSETID_VPConfig;
    return host::SendStreamProperty(stream, host::PropertyRecord(set, id, KSPROPERTY_TYPE_SET),
                                    value)
        .result.status;
}

void CaptureTest::ConnectVideoPort(Stream& videoPort)
{
    EXPECT_EQ(SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_),
              STATUS_SUCCESS);
    EXPECT_EQ(SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_VIDEOPORTID, port_.id),
              STATUS_SUCCESS);
}

RequestResult CaptureTest::SetState(Stream& stream, KSSTATE state)
{
    return stream.SetState(state);
}

void CaptureTest::Run(Stream& stream)
{
    EXPECT_EQ(SetState(stream, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    EXPECT_EQ(SetState(stream, KSSTATE_RUN).status, STATUS_SUCCESS);
}

// Returns without waiting for the read to complete, so several reads can be queued before any
// field arrives.
Request CaptureTest::Read(Stream& stream, ULONG bytes)
{
    host::DataParameters data;
    data.buffer.assign(bytes, 0);
    return stream.SendDataAsync(SRB_READ_DATA, data);
}

ddraw::CaptureDeviceView CaptureTest::Device(DWORD kind)
{
    ddraw::CaptureDeviceView found;
    // No early exit: a later match replaces an earlier one, and no match leaves a default view.
    for (const ddraw::CaptureDeviceView& device : ddraw::CaptureDevices()) {
        if (device.kind == kind)
            found = device;
    }
    return found;
}

bool CaptureTest::WaitUntilHeld(DWORD kind, size_t count)
{
    // Fetches a fresh view at each poll. The match is exact, so a count that passes through
    // `count` between two polls is missed.
    return Eventually([&] { return Device(kind).held.size() == count; });
}

void CaptureTest::Fields(DWORD count)
{
    for (DWORD i = 0; i < count; i++) {
        kernel::AdvanceVirtualTime(kFieldPeriod);
        // Must come before Step, after which the next number belongs to the following field. From
        // time T, Fields(2) records T + 166833 and T + 333666.
        fieldTimes_[ddraw::NextFieldNumber(port_)] = kernel::SystemTime();
        ddraw::Step(port_, 1);
    }
}

size_t DriverPool()
{
    return kernel::PoolBytesOutstanding(host::kDriverPoolTag);
}

DWORD FieldWidth(Stream& videoPort)
{
    const host::PropertyReply reply = host::SendStreamProperty(
        videoPort,
        host::PropertyRecord(KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_VPDATAINFO,
                             KSPROPERTY_TYPE_GET),
        std::vector<uint8_t>(sizeof(KS_AMVPDATAINFO)));
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    return RecordOf<KS_AMVPDATAINFO>(reply.data).amvpDimInfo.dwFieldWidth;
}

KS_FRAME_INFO VideoFrameInfo(const Request& read)
{
    KS_FRAME_INFO info;
    // Adding 1 steps over one whole stream header, not one byte.
    std::memcpy(&info, read.StreamHeader() + 1, sizeof info);
    return info;
}

KS_VBI_FRAME_INFO VbiFrameInfo(const Request& read)
{
    KS_VBI_FRAME_INFO info;
    std::memcpy(&info, read.StreamHeader() + 1, sizeof info);
    return info;
}

bool VbiOutputOn(board::Board& board)
{
    return (board.Chip().Register(0x1B) & 0x10) != 0;
}

}  // namespace capturetest

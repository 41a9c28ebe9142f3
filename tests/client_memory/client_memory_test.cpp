// A capture client that owns its frame buffers: the host hands the driver
// the client's memory itself, DirectDraw fills it in place, and the buffer's
// record says when its event was about to be set.
#include <chrono>

#include "streams/stream_extension.h"
#include "tests/capture/capture_fixture.h"

namespace capturetest {
namespace {

using namespace vexsim;

// The fixture opens and runs a video port and a capture stream, and each test sends reads to the
// capture stream, waits until DirectDraw holds their buffers, then lets fields arrive. Filled
// memory is compared with the test pattern redrawn for the field number burnt into it. One test
// lends the client's own vectors, the other gives bytes that the host copies. SteadyNs brackets
// the fill, so that the event times recorded for the buffers can be checked against it.
int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class ClientMemory : public CaptureTest {
protected:
    // The video port is opened, connected and running before the capture stream runs; TearDown
    // goes the other way, stopping and closing the capture stream first.
    void SetUp() override
    {
        CaptureTest::SetUp();
        videoPort_ = &Open(STREAM_VIDEOPORT);
        ConnectVideoPort(*videoPort_);
        capture_ = &Open(STREAM_CAPTURE);
        Run(*videoPort_);
        Run(*capture_);
    }

    void TearDown() override
    {
        EXPECT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
        EXPECT_EQ(Close(*capture_).status, STATUS_SUCCESS);
        EXPECT_EQ(SetState(*videoPort_, KSSTATE_STOP).status, STATUS_SUCCESS);
        EXPECT_EQ(Close(*videoPort_).status, STATUS_SUCCESS);
        CaptureTest::TearDown();
    }

    // Returns before the read is filled. The vector must stay alive and keep its size until the
    // request completes, because the request carries only its address and length.
    Request ReadInto(std::vector<uint8_t>& memory)
    {
        host::DataParameters data;
        data.clientMemory = memory.data();
        data.clientBytes = static_cast<ULONG>(memory.size());
        return capture_->SendDataAsync(SRB_READ_DATA, data);
    }

    // The frame of that field as DirectDraw's test pattern draws it.
    std::vector<uint8_t> Picture(DWORD field)
    {
        // The line range comes from the open capture device, so the expected picture covers the
        // lines the driver asked for.
        const ddraw::CaptureDeviceView device = Device(DDOPENCAPTURE_VIDEO);
        ddraw::FieldPicture picture;
        picture.fieldNumber = field;
        picture.polarity = field % 2;
        picture.kind = DDOPENCAPTURE_VIDEO;
        picture.startLine = device.startLine;
        picture.endLine = device.endLine;
        std::vector<uint8_t> bytes(kFrameBytes);
        ddraw::WriteTestPattern(picture, bytes.data(), bytes.size());
        return bytes;
    }

    Stream* videoPort_ = nullptr;
    Stream* capture_ = nullptr;
};

TEST_F(ClientMemory, FramesLandInTheClientsBuffersInPlace)
{
    // The filler makes any byte the capture leaves unwritten differ from the expected picture.
    std::vector<uint8_t> first(kFrameBytes, 0xEE);
    std::vector<uint8_t> second(kFrameBytes, 0xEE);
    const Request one = ReadInto(first);
    const Request two = ReadInto(second);
    // Both buffers must be held before the fields start, or early fields would find nothing to
    // fill.
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 2));
    // The address in the memory descriptor is the client's own, so no copy stands between.
    for (const ddraw::HeldBuffer& held : Device(DDOPENCAPTURE_VIDEO).held)
        EXPECT_TRUE(held.mdl->MappedSystemVa == first.data() ||
                    held.mdl->MappedSystemVa == second.data());

    const int64_t before = SteadyNs();
    // Frames come from every second field, so four fields fill both reads.
    Fields(4);
    ASSERT_TRUE(one.Wait(kEventually));
    ASSERT_TRUE(two.Wait(kEventually));
    const int64_t after = SteadyNs();

    // The members are references: the address check below must see the client's vectors, not
    // copies of them.
    const struct {
        const Request& read;
        const std::vector<uint8_t>& memory;
    } reads[] = {{one, first}, {two, second}};
    std::vector<DWORD> fields;
    for (const auto& [read, memory] : reads) {
        const KSSTREAM_HEADER& header = *read.StreamHeader();
        EXPECT_EQ(header.Data, memory.data());
        ASSERT_EQ(header.DataUsed, kFrameBytes);
        EXPECT_EQ(read.Data(), memory);
        const DWORD field = ddraw::BurntInFieldNumber(memory.data());
        EXPECT_EQ(memory, Picture(field)) << "field " << field;
        fields.push_back(field);
    }
    EXPECT_EQ(fields[1], fields[0] + 2) << "the older read takes the earlier frame";

    size_t stamped = 0;
    // Returns with another result are passed over, and the final count of two makes sure the time
    // checks did run for both reads.
    for (const ddraw::BufferReturn& back : ddraw::BufferReturns()) {
        if (back.result != DD_OK)
            continue;
        ++stamped;
        EXPECT_GE(back.eventSetNs, before);
        EXPECT_LE(back.eventSetNs, after);
    }
    EXPECT_EQ(stamped, 2u);
}

// The host's own copy stays the default: a read given bytes starts from a
// copy of them, and the client's vector is left as it was.
TEST_F(ClientMemory, ReadGivenBytesFillsTheHostsCopy)
{
    host::DataParameters data;
    data.buffer.assign(kFrameBytes, 0xEE);
    const Request read = capture_->SendDataAsync(SRB_READ_DATA, data);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    Fields(2);
    ASSERT_TRUE(read.Wait(kEventually));
    // The driver was given a different address from the vector's, and the vector still holds its
    // filler at the end.
    EXPECT_NE(read.StreamHeader()->Data, data.buffer.data());
    const std::vector<uint8_t> filled = read.Data();
    EXPECT_EQ(filled, Picture(ddraw::BurntInFieldNumber(filled.data())));
    EXPECT_EQ(data.buffer, std::vector<uint8_t>(kFrameBytes, 0xEE));
}

}  // namespace
}  // namespace capturetest

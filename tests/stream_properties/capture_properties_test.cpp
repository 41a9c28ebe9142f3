// The capture streams' allocator framing and dropped-frame counts, as a
// capture application reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/stream_properties/stream_property_fixture.h"

namespace streamprops {
namespace {

using vexsim::host::DataParameters;
using vexsim::host::Request;

class CaptureProperties : public StreamPropertyTest {
protected:
    Reply<KSALLOCATOR_FRAMING> Framing(Stream& stream)
    {
        // The 0xAA fill makes a field the driver leaves unwritten show up, so the zeros expected
        // of FileAlignment and Reserved have to be written by the driver.
        return Get<KSALLOCATOR_FRAMING>(stream, KSPROPSETID_Connection,
                                        KSPROPERTY_CONNECTION_ALLOCATORFRAMING, 0xAA);
    }
    Reply<KSPROPERTY_DROPPEDFRAMES_CURRENT_S> DroppedFrames(Stream& stream)
    {
        // The property record is 48 bytes, like the reply, because the host refuses a shorter one
        // for this item.
        return Get<KSPROPERTY_DROPPEDFRAMES_CURRENT_S>(stream, PROPSETID_VIDCAP_DROPPEDFRAMES,
                                                       KSPROPERTY_DROPPEDFRAMES_CURRENT, 0, 48);
    }
};

// Eight frames of the negotiated size, in system memory, preferred only.
TEST_F(CaptureProperties, FramingAsksForEightBuffersOfTheFrameSize)
{
    struct Case {
        LONG width;
        LONG height;
        ULONG frameSize;
    };
    // Two bytes a pixel: 320 x 240 x 2 = 153600 and 80 x 60 x 2 = 9600. A negative height must
    // give the same positive size as its absolute value.
    for (const Case& c : {Case{320, 240, 153600}, Case{80, 60, 9600}, Case{320, -240, 153600}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Stream& capture = OpenCapture(c.width, c.height);
        const auto reply = Framing(capture);
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSALLOCATOR_FRAMING));
        EXPECT_EQ(reply.record.RequirementsFlags, 0x80000003u);
        EXPECT_EQ(reply.record.PoolType, NonPagedPool);
        EXPECT_EQ(reply.record.Frames, 8u);
        EXPECT_EQ(reply.record.FrameSize, c.frameSize);
        EXPECT_EQ(reply.record.FileAlignment, 0u);
        EXPECT_EQ(reply.record.Reserved, 0u);
        // The next case opens stream 0 again with another size, so this one is closed first.
        adapter->CloseStream(&capture);
    }

    // The VBI stream has a fixed frame size, but asks for the same eight buffers.
    const auto vbi = Framing(Open(2));
    EXPECT_EQ(vbi.result.status, STATUS_SUCCESS);
    EXPECT_EQ(vbi.record.Frames, 8u);
    EXPECT_EQ(vbi.record.FrameSize, 19200u);
}

TEST_F(CaptureProperties, NothingIsDroppedBeforeCapture)
{
    struct Case {
        ULONG stream;
        ULONG frameSize;
    };
    // Before a frame has arrived both counters are 0, while the average size already holds the
    // stream's full frame size.
    for (const Case& c : {Case{0, 153600}, Case{2, 19200}}) {
        SCOPED_TRACE(c.stream);
        const auto reply = DroppedFrames(Open(c.stream));
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.result.actualBytesTransferred, 48u);
        EXPECT_EQ(reply.record.PictureNumber, 0);
        EXPECT_EQ(reply.record.DropCount, 0);
        EXPECT_EQ(reply.record.AverageFrameSize, c.frameSize);
    }
}

// Waits until DirectDraw holds `count` buffers of the only capture device.
bool WaitForHeldBuffers(size_t count)
{
    // The limit runs on the real steady clock, since the fixture puts the simulated kernel on
    // virtual time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto devices = vexsim::ddraw::CaptureDevices();
        // The device count is tested first, so devices[0] is not touched while the list is empty.
        if (devices.size() == 1 && devices[0].held.size() == count)
            return true;
        // Checked after the condition, so the buffers are looked at least once more before the
        // wait gives up.
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The counts follow the frames DirectDraw delivered: four fields skipped
// are two frames dropped, and the property says what the last frame's
// header said.
TEST_F(CaptureProperties, DroppedFramesFollowTheCapture)
{
    // The video port gets its DirectDraw objects before the capture stream opens and runs.
    Stream& videoPort = Open(1);
    const Client client = HandOverDirectDraw(videoPort);
    Stream& capture = OpenCapture(320, 240);
    ASSERT_EQ(capture.SetState(KSSTATE_PAUSE).status, STATUS_SUCCESS);
    ASSERT_EQ(capture.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);

    DataParameters read;
    read.buffer.assign(153600, 0);
    std::vector<Request> reads;
    for (int i = 0; i < 3; ++i)
        reads.push_back(capture.SendDataAsync(SRB_READ_DATA, read));
    // The fields below are stepped by hand, so all three reads must be queued in DirectDraw before
    // the first one, or a field could pass with no buffer to fill.
    ASSERT_TRUE(WaitForHeldBuffers(3));

    // Two fields a frame.
    vexsim::ddraw::Step(client.port, 1);
    // Four fields at two a frame make 4 / 2 = 2 lost frames, the DropCount expected below.
    vexsim::ddraw::SkipFields(client.port, 4);
    vexsim::ddraw::Step(client.port, 2);
    vexsim::ddraw::Step(client.port, 2);
    for (const Request& request : reads)
        ASSERT_TRUE(request.Wait());
    const auto returns = vexsim::ddraw::BufferReturns();
    // Fatal on a mismatch, because returns[2] is read below.
    ASSERT_EQ(returns.size(), 3u);

    // The frame info lies directly behind the stream header, so adding 1 to the header pointer
    // steps over exactly one header.
    const auto* last = reinterpret_cast<const KS_FRAME_INFO*>(reads[2].StreamHeader() + 1);
    const auto reply = DroppedFrames(capture);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    // Whole-number division puts both fields of a frame on one picture: fields 8 and 9 both give
    // 4.
    EXPECT_EQ(reply.record.PictureNumber, returns[2].fieldNumber / 2);
    EXPECT_EQ(reply.record.DropCount, 2);
    EXPECT_EQ(reply.record.PictureNumber, last->PictureNumber);
    EXPECT_EQ(reply.record.DropCount, last->DropCount);
    EXPECT_EQ(reply.record.AverageFrameSize, 153600u);

    EXPECT_EQ(capture.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
}

}  // namespace
}  // namespace streamprops

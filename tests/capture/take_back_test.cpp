// A pause or stop takes every buffer back from DirectDraw. While DirectDraw
// keeps one, no buffer of the stream is completed; the change waits a
// limited time, and the buffers come back to the stream whenever DirectDraw
// gives them.
#include <atomic>
#include <thread>

#include "sim/kernel/clock.h"
#include "streams/stream_extension.h"
#include "tests/capture/capture_fixture.h"

namespace capturetest {
namespace {

using namespace vexsim;

class TakeBack : public CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        videoPort_ = &Open(STREAM_VIDEOPORT);
        ConnectVideoPort(*videoPort_);
        capture_ = &Open(STREAM_CAPTURE);
        Run(*capture_);
        for (int i = 0; i < 3; i++)
            reads_.push_back(Read(*capture_, kFrameBytes));
        ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 3));
    }

    // The change as the host sends it, while time passes for the driver.
    RequestResult SetStateAsTimePasses(KSSTATE state)
    {
        std::atomic<bool> done{false};
        RequestResult result;
        std::thread sender([&] {
            result = SetState(*capture_, state);
            done.store(true);
        });
        EXPECT_TRUE(Eventually([&] {
            kernel::AdvanceVirtualTime(kernel::kSecond);
            return done.load();
        }));
        sender.join();
        return result;
    }

    bool AnyReadCompleted() const
    {
        for (const Request& read : reads_)
            if (read.IsCompleted())
                return true;
        return false;
    }

    void ExpectReadsEmpty()
    {
        for (const Request& read : reads_) {
            ASSERT_TRUE(read.Wait(kEventually));
            EXPECT_EQ(read.Result().status, STATUS_SUCCESS);
            EXPECT_EQ(read.StreamHeader()->DataUsed, 0u);
        }
    }

    Stream* videoPort_ = nullptr;
    Stream* capture_ = nullptr;
    std::vector<Request> reads_;
};

// The flush itself waits for DirectDraw: the stop follows it, and the two
// buffers returned at once are kept until the third comes.
TEST_F(TakeBack, StopWaitsForAFlushThatWaits)
{
    ddraw::HoldNextFlush(ddraw::FlushHold::UntilReleased, 1);
    Request stop;
    std::thread sender([&] {
        host::RequestParameters parameters;
        parameters.commandData.StreamState = KSSTATE_STOP;
        stop = capture_->SendControlAsync(SRB_SET_STREAM_STATE, parameters);
    });
    ASSERT_TRUE(ddraw::WaitForHeldFlush(kEventually));
    EXPECT_FALSE(AnyReadCompleted());
    ddraw::ReleaseHeldBuffers();
    sender.join();
    ASSERT_TRUE(stop.Wait(kEventually));
    EXPECT_EQ(stop.Result().status, STATUS_SUCCESS);
    ExpectReadsEmpty();
}

// DirectDraw keeps the buffers past the limit: the stop reports failure,
// completes none of them and cannot be followed by a run; once DirectDraw
// gives them back they complete empty and the stream works again.
TEST_F(TakeBack, StopGivesUpWaitingButKeepsTheBuffers)
{
    ddraw::HoldNextFlush(ddraw::FlushHold::ReturnLater);
    EXPECT_EQ(SetStateAsTimePasses(KSSTATE_STOP).status, STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(AnyReadCompleted());
    EXPECT_EQ(Device(DDOPENCAPTURE_VIDEO).heldBack.size(), 3u);
    EXPECT_EQ(SetState(*capture_, KSSTATE_RUN).status, STATUS_UNSUCCESSFUL);
    // Stopped as far as new reads go.
    EXPECT_TRUE(Read(*capture_, kFrameBytes).IsCompleted());

    ddraw::ReleaseHeldBuffers();
    ExpectReadsEmpty();
    EXPECT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
    Run(*capture_);
    const Request read = Read(*capture_, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    Fields(2);
    ASSERT_TRUE(read.Wait(kEventually));
    EXPECT_EQ(read.StreamHeader()->DataUsed, kFrameBytes);
    EXPECT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
}

// A pause that gave up waiting: the buffers DirectDraw gives back later
// wait in the queue and go over again on the next run.
TEST_F(TakeBack, LatePauseBuffersAreUsedAgain)
{
    ddraw::HoldNextFlush(ddraw::FlushHold::ReturnLater);
    EXPECT_EQ(SetStateAsTimePasses(KSSTATE_PAUSE).status, STATUS_UNSUCCESSFUL);
    ddraw::ReleaseHeldBuffers();
    ASSERT_TRUE(Eventually([] { return ddraw::BufferReturns().size() == 3; }));
    EXPECT_FALSE(AnyReadCompleted());

    // The late pause finishes with the last buffer back; then a run
    // hands the same three over again.
    ASSERT_TRUE(Eventually([&] { return SetState(*capture_, KSSTATE_RUN).status == STATUS_SUCCESS; }));
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 3));
    Fields(2);
    ASSERT_TRUE(reads_[0].Wait(kEventually));
    EXPECT_EQ(reads_[0].StreamHeader()->DataUsed, kFrameBytes);
    EXPECT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
}

// Closing a stream whose buffers DirectDraw still keeps closes its capture
// device, which gives them all back.
TEST_F(TakeBack, CloseTakesTheBuffersFromAClosedDevice)
{
    ddraw::HoldNextFlush(ddraw::FlushHold::ReturnLater);
    EXPECT_EQ(SetStateAsTimePasses(KSSTATE_STOP).status, STATUS_UNSUCCESSFUL);
    const HANDLE device = Device(DDOPENCAPTURE_VIDEO).handle;
    EXPECT_EQ(Close(*capture_).status, STATUS_SUCCESS);
    EXPECT_FALSE(ddraw::CaptureDevice(device).open);
    EXPECT_EQ(ddraw::CaptureDevice(device).counters.buffersClosed, 3u);
    ExpectReadsEmpty();
}

// A stream closed without a stop is stopped by its close.
TEST_F(TakeBack, CloseWithoutStopTakesTheBuffersBack)
{
    EXPECT_EQ(Close(*capture_).status, STATUS_SUCCESS);
    ExpectReadsEmpty();
    EXPECT_EQ(ddraw::OpenKernelHandleCount(), 2u);
}

}  // namespace
}  // namespace capturetest

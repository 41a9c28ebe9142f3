// Stream requests that time out: a held tuner change is given back first;
// a capture stream whose surfaces are lost keeps its reads waiting; else
// its waiting reads come back empty. The video and the VBI capture stream
// alike.
#include <atomic>
#include <thread>

#include "sim/kernel/clock.h"
#include "sim/kernel/threads.h"
#include "streams/stream_extension.h"
#include "tests/capture/capture_fixture.h"

namespace capturetest {
namespace {

using namespace vexsim;

class StreamTimeout : public CaptureTest, public ::testing::WithParamInterface<CaptureKind> {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        videoPort_ = &Open(GetParam().port);
        ConnectVideoPort(*videoPort_);
        capture_ = &Open(GetParam().stream);
        // Paused, reads wait in the stream's queue.
        ASSERT_EQ(SetState(*capture_, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    }

    Request ReadWithin(ULONG seconds)
    {
        host::DataParameters data;
        data.buffer.assign(GetParam().bytes, 0);
        data.timeoutSeconds = seconds;
        return capture_->SendDataAsync(SRB_READ_DATA, data);
    }

    // A tuner change is held only while the VBI capture stream is open.
    void OpenVbiCapture()
    {
        if (GetParam().stream != STREAM_VBI)
            Open(STREAM_VBI);
    }

    Request TunerChange(Stream& analog, ULONG seconds)
    {
        host::DataParameters data;
        data.buffer.assign(sizeof(KS_TVTUNER_CHANGE_INFO), 0);
        data.timeoutSeconds = seconds;
        return analog.SendDataAsync(SRB_WRITE_DATA, data);
    }

    Stream* videoPort_ = nullptr;
    Stream* capture_ = nullptr;
};

TEST_P(StreamTimeout, ReadTimingOutGivesTheHeldTunerChangeBack)
{
    OpenVbiCapture();
    Stream& analog = Open(STREAM_ANALOGVIDEOINPUT);
    Run(analog);
    const Request tuned = TunerChange(analog, 0);
    const Request read = ReadWithin(1);
    adapter_->TickOneSecond();
    EXPECT_EQ(read.Result().timeoutCalls, 1u);
    ASSERT_TRUE(tuned.IsCompleted());
    EXPECT_EQ(tuned.Result().status, STATUS_SUCCESS);
    EXPECT_FALSE(read.IsCompleted());

    ASSERT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_TRUE(read.IsCompleted());
}

TEST_P(StreamTimeout, HeldTunerChangeTimingOutCompletes)
{
    OpenVbiCapture();
    Stream& analog = Open(STREAM_ANALOGVIDEOINPUT);
    Run(analog);
    const Request tuned = TunerChange(analog, 1);
    adapter_->TickOneSecond();
    ASSERT_TRUE(tuned.IsCompleted());
    EXPECT_EQ(tuned.Result().status, STATUS_SUCCESS);
    EXPECT_EQ(tuned.Result().completionCount, 1u);
}

// While the surfaces are lost a read is given more time, again and again;
// with a new surface it comes back empty at its next time-out.
TEST_P(StreamTimeout, ReadsOfALostSurfaceKeepWaiting)
{
    ddraw::FireDisplayModeChange();
    const Request read = ReadWithin(1);
    const Request other = ReadWithin(1);
    adapter_->TickOneSecond();
    adapter_->TickOneSecond();
    EXPECT_EQ(read.Result().timeoutCalls, 2u);
    EXPECT_FALSE(read.IsCompleted());
    EXPECT_EQ(read.Srb()->TimeoutCounter, 1u);

    ASSERT_EQ(SetPortProperty(*videoPort_, KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE, surface_),
              STATUS_SUCCESS);
    adapter_->TickOneSecond();
    for (const Request& timedOut : {read, other}) {
        ASSERT_TRUE(timedOut.IsCompleted());
        EXPECT_EQ(timedOut.Result().status, STATUS_SUCCESS);
        EXPECT_EQ(timedOut.StreamHeader()->DataUsed, 0u);
    }
}

// With its surfaces in place, a capture stream gives every waiting read
// back empty when one of them times out.
TEST_P(StreamTimeout, WaitingReadsComeBackEmpty)
{
    const Request first = ReadWithin(1);
    const Request second = ReadWithin(15);
    adapter_->TickOneSecond();
    EXPECT_TRUE(first.IsCompleted());
    EXPECT_TRUE(second.IsCompleted());
    EXPECT_EQ(second.Result().timeoutCalls, 0u);
    EXPECT_EQ(second.StreamHeader()->DataUsed, 0u);
}

// A read times out while the stream pauses, and the time-out is still
// giving the other waiting read back (held in the host's completion) when a
// stop comes: the stop returns only once that read is back, as a stop
// leaves no read waiting.
TEST_P(StreamTimeout, StopWaitsForTheReadsATimeOutGivesBack)
{
    const Request waiting = ReadWithin(0);
    const Request timed = ReadWithin(1);
    Gate givingBack;
    PHW_STREAM_REQUEST_BLOCK const held = waiting.Srb();
    adapter_->SetCompletionHook([givingBack, held](const host::CompletionNotice& notice) {
        if (notice.srb == held)
            givingBack.Pass();
    });
    std::thread ticker([&] { adapter_->TickOneSecond(); });
    ASSERT_TRUE(givingBack.WaitUntilHeld());
    // Each of the thread's waits for the read would move virtual time on
    // and could run out the stop's limit before the read is let go: the
    // stop runs in real time.
    kernel::UseRealTime();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        EXPECT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
        stopped.store(true);
    });
    PRKEVENT const ack = &static_cast<PSTREAM_EXTENSION>(capture_->StreamExtension())->ThreadAckEvent;
    EXPECT_TRUE(Eventually([&] { return stopped.load() || kernel::IsAwaited(ack); }));
    EXPECT_FALSE(stopped.load()) << "the stop returned with a read not yet back";
    givingBack.Open();
    stopper.join();
    ticker.join();
    adapter_->SetCompletionHook({});
    for (const Request& read : {waiting, timed}) {
        ASSERT_TRUE(read.IsCompleted());
        EXPECT_EQ(read.Result().completionCount, 1u);
        EXPECT_EQ(read.StreamHeader()->DataUsed, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTimeout, ::testing::Values(kVideoCapture, kVbiCapture),
                         KindName);

}  // namespace
}  // namespace capturetest

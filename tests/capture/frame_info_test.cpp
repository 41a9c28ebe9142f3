// What a completed read tells: frame numbers and drops from DirectDraw's
// field numbers, and its time on the master clock.
#include <condition_variable>
#include <mutex>

#include "sim/kernel/clock.h"
#include "streams/stream_extension.h"
#include "tests/capture/capture_fixture.h"
#include "tests/support/case_names.h"

namespace capturetest {
namespace {

using namespace vexsim;

class FrameInfo : public CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        videoPort_ = &Open(STREAM_VIDEOPORT);
        ConnectVideoPort(*videoPort_);
        capture_ = &Open(STREAM_CAPTURE);
        Run(*capture_);
    }

    // The next frame, taken by a read queued for it.
    Request NextFrame()
    {
        const Request read = Read(*capture_, kFrameBytes);
        EXPECT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
        Fields(2);
        EXPECT_TRUE(read.Wait(kEventually));
        return read;
    }

    // The display driver sets the port's field counter itself.
    void SetPortFieldNumber(DWORD number)
    {
        DDSETFIELDNUM in{};
        in.hDirectDraw = ddraw::CallLog(DD_DXAPI_OPENDIRECTDRAW).back().opened;
        in.hVideoPort = ddraw::CallLog(DD_DXAPI_OPENVIDEOPORT).back().opened;
        in.dwFieldNum = number;
        DWORD result = 0;
        ASSERT_EQ(DxApi(DD_DXAPI_SET_VP_FIELD_NUMBER, &in, sizeof in, &result, sizeof result),
                  DWORD(DD_OK));
    }

    Stream* videoPort_ = nullptr;
    Stream* capture_ = nullptr;
};

// Two fields a frame: from picture 10, field 26 is frame 13 with two frames
// dropped; field 28 is frame 14 and drops none.
TEST_F(FrameInfo, MissingFramesCountAsDropped)
{
    for (int i = 0; i < 10; i++)
        NextFrame();
    ddraw::SkipFields(port_, 4);
    const Request skipped = NextFrame();
    EXPECT_EQ(ddraw::BurntInFieldNumber(skipped.Data().data()), 26u);
    EXPECT_EQ(VideoFrameInfo(skipped).PictureNumber, 13);
    EXPECT_EQ(VideoFrameInfo(skipped).DropCount, 2);
    EXPECT_TRUE(skipped.StreamHeader()->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);

    const Request next = NextFrame();
    EXPECT_EQ(VideoFrameInfo(next).PictureNumber, 14);
    EXPECT_EQ(VideoFrameInfo(next).DropCount, 2);
    EXPECT_FALSE(next.StreamHeader()->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
}

TEST_F(FrameInfo, FieldNumberGoingBackDropsNothing)
{
    for (int i = 0; i < 14; i++)
        NextFrame();
    SetPortFieldNumber(20);
    const Request back = NextFrame();
    EXPECT_EQ(VideoFrameInfo(back).PictureNumber, 10);
    EXPECT_EQ(VideoFrameInfo(back).DropCount, 0);
    EXPECT_FALSE(back.StreamHeader()->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
    EXPECT_EQ(VideoFrameInfo(NextFrame()).PictureNumber, 11);
}

// The frame information the client finds is the stream's own, with the
// header size it gave kept and everything else it wrote replaced.
TEST_F(FrameInfo, ExtendedHeaderCarriesTheWholeFrameInfo)
{
    KS_FRAME_INFO given;
    std::memset(&given, 0xEE, sizeof given);
    given.ExtendedHeaderSize = sizeof given;
    host::DataParameters data;
    data.buffer.assign(kFrameBytes, 0);
    data.extendedHeader = BytesOf(given);
    const Request read = capture_->SendDataAsync(SRB_READ_DATA, data);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    Fields(2);
    ASSERT_TRUE(read.Wait(kEventually));

    const KS_FRAME_INFO info = VideoFrameInfo(read);
    EXPECT_EQ(info.ExtendedHeaderSize, sizeof given);
    EXPECT_EQ(info.dwFrameFlags, 0u);
    EXPECT_EQ(info.PictureNumber, 1);
    EXPECT_EQ(info.DropCount, 0);
    EXPECT_EQ(info.hDirectDraw, nullptr);
    EXPECT_EQ(info.hSurfaceHandle, nullptr);
    EXPECT_EQ(info.DirectDrawRect.bottom, 0);
    EXPECT_EQ(read.StreamHeader()->DataUsed, read.StreamHeader()->FrameExtent);
}

TEST_F(FrameInfo, WithoutAClockNoTimeIsValid)
{
    const Request read = NextFrame();
    EXPECT_EQ(read.StreamHeader()->OptionsFlags,
              ULONG(KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID));
    EXPECT_EQ(read.StreamHeader()->Duration, 2 * kFieldPeriod);
    EXPECT_EQ(read.StreamHeader()->PresentationTime.Time, 0);
}

// The buffer is placed at the clock's time of its field: the clock now
// less the buffer's age.
TEST_F(FrameInfo, PresentationTimeIsTheClockTimeOfTheField)
{
    host::MasterClock clock;
    clock.SetTime(5 * kernel::kSecond);
    const LONGLONG setAt = kernel::SystemTime();
    ASSERT_EQ(capture_->IndicateMasterClock(&clock).status, STATUS_SUCCESS);
    const Request read = NextFrame();
    const DWORD field = ddraw::BurntInFieldNumber(read.Data().data());
    EXPECT_EQ(read.StreamHeader()->PresentationTime.Time,
              5 * kernel::kSecond + fieldTimes_.at(field) - setAt);
    EXPECT_TRUE(read.StreamHeader()->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);

    // A null handle takes the clock away again.
    ASSERT_EQ(capture_->IndicateMasterClock(nullptr).status, STATUS_SUCCESS);
    EXPECT_FALSE(NextFrame().StreamHeader()->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
}

// The thread completes a buffer later than its field came: it is held in
// the first buffer's completion while the second field arrives, and time
// moves on before it goes on. The presentation time is the clock's time of
// the field, the clock's time less the buffer's age; a clock set after the
// field, whose time is not above the buffer's age, gives its own time.
struct LateCompletion {
    const char* name;
    bool clockSetBeforeTheField;
    LONGLONG clockTime;
};

class LateCompletions : public FrameInfo, public ::testing::WithParamInterface<LateCompletion> {};

TEST_P(LateCompletions, PresentationTimeIsTheClocksTimeOfTheField)
{
    const LateCompletion& c = GetParam();
    host::MasterClock clock;
    ASSERT_EQ(capture_->IndicateMasterClock(&clock).status, STATUS_SUCCESS);
    const Request first = Read(*capture_, kFrameBytes);
    const Request second = Read(*capture_, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 2));
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool open = false;
    adapter_->SetCompletionHook([&](const host::CompletionNotice& notice) {
        if (notice.srb != first.Srb())
            return;
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    });
    Fields(2);
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    const LONGLONG setAt = kernel::SystemTime();
    if (c.clockSetBeforeTheField)
        clock.SetTime(c.clockTime);
    Fields(2);
    kernel::AdvanceVirtualTime(kernel::kMillisecond);
    if (!c.clockSetBeforeTheField)
        clock.SetTime(c.clockTime);
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    ASSERT_TRUE(second.Wait(kEventually));
    adapter_->SetCompletionHook({});
    const DWORD field = ddraw::BurntInFieldNumber(second.Data().data());
    const LONGLONG expected =
        c.clockSetBeforeTheField ? c.clockTime + fieldTimes_.at(field) - setAt : c.clockTime;
    EXPECT_EQ(second.StreamHeader()->PresentationTime.Time, expected);
    EXPECT_TRUE(second.StreamHeader()->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, LateCompletions,
    ::testing::Values(LateCompletion{"TimeTakenBackByTheBuffersAge", true, 5 * kernel::kSecond},
                      LateCompletion{"ClockNotAboveTheAgeGivesItsOwnTime", false, 500}),
    vextest::ByName());

// DirectDraw closes the capture device while buffers are with it: they
// come back empty, and the next buffer opens a new device.
TEST_F(FrameInfo, ClosedCaptureDeviceIsOpenedAgainForTheNextBuffer)
{
    const Request held = Read(*capture_, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    const HANDLE first = Device(DDOPENCAPTURE_VIDEO).handle;
    ASSERT_TRUE(ddraw::CloseCaptureDevice(first));
    ASSERT_TRUE(held.Wait(kEventually));
    EXPECT_EQ(held.StreamHeader()->DataUsed, 0u);
    EXPECT_EQ(VideoFrameInfo(held).PictureNumber, 0);

    const Request read = NextFrame();
    EXPECT_NE(Device(DDOPENCAPTURE_VIDEO).handle, first);
    EXPECT_TRUE(Device(DDOPENCAPTURE_VIDEO).open);
    EXPECT_EQ(read.StreamHeader()->DataUsed, kFrameBytes);
    ASSERT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
}

// DirectDraw refuses a buffer: it waits at the head of the queue and goes
// over on the next try, 200 ms later on the kernel's clock.
TEST_F(FrameInfo, RefusedBufferIsTriedAgain)
{
    ddraw::RefuseBuffers(1);
    const Request read = Read(*capture_, kFrameBytes);
    ASSERT_TRUE(Eventually([] { return ddraw::CallLog(DD_DXAPI_ADDVPCAPTUREBUFFER).size() == 1; }));
    EXPECT_TRUE(Device(DDOPENCAPTURE_VIDEO).held.empty());
    // The capture thread, the only one waiting in the kernel here, sleeps
    // until its retry: a move of the clock just short of 200 ms ends no
    // wait, the move to 200 ms ends its wait and it tries again.
    ASSERT_TRUE(Eventually([] { return kernel::ThreadsWaiting() == 1; }));
    const LONGLONG kRetry = 200 * kernel::kMillisecond;
    EXPECT_EQ(kernel::AdvanceVirtualTime(kRetry - 1), 0u);
    EXPECT_EQ(ddraw::CallLog(DD_DXAPI_ADDVPCAPTUREBUFFER).size(), 1u);
    EXPECT_EQ(kernel::AdvanceVirtualTime(1), 1u);
    ASSERT_TRUE(Eventually([] { return ddraw::CallLog(DD_DXAPI_ADDVPCAPTUREBUFFER).size() == 2; }));
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    Fields(2);
    ASSERT_TRUE(read.Wait(kEventually));
    EXPECT_EQ(read.StreamHeader()->DataUsed, kFrameBytes);
}

}  // namespace
}  // namespace capturetest

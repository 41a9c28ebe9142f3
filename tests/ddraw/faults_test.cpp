// Faults on demand: refused opens and buffers, flushes that hold buffers
// back, and capture devices DirectDraw closes mid-run.
#include <atomic>
#include <thread>

#include "tests/ddraw/ddraw_fixture.h"

namespace ddrawtest {
namespace {

using std::chrono::milliseconds;

class DxFaultsTest : public DdrawTest {
protected:
    void SetUp() override
    {
        DdrawTest::SetUp();
        open = OpenClientPort();
        // The recorder is a fixture member and not a local of the test, so its address stays valid
        // as callback context through TearDown's reset.
        capture = OpenCapture(open.kernelDirectDraw, open.kernelVideoPort, {}, &captureCloses).handle;
    }

    // The events of the buffers given back so far, in order.
    static std::vector<PKEVENT> Returned()
    {
        // A buffer is known by the address of its event, so comparing this list with expected
        // addresses checks which buffers came back, how often and in what order.
        std::vector<PKEVENT> events;
        for (const BufferReturn& r : BufferReturns())
            events.push_back(r.event);
        return events;
    }

    OpenPort open;
    CallbackRecorder captureCloses;
    HANDLE capture = nullptr;
};

TEST_F(DxFaultsTest, NextOpenOfEachKindIsRefused)
{
    // The lambdas capture nothing and so convert to plain function pointers; this lets one loop
    // try three opens with different arguments.
    struct Case {
        OpenKind kind;
        Opened (*open)(const OpenPort&);
    };
    const Case cases[] = {
        {OpenKind::DirectDraw, [](const OpenPort& o) { return OpenDirectDraw(o.directDraw); }},
        {OpenKind::VideoPort,
         [](const OpenPort& o) { return OpenVideoPort(o.kernelDirectDraw, o.port.id); }},
        {OpenKind::CaptureDevice,
         [](const OpenPort& o) { return OpenCapture(o.kernelDirectDraw, o.kernelVideoPort); }},
    };
    for (const Case& c : cases) {
        // Taken before the refusal, to show that a refused open leaves no handle behind.
        const size_t handles = OpenKernelHandleCount();
        RefuseNextOpen(c.kind, DDERR_OUTOFMEMORY);
        const Opened refused = c.open(open);
        EXPECT_EQ(refused.result, DDERR_OUTOFMEMORY);
        EXPECT_EQ(refused.handle, nullptr);
        EXPECT_EQ(OpenKernelHandleCount(), handles);
        // The same open with the same arguments now succeeds, so the refusal came from the armed
        // fault and was used up by one call.
        EXPECT_EQ(c.open(open).result, kOk) << "only the next one";
    }
}

TEST_F(DxFaultsTest, RefusedBuffersAreNotTaken)
{
    // Counts the next two Add calls, so the third buffer is the first one accepted.
    RefuseBuffers(2);
    CaptureBuffer buffers[3];
    EXPECT_EQ(buffers[0].Add(capture), kRefused);
    EXPECT_EQ(buffers[1].Add(capture), kRefused);
    EXPECT_EQ(buffers[2].Add(capture), kOk);
    // The first field fills the accepted buffer and the second finds none waiting. Had a refused
    // buffer been queued after all, it would show up in the list of returns.
    Step(open.port, 2);
    ASSERT_EQ(Flush(capture), kOk);
    EXPECT_EQ(Returned(), std::vector<PKEVENT>{&buffers[2].event});
    EXPECT_FALSE(buffers[0].Signalled());
    EXPECT_FALSE(buffers[1].Signalled());
}

TEST_F(DxFaultsTest, FlushReturnsOnlyAfterTheHeldBuffersAreReleased)
{
    CaptureBuffer buffers[3];
    for (CaptureBuffer& buffer : buffers)
        ASSERT_EQ(buffer.Add(capture), kOk);
    // Holds back two of the three buffers. The flush gives back buffers[0], the oldest, and keeps
    // the other two.
    HoldNextFlush(FlushHold::UntilReleased, 2);
    // Atomic because this thread reads it while the flusher may be writing it.
    std::atomic<bool> returned{false};
    std::thread flusher([&] {
        EXPECT_EQ(Flush(capture), kOk);
        returned = true;
    });
    // Without this wait the checks below could run before the flush has begun, and would then pass
    // without showing anything.
    ASSERT_TRUE(WaitForHeldFlush(kEventually));
    ASSERT_TRUE(buffers[0].WaitFilledOrReturned()) << "the oldest comes back at once";
    EXPECT_FALSE(buffers[1].Signalled());
    EXPECT_FALSE(buffers[2].Signalled());
    EXPECT_FALSE(returned.load());
    // The two held buffers are still listed with the device while its flush is blocked.
    EXPECT_EQ(CaptureDevice(capture).heldBack.size(), 2u);

    ReleaseHeldBuffers();
    flusher.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(Returned(),
              (std::vector<PKEVENT>{&buffers[0].event, &buffers[1].event, &buffers[2].event}));
    // Late buffers carry the same result as the one returned at once, and the release must not
    // give any of them back a second time.
    for (CaptureBuffer& buffer : buffers) {
        EXPECT_EQ(buffer.info.ddRVal, kFlushedBuffer);
        EXPECT_EQ(ReturnsOf(buffer.event), 1u);
    }
}

TEST_F(DxFaultsTest, FlushGivesHeldBuffersBackLater)
{
    CaptureBuffer buffers[2];
    for (CaptureBuffer& buffer : buffers)
        ASSERT_EQ(buffer.Add(capture), kOk);
    // In this mode Flush answers at once although it gave nothing back; no count is passed, and
    // both buffers are kept.
    HoldNextFlush(FlushHold::ReturnLater);
    ASSERT_EQ(Flush(capture), kOk);
    EXPECT_TRUE(BufferReturns().empty());
    // Two fields would be enough to fill both buffers if they were still in the queue.
    Step(open.port, 2);
    EXPECT_TRUE(BufferReturns().empty()) << "kept buffers are not filled";

    CaptureBuffer later;
    ASSERT_EQ(later.Add(capture), kOk);
    // This flush returns only the buffer added since. The two kept earlier stay kept until the
    // release, which is why they follow later in the final order.
    ASSERT_EQ(Flush(capture), kOk) << "the hold was used up";
    EXPECT_EQ(Returned(), std::vector<PKEVENT>{&later.event});
    ReleaseHeldBuffers();
    EXPECT_EQ(Returned(),
              (std::vector<PKEVENT>{&later.event, &buffers[0].event, &buffers[1].event}));
    EXPECT_EQ(buffers[1].info.ddRVal, kFlushedBuffer);
}

TEST_F(DxFaultsTest, DirectDrawClosesTheCaptureDeviceMidRun)
{
    CaptureBuffer filled, held[2];
    ASSERT_EQ(filled.Add(capture), kOk);
    for (CaptureBuffer& buffer : held)
        ASSERT_EQ(buffer.Add(capture), kOk);
    // One field fills the oldest buffer only, so the device is closed with one buffer done and two
    // waiting.
    Step(open.port);

    ASSERT_TRUE(CloseCaptureDevice(capture));
    // The close leaves a buffer that was already filled alone; only the waiting ones get
    // kClosedBuffer, which sets them apart from flushed ones.
    EXPECT_EQ(filled.info.ddRVal, kOk);
    for (CaptureBuffer& buffer : held) {
        EXPECT_EQ(buffer.info.ddRVal, kClosedBuffer);
        EXPECT_EQ(ReturnsOf(buffer.event), 1u);
    }
    EXPECT_EQ(captureCloses.Codes(), std::vector<DWORD>{DDNOTIFY_CLOSECAPTURE});

    // From here on the old handle must be unknown to each call, including a second close from
    // either side.
    CaptureBuffer next;
    EXPECT_EQ(next.Add(capture), kUnknownObject);
    EXPECT_EQ(Flush(capture), kUnknownObject);
    EXPECT_EQ(CloseKernelHandle(capture), kUnknownObject);
    EXPECT_FALSE(CloseCaptureDevice(capture));
    const Opened reopened = OpenCapture(open.kernelDirectDraw, open.kernelVideoPort);
    EXPECT_EQ(reopened.result, kOk);
    // The new device gets a different handle, so a driver still holding the old one cannot reach
    // it by mistake.
    EXPECT_NE(reopened.handle, capture);
}

// A driver that closes its capture handle from inside the close
// notification: the handle is already gone.
struct ClosingDriver {
    HANDLE capture = nullptr;
    DWORD closeResult = 0;

    static ULONG DDAPI Callback(DWORD, PVOID context, DWORD, DWORD)
    {
        auto* self = static_cast<ClosingDriver*>(context);
        // Closing goes back into DxApi from within the notification, so this also shows that the
        // interface can be called at that point.
        self->closeResult = CloseKernelHandle(self->capture);
        return 0;
    }
};

TEST_F(DxFaultsTest, CloseFromInsideTheCloseNotificationAnswersAnError)
{
    ClosingDriver driver;
    // Filled in by hand because OpenCapture takes only a CallbackRecorder. dwStartLine keeps its
    // 0, which makes the range 0 to 239.
    DDOPENVPCAPTUREDEVICEIN in{};
    in.hDirectDraw = open.kernelDirectDraw;
    in.hVideoPort = open.kernelVideoPort;
    in.dwEndLine = 239;
    in.dwCaptureEveryNFields = 1;
    in.pfnCaptureClose = &ClosingDriver::Callback;
    in.pContext = &driver;
    in.dwFlags = DDOPENCAPTURE_VIDEO;
    DDOPENVPCAPTUREDEVICEOUT out{};
    DxApi(DD_DXAPI_OPENVPCAPTUREDEVICE, &in, sizeof in, &out, sizeof out);
    ASSERT_EQ(out.ddRVal, kOk);
    // The handle is known only after the open, and has to be in place before the close fires the
    // callback.
    driver.capture = out.hCapture;

    ASSERT_TRUE(CloseCaptureDevice(driver.capture));
    // closeResult starts at 0, which is kOk, so this fails as well if the callback was not called.
    EXPECT_EQ(driver.closeResult, kUnknownObject);
}

}  // namespace
}  // namespace ddrawtest

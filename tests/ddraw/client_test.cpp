// The client's objects and what their destruction tells the driver.
#include <set>

#include "tests/ddraw/ddraw_fixture.h"

namespace ddrawtest {
namespace {

using DxClientTest = DdrawTest;

// The tests create DirectDraw objects, video ports and surfaces by user mode value, open kernel
// handles on them, and then destroy the objects or close the handles. Captures sit on a video port
// and video ports on a DirectDraw object, so destruction closes handles from the innermost
// outwards and tells each handle's callback. A handle the driver has closed itself gets no
// callback. A buffer still held at that time comes back exactly once, marked as closed.
TEST_F(DxClientTest, UserModeValuesAreDistinctAndNonZero)
{
    const DWORD first = CreateDirectDraw();
    const DWORD second = CreateDirectDraw();
    const DWORD surface = CreateSurface(first);
    const DWORD another = CreateSurface(second);
    // Objects and surfaces share one set of values, even across two DirectDraw objects, so four
    // creations must leave four entries.
    const std::set<DWORD> values{first, second, surface, another};
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(values.count(0), 0u);

    EXPECT_EQ(CreateVideoPort(first).id, 0u);
    EXPECT_EQ(CreateVideoPort(first).id, 1u);
    EXPECT_EQ(CreateVideoPort(second).id, 0u) << "IDs count per DirectDraw object";

    EXPECT_TRUE(SurfaceExists(first, surface));
    // A surface is known only under the object it was created on.
    EXPECT_FALSE(SurfaceExists(second, surface));
    DestroySurface(first, surface);
    EXPECT_FALSE(SurfaceExists(first, surface));
    // The value of a destroyed surface is not handed straight to the next one, so a stale value
    // does not name a new surface.
    EXPECT_NE(CreateSurface(first), surface);
}

// A DirectDraw object with a video port and a capture device, each kernel
// handle with its own close callback context.
class DxDestroyTest : public DdrawTest {
protected:
    // Each step needs the handle from the one before. The buffer is added and never filled, so
    // that every test has one held when the objects go.
    void SetUp() override
    {
        DdrawTest::SetUp();
        directDraw = CreateDirectDraw();
        port = CreateVideoPort(directDraw);
        kernelDirectDraw = OpenDirectDraw(directDraw, &directDrawCloses).handle;
        kernelVideoPort = OpenVideoPort(kernelDirectDraw, port.id, &videoPortCloses).handle;
        capture = OpenCapture(kernelDirectDraw, kernelVideoPort, {}, &captureCloses).handle;
        ASSERT_EQ(buffer.Add(capture), kOk);
        ASSERT_EQ(RegisterEvent(kernelDirectDraw, DDEVENT_PRERESCHANGE, &eventCalls), kOk);
    }

    // Probes by closing again, which a closed handle answers with an unknown object. On a handle
    // that is still open the probe itself would close it.
    void ExpectAnswersErrors(HANDLE handle)
    {
        EXPECT_EQ(CloseKernelHandle(handle), kUnknownObject);
    }

    DWORD directDraw = 0;
    VideoPortRef port;
    HANDLE kernelDirectDraw = nullptr;
    HANDLE kernelVideoPort = nullptr;
    HANDLE capture = nullptr;
    // One recorder for each handle, so a callback that reaches the wrong context shows up in the
    // wrong list.
    CallbackRecorder directDrawCloses, videoPortCloses, captureCloses, eventCalls;
    CaptureBuffer buffer;
};

TEST_F(DxDestroyTest, DestroyingTheDirectDrawObjectClosesEverythingOnIt)
{
    DestroyDirectDraw(directDraw);

    EXPECT_EQ(captureCloses.Codes(), std::vector<DWORD>{DDNOTIFY_CLOSECAPTURE});
    EXPECT_EQ(videoPortCloses.Codes(), std::vector<DWORD>{DDNOTIFY_CLOSEVIDEOPORT});
    EXPECT_EQ(directDrawCloses.Codes(), std::vector<DWORD>{DDNOTIFY_CLOSEDIRECTDRAW});
    // The recorders each show their own calls only; this list spans all handles and gives the
    // order between them.
    const std::vector<Notification> order = Notifications();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].code, DWORD{DDNOTIFY_CLOSECAPTURE});
    EXPECT_EQ(order[1].code, DWORD{DDNOTIFY_CLOSEVIDEOPORT});
    EXPECT_EQ(order[2].code, DWORD{DDNOTIFY_CLOSEDIRECTDRAW});

    ASSERT_TRUE(buffer.Signalled()) << "the held buffer comes back";
    EXPECT_EQ(buffer.info.ddRVal, kClosedBuffer);
    EXPECT_EQ(ReturnsOf(buffer.event), 1u);

    EXPECT_TRUE(Registrations().empty());
    // The registration went with its handle, so a mode change now reaches nobody.
    FireDisplayModeChange();
    EXPECT_TRUE(eventCalls.Calls().empty());
    EXPECT_EQ(OpenKernelHandleCount(), 0u);
    for (HANDLE handle : {capture, kernelVideoPort, kernelDirectDraw})
        ExpectAnswersErrors(handle);
}

TEST_F(DxDestroyTest, DestroyingTheVideoPortLeavesTheDirectDrawHandle)
{
    DestroyVideoPort(port);

    EXPECT_EQ(captureCloses.Codes(), std::vector<DWORD>{DDNOTIFY_CLOSECAPTURE});
    EXPECT_EQ(videoPortCloses.Codes(), std::vector<DWORD>{DDNOTIFY_CLOSEVIDEOPORT});
    EXPECT_TRUE(directDrawCloses.Calls().empty());
    EXPECT_EQ(buffer.info.ddRVal, kClosedBuffer);
    ExpectAnswersErrors(capture);
    ExpectAnswersErrors(kernelVideoPort);

    // The surviving kernel handle still opens new ports, while the old ID is neither given out
    // again nor accepted.
    const VideoPortRef next = CreateVideoPort(directDraw);
    EXPECT_NE(next.id, port.id);
    EXPECT_EQ(OpenVideoPort(kernelDirectDraw, next.id).result, kOk);
    EXPECT_EQ(OpenVideoPort(kernelDirectDraw, port.id).result, kUnknownObject);
}

TEST_F(DxDestroyTest, HandlesTheDriverClosedAreNotNotified)
{
    // The handles are closed from the capture outwards, so the later destruction finds none open
    // and has nobody to notify.
    EXPECT_EQ(CloseKernelHandle(capture), kOk);
    EXPECT_EQ(buffer.info.ddRVal, kClosedBuffer) << "closing gives the held buffer back";
    EXPECT_EQ(CloseKernelHandle(kernelVideoPort), kOk);
    EXPECT_EQ(CloseKernelHandle(kernelDirectDraw), kOk);
    EXPECT_TRUE(Registrations().empty()) << "the registration went with its handle";

    DestroyDirectDraw(directDraw);
    EXPECT_TRUE(Notifications().empty());
    // The buffer came back when its capture was closed; destroying the object does not return it a
    // second time.
    EXPECT_EQ(ReturnsOf(buffer.event), 1u);
}

}  // namespace
}  // namespace ddrawtest

// The driver's DirectDraw kernel handles: what each capture device is
// asked for, the display events and the objects DirectDraw closes.
#include <atomic>
#include <string>
#include <thread>

#include "sim/kernel/clock.h"
#include "streams/stream_extension.h"
#include "tests/capture/capture_fixture.h"
#include "tests/support/case_names.h"

namespace capturetest {
namespace {

using namespace vexsim;

class DirectDraw : public CaptureTest {
protected:
    void PlaceSurface(Stream& port, DWORD yOrigin)
    {
        KSVPSURFACEPARAMS params{};
        params.dwPitch = 640;
        params.dwXOrigin = 0;
        params.dwYOrigin = yOrigin;
        ASSERT_EQ(SetPortProperty(port, KSPROPERTY_VPCONFIG_SURFACEPARAMS, BytesOf(params)),
                  STATUS_SUCCESS);
    }

    // The capture device a PAUSE opens for the stream.
    ddraw::CaptureDeviceView Paused(Stream& stream, DWORD kind)
    {
        EXPECT_EQ(SetState(stream, KSSTATE_PAUSE).status, STATUS_SUCCESS);
        return Device(kind);
    }

    // What the stream's PAUSE asked DirectDraw for, whether or not
    // DirectDraw could open it.
    DDOPENVPCAPTUREDEVICEIN AskedAtPause(Stream& stream)
    {
        SetState(stream, KSSTATE_PAUSE);
        DDOPENVPCAPTUREDEVICEIN in{};
        const std::vector<ddraw::DxApiCall> opens = ddraw::CallLog(DD_DXAPI_OPENVPCAPTUREDEVICE);
        EXPECT_FALSE(opens.empty());
        if (!opens.empty()) {
            EXPECT_TRUE(opens.back().Input(in));
        }
        return in;
    }
};

struct FieldsPerFrame {
    LONGLONG avgTimePerFrame;
    DWORD fields;
};

class FieldsPerFrameTable : public DirectDraw,
                            public ::testing::WithParamInterface<FieldsPerFrame> {};

// Whole field periods, one more for a rest of over 1 µs.
TEST_P(FieldsPerFrameTable, CaptureEveryNFields)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    std::vector<uint8_t> format = DefaultFormat(STREAM_CAPTURE);
    Patch(format, kAvgTimePerFrameAt, GetParam().avgTimePerFrame);
    Stream& capture = Open(STREAM_CAPTURE, format);
    EXPECT_EQ(Paused(capture, DDOPENCAPTURE_VIDEO).everyNFields, GetParam().fields);

    // A frame lasts its fields.
    Run(capture);
    const Request read = Read(capture, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    Fields(GetParam().fields);
    ASSERT_TRUE(read.Wait(kEventually));
    EXPECT_EQ(read.StreamHeader()->Duration, LONGLONG(GetParam().fields) * kFieldPeriod);
    EXPECT_EQ(VideoFrameInfo(read).PictureNumber, 1);
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Frames, FieldsPerFrameTable,
                         ::testing::Values(FieldsPerFrame{333666, 2}, FieldsPerFrame{333676, 2},
                                           FieldsPerFrame{333677, 3}, FieldsPerFrame{166833, 1},
                                           FieldsPerFrame{0, 1}, FieldsPerFrame{400000, 3}),
                         [](const ::testing::TestParamInfo<FieldsPerFrame>& info) {
                             return "Frame" + std::to_string(info.param.avgTimePerFrame) +
                                    "_Fields" + std::to_string(info.param.fields);
                         });

struct VideoLines {
    const char* name;
    RECT target;
    DWORD yOrigin;
    DWORD start;
    DWORD end;
};

class VideoLineTable : public DirectDraw, public ::testing::WithParamInterface<VideoLines> {};

// The target rectangle when it has an area, else the whole picture, on the
// client's surface; lines past 500 fall back to the picture's own.
TEST_P(VideoLineTable, CaptureDeviceLines)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    PlaceSurface(videoPort, GetParam().yOrigin);
    std::vector<uint8_t> format = DefaultFormat(STREAM_CAPTURE);
    Patch(format, kRcTargetAt, GetParam().target);
    Stream& capture = Open(STREAM_CAPTURE, format);
    const DDOPENVPCAPTUREDEVICEIN asked = AskedAtPause(capture);
    EXPECT_EQ(asked.dwStartLine, GetParam().start);
    EXPECT_EQ(asked.dwEndLine, GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(Lines, VideoLineTable,
                         ::testing::Values(
                             VideoLines{"WholePictureFromLine10", {0, 0, 0, 0}, 10, 10, 249},
                             VideoLines{"TargetFromLine10", {0, 20, 320, 200}, 10, 30, 210},
                             VideoLines{"TargetWithoutWidth", {0, 20, 0, 200}, 0, 0, 239},
                             VideoLines{"EndPast500", {0, 0, 0, 0}, 400, 400, 239},
                             VideoLines{"StartPast500", {0, 0, 0, 0}, 600, 0, 239}),
                         vextest::ByName());

TEST_F(DirectDraw, VbiLinesFollowTheVbiSurface)
{
    Stream& vbiPort = Open(STREAM_VPVBI);
    ConnectVideoPort(vbiPort);
    Stream& vbi = Open(STREAM_VBI);
    PlaceSurface(vbiPort, 20);
    DDOPENVPCAPTUREDEVICEIN asked = AskedAtPause(vbi);
    EXPECT_EQ(asked.dwStartLine, 20u);
    EXPECT_EQ(asked.dwEndLine, 31u);
    EXPECT_EQ(asked.dwCaptureEveryNFields, 1u);
    EXPECT_EQ(asked.dwFlags, DWORD(DDOPENCAPTURE_VBI));
    Close(vbi);

    // Placed nowhere plausible: the info header's lines, on the port.
    PlaceSurface(vbiPort, 600);
    Stream& again = Open(STREAM_VBI);
    asked = AskedAtPause(again);
    EXPECT_EQ(asked.dwStartLine, 1u);
    EXPECT_EQ(asked.dwEndLine, 12u);
}

// The records the driver fills: its own handles, callbacks and contexts.
TEST_F(DirectDraw, CallsNameTheDriversHandlesAndContexts)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    Stream& capture = Open(STREAM_CAPTURE);
    Paused(capture, DDOPENCAPTURE_VIDEO);

    DDOPENDIRECTDRAWIN openDirectDraw;
    ASSERT_TRUE(ddraw::CallLog(DD_DXAPI_OPENDIRECTDRAW).at(0).Input(openDirectDraw));
    EXPECT_EQ(openDirectDraw.dwDirectDrawHandle, directDraw_);
    EXPECT_EQ(openDirectDraw.pContext, adapter_->DeviceExtension());
    const HANDLE kernelDirectDraw = ddraw::CallLog(DD_DXAPI_OPENDIRECTDRAW).at(0).opened;

    DDOPENVIDEOPORTIN openPort;
    ASSERT_TRUE(ddraw::CallLog(DD_DXAPI_OPENVIDEOPORT).at(0).Input(openPort));
    EXPECT_EQ(openPort.hDirectDraw, kernelDirectDraw);
    EXPECT_EQ(openPort.dwVideoPortHandle, port_.id);
    EXPECT_EQ(openPort.pContext, adapter_->DeviceExtension());
    const HANDLE kernelPort = ddraw::CallLog(DD_DXAPI_OPENVIDEOPORT).at(0).opened;

    const std::vector<ddraw::DxApiCall> registered = ddraw::CallLog(DD_DXAPI_REGISTER_CALLBACK);
    ASSERT_EQ(registered.size(), 4u);
    const DWORD events[] = {DDEVENT_PRERESCHANGE, DDEVENT_POSTRESCHANGE, DDEVENT_PREDOSBOX,
                            DDEVENT_POSTDOSBOX};
    for (size_t i = 0; i < 4; i++) {
        DDREGISTERCALLBACK in;
        ASSERT_TRUE(registered[i].Input(in));
        EXPECT_EQ(in.hDirectDraw, kernelDirectDraw);
        EXPECT_EQ(in.dwEvents, events[i]);
        EXPECT_EQ(in.dwParam1, 0u);
        EXPECT_EQ(in.dwParam2, 0u);
        EXPECT_EQ(in.pContext, videoPort.StreamExtension());
    }

    DDOPENVPCAPTUREDEVICEIN openCapture;
    ASSERT_TRUE(ddraw::CallLog(DD_DXAPI_OPENVPCAPTUREDEVICE).at(0).Input(openCapture));
    EXPECT_EQ(openCapture.hDirectDraw, kernelDirectDraw);
    EXPECT_EQ(openCapture.hVideoPort, kernelPort);
    EXPECT_EQ(openCapture.dwFlags, DWORD(DDOPENCAPTURE_VIDEO));
    EXPECT_EQ(openCapture.pContext, capture.StreamExtension());
    EXPECT_NE(openCapture.pfnCaptureClose, nullptr);
}

// Registration stops at the first refusal and keeps what it made; the
// next handle registers only the events still missing, each event once.
TEST_F(DirectDraw, RegistrationFailingOnTheThirdEvent)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ddraw::FailNthCall(DD_DXAPI_REGISTER_CALLBACK, 3);
    EXPECT_EQ(SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ddraw::CallLog(DD_DXAPI_REGISTER_CALLBACK).size(), 3u);
    ASSERT_EQ(ddraw::Registrations().size(), 2u);
    EXPECT_EQ(ddraw::Registrations()[0].event, DWORD(DDEVENT_PRERESCHANGE));
    EXPECT_EQ(ddraw::Registrations()[1].event, DWORD(DDEVENT_POSTRESCHANGE));

    EXPECT_EQ(SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_),
              STATUS_SUCCESS);
    const std::vector<ddraw::DxApiCall> calls = ddraw::CallLog(DD_DXAPI_REGISTER_CALLBACK);
    ASSERT_EQ(calls.size(), 5u);
    DDREGISTERCALLBACK in;
    ASSERT_TRUE(calls[3].Input(in));
    EXPECT_EQ(in.dwEvents, DWORD(DDEVENT_PREDOSBOX));
    ASSERT_TRUE(calls[4].Input(in));
    EXPECT_EQ(in.dwEvents, DWORD(DDEVENT_POSTDOSBOX));
    EXPECT_EQ(ddraw::Registrations().size(), 4u);
    Close(videoPort);
    EXPECT_TRUE(ddraw::Registrations().empty());
}

// The close unregisters exactly the events registered, whatever the
// registration or an unregistration refused: none is left to call into
// the stream the host frees. Another stream keeps DirectDraw's handle open.
struct Refusal {
    const char* name;
    DWORD function;
    int nth;
    size_t left;  // registrations DirectDraw still has after the close
};

class RegistrationsAtClose : public DirectDraw, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RegistrationsAtClose, AreAllUndone)
{
    Stream& analog = Open(STREAM_ANALOGVIDEOINPUT);
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    if (GetParam().function == DD_DXAPI_REGISTER_CALLBACK)
        ddraw::FailNthCall(DD_DXAPI_REGISTER_CALLBACK, GetParam().nth);
    SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_);
    ASSERT_FALSE(ddraw::Registrations().empty());
    if (GetParam().function == DD_DXAPI_UNREGISTER_CALLBACK)
        ddraw::FailNthCall(DD_DXAPI_UNREGISTER_CALLBACK, GetParam().nth);
    Close(videoPort);
    EXPECT_EQ(ddraw::Registrations().size(), GetParam().left);
    Close(analog);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RegistrationsAtClose,
    ::testing::Values(Refusal{"registration_third", DD_DXAPI_REGISTER_CALLBACK, 3, 0},
                      Refusal{"registration_second", DD_DXAPI_REGISTER_CALLBACK, 2, 0},
                      Refusal{"unregistration_second", DD_DXAPI_UNREGISTER_CALLBACK, 2, 1},
                      Refusal{"unregistration_first", DD_DXAPI_UNREGISTER_CALLBACK, 1, 1}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A display event of the video-port stream is still running (its flush of
// the capture stream is held in DirectDraw) when the stream closes, and
// DirectDraw refuses to unregister that event: the close returns only once
// the notification has, since the host frees the stream after the close.
TEST_F(DirectDraw, CloseWaitsForANotificationInFlight)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    Stream& capture = Open(STREAM_CAPTURE);
    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    Gate flush;
    ddraw::SetCallHook([flush](DWORD function) {
        if (function == DD_DXAPI_FLUSHVPCAPTUREBUFFERS)
            flush.Pass();
    });
    std::thread display([] { ddraw::FireDisplayModeChange(); });
    ASSERT_TRUE(flush.WaitUntilHeld());

    ddraw::FailNthCall(DD_DXAPI_UNREGISTER_CALLBACK, 1);
    const LONGLONG before = kernel::SystemTime();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        Close(videoPort);
        closed.store(true);
    });
    // The close, waiting, lets virtual time pass; one that does not wait
    // returns.
    EXPECT_TRUE(Eventually([&] {
        return closed.load() || kernel::SystemTime() - before >= 50 * kernel::kMillisecond;
    }));
    EXPECT_FALSE(closed.load()) << "the close returned while its notification ran";
    flush.Open();
    display.join();
    closer.join();
    ddraw::SetCallHook({});
    EXPECT_TRUE(closed.load());
}

// Before a mode change the surfaces go: the capture buffers come back
// empty and nothing starts. After it a listening client is asked to
// renegotiate, and given 200 ms.
TEST_F(DirectDraw, DisplayModeChangeTakesTheSurfacesAway)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    Stream& capture = Open(STREAM_CAPTURE);
    Run(capture);
    const Request read = Read(capture, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    const host::StreamEvent formatChange =
        host::EnableStreamEvent(videoPort, MY_KSEVENTSETID_VPNOTIFY, 0);

    const LONGLONG before = kernel::SystemTime();
    ddraw::FireDisplayModeChange();
    EXPECT_EQ(kernel::SystemTime() - before, 200 * kernel::kMillisecond);
    EXPECT_EQ(formatChange.SignalCount(), 1u);
    ASSERT_TRUE(read.Wait(kEventually));
    EXPECT_EQ(read.StreamHeader()->DataUsed, 0u);

    // Lost surfaces: reads wait, and nothing is handed over.
    const Request waiting = Read(capture, kFrameBytes);
    kernel::AdvanceVirtualTime(kernel::kSecond);
    EXPECT_TRUE(Device(DDOPENCAPTURE_VIDEO).held.empty());
    EXPECT_EQ(SetState(videoPort, KSSTATE_RUN).status, STATUS_UNSUCCESSFUL);

    // A new surface: buffers go over again.
    EXPECT_EQ(SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE, surface_),
              STATUS_SUCCESS);
    ASSERT_TRUE(Eventually([&] {
        kernel::AdvanceVirtualTime(200 * kernel::kMillisecond);
        return Device(DDOPENCAPTURE_VIDEO).held.size() == 1;
    }));
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_TRUE(waiting.IsCompleted());
}

// A DOS box does the same; with no client listening there is nothing to
// signal and no pause.
TEST_F(DirectDraw, DosBoxWithNobodyListening)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    Stream& capture = Open(STREAM_CAPTURE);
    const LONGLONG before = kernel::SystemTime();
    ddraw::FireDosBox();
    EXPECT_EQ(kernel::SystemTime(), before);
    EXPECT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_UNSUCCESSFUL);
}

// DirectDraw's closes are forgotten; the client's next objects are opened.
TEST_F(DirectDraw, ObjectsDirectDrawClosesAreOpenedAnew)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    ddraw::DestroyVideoPort(port_);
    const ddraw::VideoPortRef next = ddraw::CreateVideoPort(directDraw_);
    EXPECT_EQ(SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_VIDEOPORTID, next.id),
              STATUS_SUCCESS);
    ASSERT_EQ(ddraw::CallLog(DD_DXAPI_OPENVIDEOPORT).size(), 2u);
    EXPECT_EQ(ddraw::CallLog(DD_DXAPI_OPENVIDEOPORT)[1].value, next.id);
    EXPECT_EQ(ddraw::CallLog(DD_DXAPI_OPENVIDEOPORT)[1].result, DWORD(DD_OK));

    ddraw::DestroyDirectDraw(directDraw_);
    const DWORD other = ddraw::CreateDirectDraw();
    EXPECT_EQ(SetPortProperty(videoPort, KSPROPERTY_VPCONFIG_DDRAWHANDLE, other), STATUS_SUCCESS);
    ASSERT_EQ(ddraw::CallLog(DD_DXAPI_OPENDIRECTDRAW).size(), 2u);
    EXPECT_EQ(ddraw::CallLog(DD_DXAPI_OPENDIRECTDRAW)[1].value, other);
    EXPECT_EQ(ddraw::CallLog(DD_DXAPI_OPENDIRECTDRAW)[1].result, DWORD(DD_OK));
    // The handles DirectDraw closed are not closed again.
    Close(videoPort);
    for (const ddraw::DxApiCall& close : ddraw::CallLog(DD_DXAPI_CLOSEHANDLE))
        EXPECT_EQ(close.result, DWORD(DD_OK));
}

}  // namespace
}  // namespace capturetest

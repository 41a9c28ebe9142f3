// What the video-port client hands the driver: the connection and format
// choices, its DirectDraw object and video port, its surface and where the
// surfaces lie. The DirectDraw model's call log shows what the driver did
// with them.
#include <gtest/gtest.h>

#include <vector>

#include "tests/stream_properties/stream_property_fixture.h"

namespace streamprops {
namespace {

using vexsim::ddraw::CallLog;
using vexsim::ddraw::DxApiCall;

// The order counts as well as the contents: EventsRegisteredFor returns events as they were
// registered and the tests compare whole lists, so this is the sequence the driver must follow.
// The part-way failure test also takes the first two entries as the expected prefix.
const DWORD kDisplayEvents[] = {DDEVENT_PRERESCHANGE, DDEVENT_POSTRESCHANGE, DDEVENT_PREDOSBOX,
                                DDEVENT_POSTDOSBOX};

// The display events registered with `context`, in registration order.
std::vector<DWORD> EventsRegisteredFor(PVOID context)
{
    // The model keeps one list for all streams, so the context tells them apart. Repeats are kept:
    // a stream that registered twice would give eight events and fail a comparison with the four
    // in kAllDisplayEvents.
    std::vector<DWORD> events;
    for (const auto& registration : vexsim::ddraw::Registrations())
        if (registration.context == context)
            events.push_back(registration.event);
    return events;
}

// The same events as a vector, so that EXPECT_EQ can compare them with what EventsRegisteredFor
// returns.
const std::vector<DWORD> kAllDisplayEvents(std::begin(kDisplayEvents), std::end(kDisplayEvents));

// Both video-port streams are open in every test. Stream 1 answers to KSPROPSETID_VPConfig and
// stream 3 to KSPROPSETID_VPVBIConfig with the same property ids, so a test can send a value
// through one and look for its effect on the other.
class VideoPortSet : public StreamPropertyTest {
protected:
    void SetUp() override
    {
        // The base goes first because it provides the adapter on which the streams are opened.
        StreamPropertyTest::SetUp();
        videoPort = &Open(1);
        vbiPort = &Open(3);
    }

    // Borrowed from Open, which returns references; the tests use them but do not delete them.
    Stream* videoPort = nullptr;
    Stream* vbiPort = nullptr;
};

TEST_F(VideoPortSet, OnlyTheFirstConnectionAndFormatCanBeChosen)
{
    for (Stream* stream : {videoPort, vbiPort}) {
        // The set has to match the stream, while the ids below are common to both sets.
        const GUID& set = stream == videoPort ? KSPROPSETID_VPConfig : KSPROPSETID_VPVBIConfig;
        for (ULONG id : {KSPROPERTY_VPCONFIG_SETCONNECTINFO, KSPROPERTY_VPCONFIG_SETVIDEOFORMAT}) {
            SCOPED_TRACE(testing::Message() << "stream " << stream->StreamNumber() << ", id " << id);
            EXPECT_EQ(SetValue(*stream, set, id, 0), STATUS_SUCCESS);
            // The value is an index into the choices, and 0 is the one accepted. 1 is the first
            // index past it; 0xFFFFFFFF would be -1 in a signed comparison and so slip under an
            // upper bound.
            EXPECT_EQ(SetValue(*stream, set, id, 1), STATUS_NO_MATCH);
            EXPECT_EQ(SetValue(*stream, set, id, 0xFFFFFFFF), STATUS_NO_MATCH);
        }
        // Scaling is refused although its record is complete, so the status does not come from a
        // short buffer.
        EXPECT_EQ(Send(*stream, set, KSPROPERTY_VPCONFIG_SCALEFACTOR, KSPROPERTY_TYPE_SET,
                       BytesOf(KS_AMVPSIZE{320, 240}))
                      .result.status,
                  STATUS_NOT_IMPLEMENTED);
        EXPECT_EQ(Send(*stream, set, KSPROPERTY_VPCONFIG_INVERTPOLARITY, KSPROPERTY_TYPE_SET, {})
                      .result.status,
                  STATUS_NOT_IMPLEMENTED);
    }
}

// The first DirectDraw handle opens the adapter's kernel handle; each
// video-port stream registers itself for the display events once.
TEST_F(VideoPortSet, TheDirectDrawHandleOpensOnceAndEachStreamRegisters)
{
    // Two different handles, so that the value in the call log shows which of them caused the
    // open.
    const DWORD first = vexsim::ddraw::CreateDirectDraw();
    const DWORD second = vexsim::ddraw::CreateDirectDraw();
    EXPECT_EQ(SetValue(*videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_DDRAWHANDLE, first),
              STATUS_SUCCESS);
    EXPECT_EQ(SetValue(*videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_DDRAWHANDLE, second),
              STATUS_SUCCESS);
    // The VBI stream only ever sees the second handle, yet it must register on the kernel handle
    // the first one opened.
    EXPECT_EQ(SetValue(*vbiPort, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_DDRAWHANDLE, second),
              STATUS_SUCCESS);

    const std::vector<DxApiCall> opens = CallLog(DD_DXAPI_OPENDIRECTDRAW);
    // An ASSERT, because opens[0] is read from here on.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].value, first);
    EXPECT_EQ(opens[0].result, static_cast<DWORD>(DD_OK));
    // Four events and not eight: the second handle given to this stream added no registrations.
    EXPECT_EQ(EventsRegisteredFor(videoPort->StreamExtension()), kAllDisplayEvents);
    EXPECT_EQ(EventsRegisteredFor(vbiPort->StreamExtension()), kAllDisplayEvents);
    // Registrations of both streams carry the one kernel handle, which shows that it belongs to
    // the adapter and not to a stream.
    for (const DxApiCall& call : CallLog(DD_DXAPI_REGISTER_CALLBACK))
        EXPECT_EQ(call.handle, opens[0].opened);
}

TEST_F(VideoPortSet, AKernelHandleDirectDrawRefusesFailsTheProperty)
{
    const DWORD directDraw = vexsim::ddraw::CreateDirectDraw();
    // Armed just before the property is set, so that the open it triggers is the one refused.
    vexsim::ddraw::RefuseNextOpen(vexsim::ddraw::OpenKind::DirectDraw);
    EXPECT_EQ(SetValue(*videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw),
              STATUS_UNSUCCESSFUL);
    // Registration needs the kernel handle, so without one it must not even be tried; the log
    // would show failed attempts too.
    EXPECT_EQ(CallLog(DD_DXAPI_REGISTER_CALLBACK).size(), 0u);
}

// A registration that fails part-way keeps the events it made, so the next
// DirectDraw handle registers only the two still missing.
TEST_F(VideoPortSet, RegistrationFailingOnTheThirdEventIsCompletedByTheNext)
{
    const DWORD directDraw = vexsim::ddraw::CreateDirectDraw();
    // The third registration is DDEVENT_PREDOSBOX, which leaves the two mode-change events
    // registered.
    vexsim::ddraw::FailNthCall(DD_DXAPI_REGISTER_CALLBACK, 3);
    EXPECT_EQ(SetValue(*videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(EventsRegisteredFor(videoPort->StreamExtension()),
              std::vector<DWORD>(kDisplayEvents, kDisplayEvents + 2));

    // The same client handle again: what is retried is the registration, not the open.
    EXPECT_EQ(SetValue(*videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw),
              STATUS_SUCCESS);
    std::vector<DWORD> tried;
    for (const DxApiCall& call : CallLog(DD_DXAPI_REGISTER_CALLBACK))
        tried.push_back(call.value);
    // The log holds attempts, not successes: three from the first property and two from the
    // second. DDEVENT_PREDOSBOX is there twice, once failed and once made, and the first two
    // events are not repeated.
    EXPECT_EQ(tried, (std::vector<DWORD>{DDEVENT_PRERESCHANGE, DDEVENT_POSTRESCHANGE,
                                         DDEVENT_PREDOSBOX, DDEVENT_PREDOSBOX,
                                         DDEVENT_POSTDOSBOX}));
    EXPECT_EQ(EventsRegisteredFor(videoPort->StreamExtension()), kAllDisplayEvents);
    // The kernel handle outlives the failed registration, so the retry does not open another.
    EXPECT_EQ(CallLog(DD_DXAPI_OPENDIRECTDRAW).size(), 1u);
}

// The video port opens on the adapter's DirectDraw handle, once.
TEST_F(VideoPortSet, TheVideoPortIdOpensTheKernelPortOnce)
{
    const DWORD directDraw = vexsim::ddraw::CreateDirectDraw();
    const vexsim::ddraw::VideoPortRef first = vexsim::ddraw::CreateVideoPort(directDraw);
    const vexsim::ddraw::VideoPortRef second = vexsim::ddraw::CreateVideoPort(directDraw);
    ASSERT_EQ(SetValue(*videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw),
              STATUS_SUCCESS);
    // The VBI stream was given no DirectDraw handle itself; its port opens on the one the video
    // stream brought.
    EXPECT_EQ(SetValue(*vbiPort, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_VIDEOPORTID, second.id),
              STATUS_SUCCESS);
    // A later id is accepted but opens nothing, so the log below still holds the VBI stream's port
    // alone.
    EXPECT_EQ(SetValue(*videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_VIDEOPORTID, first.id),
              STATUS_SUCCESS);

    const std::vector<DxApiCall> ports = CallLog(DD_DXAPI_OPENVIDEOPORT);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].value, second.id);
    EXPECT_EQ(ports[0].handle, CallLog(DD_DXAPI_OPENDIRECTDRAW).at(0).opened);
    EXPECT_EQ(ports[0].result, static_cast<DWORD>(DD_OK));
}

TEST_F(VideoPortSet, AVideoPortDirectDrawRefusesFailsTheProperty)
{
    const DWORD directDraw = vexsim::ddraw::CreateDirectDraw();
    const vexsim::ddraw::VideoPortRef port = vexsim::ddraw::CreateVideoPort(directDraw);
    // The port opens on the kernel handle, so this step has to succeed for the refusal below to be
    // what fails the property.
    ASSERT_EQ(SetValue(*videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw),
              STATUS_SUCCESS);
    vexsim::ddraw::RefuseNextOpen(vexsim::ddraw::OpenKind::VideoPort);
    EXPECT_EQ(SetValue(*videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_VIDEOPORTID, port.id),
              STATUS_UNSUCCESSFUL);
}

// Losing the surfaces (here: the board powered down) keeps the streams from
// starting until the client hands over a new surface.
TEST_F(VideoPortSet, ANewSurfaceLetsTheStreamsStartAgain)
{
    ASSERT_EQ(adapter->ChangePowerState(PowerDeviceD3).status, STATUS_SUCCESS);
    ASSERT_EQ(adapter->ChangePowerState(PowerDeviceD0).status, STATUS_SUCCESS);
    // Power alone is not enough: the board is back in D0, but the surfaces are still lost.
    EXPECT_EQ(videoPort->SetState(KSSTATE_RUN).status, STATUS_UNSUCCESSFUL);

    const DWORD directDraw = vexsim::ddraw::CreateDirectDraw();
    const DWORD surface = vexsim::ddraw::CreateSurface(directDraw);
    // Handed over through the VBI stream, while the video stream is the one started next: the
    // surface counts for the whole adapter.
    EXPECT_EQ(SetValue(*vbiPort, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE,
                       surface),
              STATUS_SUCCESS);
    EXPECT_EQ(videoPort->SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    EXPECT_EQ(videoPort->SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
}

// The video surface's first line moves the capture stream's lines and the
// VBI surface's the VBI stream's; each set keeps its own placement.
TEST_F(VideoPortSet, SurfacePlacementMovesTheCapturedLines)
{
    // Capture devices are opened through DirectDraw, so the driver needs the client's handle and
    // port first.
    HandOverDirectDraw(*videoPort);
    // The members are pitch, x origin and y origin; the y origin, 10 here and 20 for VBI, is the
    // first line checked below. Different values show when one set's placement leaks into the
    // other.
    const KSVPSURFACEPARAMS video = {640, 8, 10};
    const KSVPSURFACEPARAMS vbi = {1600, 0, 20};
    EXPECT_EQ(Send(*videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_SURFACEPARAMS,
                   KSPROPERTY_TYPE_SET, BytesOf(video))
                  .result.status,
              STATUS_SUCCESS);
    EXPECT_EQ(Send(*vbiPort, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_SURFACEPARAMS,
                   KSPROPERTY_TYPE_SET, BytesOf(vbi))
                  .result.status,
              STATUS_SUCCESS);

    Stream& capture = OpenCapture(320, 240);
    Stream& vbiCapture = Open(2);
    // The placement is set before the streams leave STOP, and the devices are looked at once both
    // are paused.
    ASSERT_EQ(capture.SetState(KSSTATE_PAUSE).status, STATUS_SUCCESS);
    ASSERT_EQ(vbiCapture.SetState(KSSTATE_PAUSE).status, STATUS_SUCCESS);

    const auto devices = vexsim::ddraw::CaptureDevices();
    ASSERT_EQ(devices.size(), 2u);
    // The devices may come in either order, but one must be video and the other not; otherwise the
    // loop could check the same branch twice.
    EXPECT_NE(devices[0].kind, devices[1].kind);
    for (const auto& device : devices) {
        if (device.kind == DDOPENCAPTURE_VIDEO) {
            EXPECT_EQ(device.startLine, 10u);
            // The last line is inclusive: 10 + 240 - 1 = 249 for a picture 240 lines high.
            EXPECT_EQ(device.endLine, 249u);
        } else {
            EXPECT_EQ(device.startLine, 20u);
            EXPECT_EQ(device.endLine, 31u);
        }
    }
    EXPECT_EQ(capture.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_EQ(vbiCapture.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
}

}  // namespace
}  // namespace streamprops

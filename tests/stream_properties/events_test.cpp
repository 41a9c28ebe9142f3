// The video-port streams' format-change events: the host enables them
// through the stream's event routine and delivers the driver's signals to
// the client, who renegotiates the video port.
#include <gtest/gtest.h>

#include <atomic>

#include "sim/host/events.h"
#include "sim/kernel/clock.h"
#include "tests/stream_properties/stream_property_fixture.h"

namespace streamprops {
namespace {

using vexsim::host::DisableStreamEvent;
using vexsim::host::EnableStreamEvent;
using vexsim::host::kStatusNotFound;
using vexsim::host::StreamEvent;

const LONGLONG kRenegotiationPause = 200 * vexsim::kernel::kMillisecond;

class FormatChangeEvents : public StreamPropertyTest {
protected:
    // Opens and closes the capture stream, which asks an open video-port
    // stream to renegotiate; the virtual time the open took.
    LONGLONG OpenAndCloseCapture()
    {
        const LONGLONG before = vexsim::kernel::SystemTime();
        Stream& capture = OpenCapture(320, 240);
        const LONGLONG took = vexsim::kernel::SystemTime() - before;
        adapter->CloseStream(&capture);
        return took;
    }
};

TEST_F(FormatChangeEvents, OnlyTheEventOfTheStreamsOwnSetCanBeEnabled)
{
    Stream& capture = Open(0);
    Stream& videoPort = Open(1);
    Stream& vbiPort = Open(3);
    struct Case {
        Stream* stream;
        GUID set;
        ULONG id;
        NTSTATUS status;
    };
    const Case cases[] = {
        {&videoPort, KSEVENTSETID_VPNotify, KSEVENT_VPNOTIFY_FORMATCHANGE, STATUS_SUCCESS},
        {&vbiPort, KSEVENTSETID_VPVBINotify, KSEVENT_VPVBINOTIFY_FORMATCHANGE, STATUS_SUCCESS},
        {&videoPort, KSEVENTSETID_VPVBINotify, KSEVENT_VPVBINOTIFY_FORMATCHANGE, kStatusNotFound},
        {&vbiPort, KSEVENTSETID_VPNotify, KSEVENT_VPNOTIFY_FORMATCHANGE, kStatusNotFound},
        {&videoPort, KSEVENTSETID_VPNotify, 1, kStatusNotFound},
        {&capture, KSEVENTSETID_VPNotify, KSEVENT_VPNOTIFY_FORMATCHANGE, kStatusNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stream " << c.stream->StreamNumber() << ", id " << c.id);
        const StreamEvent event = EnableStreamEvent(*c.stream, c.set, c.id);
        EXPECT_EQ(event.EnableStatus(), c.status);
        EXPECT_EQ(event.IsEnabled(), c.status == STATUS_SUCCESS);
    }
}

// With an event enabled, opening the capture stream signals it and gives
// the client 200 ms; without one it does neither. Each enable and disable
// reaches the driver: with two enabled, disabling one leaves the other.
TEST_F(FormatChangeEvents, TheCaptureOpenAsksAnEnabledClientToRenegotiate)
{
    Stream& videoPort = Open(1);
    EXPECT_LT(OpenAndCloseCapture(), kRenegotiationPause);

    const StreamEvent first =
        EnableStreamEvent(videoPort, KSEVENTSETID_VPNotify, KSEVENT_VPNOTIFY_FORMATCHANGE);
    const StreamEvent second =
        EnableStreamEvent(videoPort, KSEVENTSETID_VPNotify, KSEVENT_VPNOTIFY_FORMATCHANGE);
    std::atomic<uint64_t> seen{0};
    first.SetCallback([&](uint64_t signals) { seen = signals; });
    ASSERT_EQ(first.EnableStatus(), STATUS_SUCCESS);
    ASSERT_EQ(second.EnableStatus(), STATUS_SUCCESS);

    EXPECT_GE(OpenAndCloseCapture(), kRenegotiationPause);
    EXPECT_EQ(first.SignalCount(), 1u);
    EXPECT_EQ(second.SignalCount(), 1u);
    EXPECT_EQ(seen, 1u);

    EXPECT_EQ(DisableStreamEvent(first), STATUS_SUCCESS);
    EXPECT_FALSE(first.IsEnabled());
    EXPECT_GE(OpenAndCloseCapture(), kRenegotiationPause);
    EXPECT_EQ(first.SignalCount(), 1u);
    EXPECT_EQ(second.SignalCount(), 2u);

    EXPECT_EQ(DisableStreamEvent(second), STATUS_SUCCESS);
    EXPECT_EQ(DisableStreamEvent(second), kStatusNotFound);
    EXPECT_LT(OpenAndCloseCapture(), kRenegotiationPause);
    EXPECT_EQ(second.SignalCount(), 2u);
}

// After a display-mode change the VBI port's client hears of it through
// its own set's event.
TEST_F(FormatChangeEvents, ADisplayModeChangeSignalsTheVbiPortsEvent)
{
    Stream& vbiPort = Open(3);
    HandOverDirectDraw(vbiPort);
    const StreamEvent event =
        EnableStreamEvent(vbiPort, KSEVENTSETID_VPVBINotify, KSEVENT_VPVBINOTIFY_FORMATCHANGE);
    ASSERT_EQ(event.EnableStatus(), STATUS_SUCCESS);

    vexsim::ddraw::FireDisplayModeChange();
    EXPECT_TRUE(event.WaitForSignals(1));
    EXPECT_EQ(event.SignalCount(), 1u);
}

TEST_F(FormatChangeEvents, ClosingTheStreamDisablesItsEvents)
{
    Stream& videoPort = Open(1);
    const StreamEvent event =
        EnableStreamEvent(videoPort, KSEVENTSETID_VPNotify, KSEVENT_VPNOTIFY_FORMATCHANGE);
    ASSERT_TRUE(event.IsEnabled());
    adapter->CloseStream(&videoPort);
    EXPECT_FALSE(event.IsEnabled());
    EXPECT_EQ(DisableStreamEvent(event), kStatusNotFound);

    // A stream opened again starts without enabled events.
    Open(1);
    EXPECT_LT(OpenAndCloseCapture(), kRenegotiationPause);
    EXPECT_EQ(event.SignalCount(), 0u);
}

}  // namespace
}  // namespace streamprops

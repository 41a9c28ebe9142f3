// The rendered picture through the driver: frames reach a capture only
// while the video-port stream runs, since its RUN enables the decoder's
// output, they show the input the driver routes, and a frame-high capture
// holds both fields.
#include <algorithm>

#include "sim/board/renderer.h"
#include "sim/host/properties.h"
#include "streams/stream_extension.h"
#include "tests/capture/capture_fixture.h"

namespace capturetest {
namespace {

using namespace vexsim;

using DriverRender = CaptureTest;

TEST_F(DriverRender, FramesArriveOnlyOnceTheVideoPortStreamRuns)
{
    board::RendererConfig config;
    config.wiring.inputs[0] = board::Connector::Composite;
    config.wiring.inputs[1] = board::Connector::Composite;
    const auto renderer = board::InstallRenderer(BoardOf(), port_, config);

    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    Stream& capture = Open(STREAM_CAPTURE);
    Run(capture);
    Request read = Read(capture, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    const DWORD firstField = ddraw::NextFieldNumber(port_);
    Fields(6);
    EXPECT_FALSE(read.IsCompleted()) << "the decoder's output is off";
    EXPECT_EQ(ddraw::NextFieldNumber(port_), firstField);

    Run(videoPort);
    Fields(2);
    ASSERT_TRUE(read.Wait(kEventually));
    ASSERT_EQ(read.StreamHeader()->DataUsed, kFrameBytes);
    const std::vector<uint8_t> data = read.Data();
    const auto luma = [&](unsigned x, unsigned line) { return data[(line * 320 + x) * 2]; };

    // The driver starts the decoder on input 1 (multiplexer code 3): the
    // ramp.
    ASSERT_EQ(BoardOf().Chip().Register(0x01) >> 5 & 3, 3);
    EXPECT_LT(luma(0, 40), 24);
    EXPECT_GT(luma(319, 40), 225);
    for (unsigned x = 1; x < 320; ++x)
        ASSERT_GE(luma(x, 40), luma(x - 1, 40)) << "x " << x;
    EXPECT_NE(BoardOf().Chip().Register(0x00) & board::kStatusVideoPresent, 0);

    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    ASSERT_EQ(SetState(videoPort, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(capture).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(videoPort).status, STATUS_SUCCESS);
    board::UninstallRenderer(port_);
}

struct FrameCase {
    const char* name;
    LONG width;
    LONG height;
    bool woven;
};

class DriverFrame : public CaptureTest, public ::testing::WithParamInterface<FrameCase> {
protected:
    // The capture set-up on the installer INF's board, both inputs wired,
    // so that the crossbar can route the colour bars.
    void SetUp() override
    {
        vextest::DriverTest::SetUp();
        ddraw::Reset();
        adapter_ = &Start();
        ASSERT_EQ(adapter_->Startup().initialize.status, STATUS_SUCCESS);
        directDraw_ = ddraw::CreateDirectDraw();
        port_ = ddraw::CreateVideoPort(directDraw_);
        surface_ = ddraw::CreateSurface(directDraw_);
    }

    // The format the data intersection makes for a capture of that size.
    std::vector<uint8_t> SizedFormat(LONG width, LONG height)
    {
        std::vector<uint8_t> range = CatalogueRange(STREAM_CAPTURE);
        KS_DATARANGE_VIDEO video = RecordOf<KS_DATARANGE_VIDEO>(range);
        video.VideoInfoHeader.bmiHeader.biWidth = width;
        video.VideoInfoHeader.bmiHeader.biHeight = height;
        std::memcpy(range.data(), &video, sizeof video);
        return Intersect(STREAM_CAPTURE, range);
    }

    // Routes crossbar input 0, the colour bars, as a client does.
    void RouteBars()
    {
        auto route = KSPROPERTY_CROSSBAR_ROUTE_S{};
        route.Property.Set = PROPSETID_VIDCAP_CROSSBAR;
        route.Property.Id = KSPROPERTY_CROSSBAR_ROUTE;
        route.Property.Flags = KSPROPERTY_TYPE_SET;
        const std::vector<uint8_t> bytes = BytesOf(route);
        const host::PropertyReply reply = host::SendDeviceProperty(*adapter_, bytes, bytes);
        ASSERT_EQ(reply.result.status, STATUS_SUCCESS);
        ASSERT_EQ(RecordOf<KSPROPERTY_CROSSBAR_ROUTE_S>(reply.data).CanRoute, 1u);
    }
};

// The first column of a line that is white (the moving box), or -1.
int BoxLeftOn(const std::vector<uint8_t>& frame, LONG width, LONG line)
{
    for (LONG x = 0; x < width; ++x)
        if (frame[(size_t(line) * width + x) * 2] == 235)
            return int(x);
    return -1;
}

// A capture taller than a field takes both fields of the port's
// interleaved surface: the bars reach its last bar line. A frame's
// buffer fills at every second field, the even ones (polarity 0, even
// lines), so its odd lines come from the field before, the first field of
// the same frame: the box on them lags one field behind and the counter
// shows the same number. A field-high capture takes one field.
TEST_P(DriverFrame, TallCapturesWeaveTheTwoFields)
{
    const FrameCase& c = GetParam();
    const auto renderer = board::InstallRenderer(BoardOf(), port_);

    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    Run(videoPort);
    Stream& capture = Open(STREAM_CAPTURE, SizedFormat(c.width, c.height));
    Run(capture);
    RouteBars();
    const ULONG bytes = ULONG(c.width * c.height * 2);
    Request first = Read(capture, bytes);
    Request second = Read(capture, bytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 2));
    Fields(4);
    ASSERT_TRUE(first.Wait(kEventually));
    ASSERT_TRUE(second.Wait(kEventually));
    ASSERT_EQ(second.StreamHeader()->DataUsed, bytes);
    const std::vector<uint8_t> frame = second.Data();

    // The bars cover the top 384 frame lines, 192 of each field; bar 2
    // (cyan, luma 131) is clear of the box.
    const LONG barLines = c.woven ? 384 : 192;
    const LONG cyanAt = 5 * c.width / 16;
    for (LONG line = 0; line < barLines; ++line)
        ASSERT_EQ(frame[(size_t(line) * c.width + cyanAt) * 2], 131) << "line " << line;

    // The box spans frame lines 160 to 223, field lines 80 to 111.
    const LONG boxLine = c.woven ? 170 : 85;
    const int evenLeft = BoxLeftOn(frame, c.width, boxLine);
    const int oddLeft = BoxLeftOn(frame, c.width, boxLine + 1);
    ASSERT_GE(evenLeft, 0);
    ASSERT_GE(oddLeft, 0);
    if (c.woven) {
        EXPECT_LT(oddLeft, evenLeft) << "odd lines show the field before";
        const size_t lineBytes = size_t(c.width) * 2;
        const auto counter = frame.begin() + 420 * lineBytes;
        EXPECT_TRUE(std::equal(counter, counter + lineBytes, counter + lineBytes))
            << "both fields carry the frame's number";
    } else {
        EXPECT_EQ(oddLeft, evenLeft) << "one field, one frame";
    }

    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    ASSERT_EQ(SetState(videoPort, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(capture).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(videoPort).status, STATUS_SUCCESS);
    board::UninstallRenderer(port_);
}

INSTANTIATE_TEST_SUITE_P(Render, DriverFrame,
                         ::testing::Values(FrameCase{"Frame640x480", 640, 480, true},
                                           FrameCase{"Field320x240", 320, 240, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace capturetest

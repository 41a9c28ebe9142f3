// The rendered picture through the driver: frames reach a capture only
// while the video-port stream runs, since its RUN enables the decoder's
// output, and they show the input the driver routes.
#include "sim/board/renderer.h"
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

}  // namespace
}  // namespace capturetest

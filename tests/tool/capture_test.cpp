// Captures through the tool: the frames show the routed input's pattern and
// follow the picture controls, the frame log counts the drops the port
// made, and a decoder we did not write reads the Y4M file.
#include <cstdio>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using Capture = ToolTest;

TEST_F(Capture, FramesShowTheRoutedInput)
{
    ASSERT_EQ(Vexsim("capture --fast --frames 2 --input 0 --out " + Path("bars.y4m")).exitCode,
              0);
    ASSERT_EQ(Vexsim("capture --fast --frames 2 --input 1 --out " + Path("ramp.y4m")).exitCode,
              0);
    const Y4mFile bars = ReadY4m(Path("bars.y4m"));
    const Y4mFile ramp = ReadY4m(Path("ramp.y4m"));
    ASSERT_EQ(bars.frames.size(), 2u);
    ASSERT_EQ(ramp.frames.size(), 2u);
    EXPECT_EQ(bars.header, "YUV4MPEG2 W320 H240 F30000:1001 Ip A1:1 C422");

    // Bars: brightest at the left, falling bar by bar, with colour.
    EXPECT_GT(bars.Y(0, 0, 40), 170);
    EXPECT_LT(bars.Y(0, 319, 40), 24);
    for (int x = 1; x < 320; x++)
        ASSERT_LE(bars.Y(0, x, 40), bars.Y(0, x - 1, 40)) << "x " << x;
    EXPECT_FALSE(bars.NoChroma(0));
    // Ramp: black to white, rising, the same grey on every line.
    EXPECT_TRUE(ramp.NoChroma(0));
    for (int line = 0; line < 240; line++) {
        SCOPED_TRACE(line);
        EXPECT_LT(ramp.Y(0, 0, line), 24);
        EXPECT_GT(ramp.Y(0, 319, line), 215);
        for (int x = 1; x < 320; x++)
            ASSERT_GE(ramp.Y(0, x, line), ramp.Y(0, x - 1, line)) << "x " << x;
        for (int x = 0; x < 320; x++)
            ASSERT_EQ(ramp.Y(0, x, line), ramp.Y(0, x, 0)) << "x " << x;
    }
}

// Until the client routes an input the driver's own default holds: input 1.
TEST_F(Capture, TheDefaultRouteIsTheRamp)
{
    ASSERT_EQ(Vexsim("capture --fast --frames 1 --out " + Path("default.y4m")).exitCode, 0);
    ASSERT_EQ(Vexsim("capture --fast --frames 1 --input 1 --out " + Path("ramp.y4m")).exitCode,
              0);
    EXPECT_EQ(ReadFile(Path("default.y4m")), ReadFile(Path("ramp.y4m")));
}

// The client tells the driver where on its surface the port writes; the
// driver asks DirectDraw for those lines, so the picture is the same
// wherever the surface starts.
TEST_F(Capture, TheSurfaceOriginReachesTheDriver)
{
    ASSERT_EQ(Vexsim("capture --fast --frames 1 --input 0 --out " + Path("top.y4m")).exitCode, 0);
    for (const char* origin : {"10", "100"}) {
        SCOPED_TRACE(origin);
        const std::string path = Path(std::string("at") + origin + ".y4m");
        ASSERT_EQ(Vexsim(std::string("capture --fast --frames 1 --input 0 --surface-origin ") +
                         origin + " --out " + path)
                      .exitCode,
                  0);
        const Y4mFile moved = ReadY4m(path);
        ASSERT_EQ(moved.frames.size(), 1u);
        EXPECT_GT(moved.Y(0, 0, 0), 170) << "the first line is the first bar, not black";
        EXPECT_EQ(ReadFile(path), ReadFile(Path("top.y4m")));
    }
}

// A frame-high capture holds both fields: the bars run on below the first
// field's 240 lines down to the counter strip, which shows digits.
TEST_F(Capture, AFrameHighCaptureHasPictureInItsBottomHalf)
{
    ASSERT_EQ(Vexsim("capture --fast --frames 2 --input 0 --size 640x480 --out " +
                     Path("tall.y4m"))
                  .exitCode,
              0);
    const Y4mFile tall = ReadY4m(Path("tall.y4m"));
    ASSERT_EQ(tall.frames.size(), 2u);
    ASSERT_EQ(tall.height, 480);
    EXPECT_GT(tall.Y(1, 0, 40), 170) << "the first bar";
    for (int line = 240; line < 384; line++)
        for (int x = 0; x < 640; x++)
            ASSERT_EQ(tall.Y(1, x, line), tall.Y(1, x, 40)) << "line " << line << " x " << x;
    int lit = 0;
    for (int line = 384; line < 480; line++)
        for (int x = 0; x < 640; x++)
            lit += tall.Y(1, x, line) > 200;
    EXPECT_GT(lit, 0) << "the frame counter";
}

// The first white column of a line (the moving box), or -1.
int BoxLeft(const Y4mFile& file, size_t frame, int line)
{
    for (int x = 0; x < file.width; x++)
        if (file.Y(frame, x, line) > 230)
            return x;
    return -1;
}

bool SameLine(const Y4mFile& a, size_t frameA, int lineA, const Y4mFile& b, size_t frameB,
              int lineB)
{
    for (int x = 0; x < a.width; x++)
        if (a.Y(frameA, x, lineA) != b.Y(frameB, x, lineB))
            return false;
    return true;
}

// A woven frame is the two fields of one source frame: its even and odd
// lines carry the same counter, the box on the odd lines (the earlier
// field) one field's move behind; and no field is in two frames.
TEST_F(Capture, AWovenFrameIsTwoFieldsOfOneSourceFrame)
{
    ASSERT_EQ(Vexsim("capture --fast --frames 4 --input 0 --size 640x480 --out " +
                     Path("tall.y4m"))
                  .exitCode,
              0);
    const Y4mFile tall = ReadY4m(Path("tall.y4m"));
    ASSERT_EQ(tall.frames.size(), 4u);
    constexpr int kCounterLine = 420;  // the digits' third dot row
    constexpr int kBoxLine = 180;
    for (size_t frame = 0; frame < tall.frames.size(); frame++) {
        SCOPED_TRACE(frame);
        EXPECT_TRUE(SameLine(tall, frame, kCounterLine, tall, frame, kCounterLine + 1));
        const int even = BoxLeft(tall, frame, kBoxLine);
        const int odd = BoxLeft(tall, frame, kBoxLine + 1);
        EXPECT_LT(odd, even);
        EXPECT_GE(odd, even - 4) << "one field apart: 4 source samples, 3.6 pixels";
        if (frame == 0)
            continue;
        EXPECT_FALSE(SameLine(tall, frame, kCounterLine, tall, frame - 1, kCounterLine))
            << "a frame's number is not the last one's";
        EXPECT_GT(odd, BoxLeft(tall, frame - 1, kBoxLine))
            << "the odd lines are not the last frame's even field";
    }
}

TEST_F(Capture, LumaRisesWithBrightnessAndChromaVanishesWithoutSaturation)
{
    double previous = -1;
    for (int brightness : {50, 128, 200}) {
        const std::string path = Path("b" + std::to_string(brightness) + ".y4m");
        ASSERT_EQ(Vexsim("capture --fast --frames 1 --input 1 --brightness " +
                         std::to_string(brightness) + " --out " + path)
                      .exitCode,
                  0);
        const Y4mFile file = ReadY4m(path);
        ASSERT_EQ(file.frames.size(), 1u);
        EXPECT_GT(file.MeanLuma(0), previous + 20) << "brightness " << brightness;
        previous = file.MeanLuma(0);
    }
    ASSERT_EQ(Vexsim("capture --fast --frames 1 --input 0 --saturation 0 --out " +
                     Path("grey.y4m"))
                  .exitCode,
              0);
    const Y4mFile grey = ReadY4m(Path("grey.y4m"));
    ASSERT_EQ(grey.frames.size(), 1u);
    EXPECT_TRUE(grey.NoChroma(0));
    EXPECT_GT(grey.Y(0, 0, 40), 170) << "the bars are still there";
}

// Four skipped fields are two lost frames: the picture numbers jump by
// three there, the drop count says two from then on, and that frame is
// marked discontinuous.
TEST_F(Capture, TheFrameLogCountsTheDropsThePortMade)
{
    const ToolRun run = Vexsim("--json capture --fast --frames 6 --skip-fields-at 3 --log " +
                           Path("frames.jsonl"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<nlohmann::json> frames = JsonLines(ReadFile(Path("frames.jsonl")));
    std::vector<nlohmann::json> printed = JsonLines(run.out);
    ASSERT_EQ(frames.size(), 6u);
    ASSERT_EQ(printed.size(), 7u) << "the log's lines, then the summary";
    const nlohmann::json summary = printed.back();
    printed.pop_back();
    EXPECT_EQ(printed, frames);
    EXPECT_EQ(summary["frames"], 6);
    EXPECT_EQ(summary["asked"], 6);
    EXPECT_EQ(summary["dropped"], 2);
    EXPECT_EQ(summary["rate"], "30000/1001");
    EXPECT_EQ(summary["duration"], frames[5]["time"].get<long long>() +
                                       frames[5]["duration"].get<long long>() -
                                       frames[0]["time"].get<long long>());
    constexpr unsigned kDiscontinuity = 0x4;
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        const long long picture = frames[i]["picture"];
        EXPECT_EQ(picture, i < 3 ? i + 1 : i + 3);
        EXPECT_EQ(frames[i]["drops"], i < 3 ? 0 : 2);
        EXPECT_EQ((frames[i]["options"].get<unsigned>() & kDiscontinuity) != 0, i == 3);
        EXPECT_EQ(frames[i]["option_names"], i == 3
                                                 ? "key-frame|discontinuity|time-valid|duration-valid"
                                                 : "key-frame|time-valid|duration-valid");
        EXPECT_EQ(frames[i]["bytes"], 320 * 240 * 2);
        EXPECT_EQ(frames[i]["duration"], 333666);
        if (i > 0) {
            EXPECT_GT(frames[i]["time"].get<long long>(), frames[i - 1]["time"].get<long long>());
        }
    }
}

TEST_F(Capture, FfmpegReadsTheY4mBack)
{
    ASSERT_EQ(Vexsim("capture --fast --frames 3 --input 1 --size 176x96 --out " +
                     Path("small.y4m"))
                  .exitCode,
              0);
    const std::string grey = Path("grey.raw");
    const std::string command = "ffmpeg -v error -nostdin -i " + Path("small.y4m") +
                                " -f rawvideo -pix_fmt gray -y " + grey;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string luma = ReadFile(grey);
    ASSERT_EQ(luma.size(), 3u * 176 * 96);
    const auto at = [&](int x, int line) { return static_cast<uint8_t>(luma[line * 176 + x]); };
    EXPECT_LT(at(0, 20), 24);
    EXPECT_GT(at(175, 20), 215);

    const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries "
                              "stream=width,height,r_frame_rate -of csv=p=0 " +
                              Path("small.y4m") + " > " + Path("probe.txt");
    ASSERT_EQ(std::system(probe.c_str()), 0);
    EXPECT_EQ(ReadFile(Path("probe.txt")), "176,96,30000/1001\n");
}

}  // namespace
}  // namespace tooltest

// DirectDraw faults through the tool, as a client sees them: a refused open
// stops the capture with a line naming what was refused; refused buffers
// lose frames, which the log counts as drops; a display-mode change gives
// the buffers DirectDraw held back empty, and the capture goes on once the
// client has handed over a new surface.
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using DirectDrawFaults = ToolTest;

constexpr unsigned kDiscontinuity = 0x4;
constexpr int kFrameBytes = 320 * 240 * 2;

// The frame lines of a --json capture: all but the summary at the end.
std::vector<nlohmann::json> FrameLines(const std::string& out)
{
    std::vector<nlohmann::json> lines = JsonLines(out);
    if (!lines.empty() && lines.back().contains("frames"))
        lines.pop_back();
    return lines;
}

TEST_F(DirectDrawFaults, ARefusedOpenStopsTheCaptureWithItsCause)
{
    const struct {
        const char* refusal;
        const char* error;
    } cases[] = {
        {"open-directdraw",
         "vexsim: the video-port stream refused the DirectDraw handle "
         "(KSPROPERTY_VPCONFIG_DDRAWHANDLE): STATUS_UNSUCCESSFUL\n"},
        {"open-videoport",
         "vexsim: the video-port stream refused the video-port ID "
         "(KSPROPERTY_VPCONFIG_VIDEOPORTID): STATUS_UNSUCCESSFUL\n"},
        {"open-capture",
         "vexsim: the capture stream refused PAUSE: STATUS_UNSUCCESSFUL: DirectDraw refused the "
         "capture device for surface lines 0 to 239 (0x88760028)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        const ToolRun run = Vexsim(std::string("--dd-refuse ") + c.refusal +
                                   " capture --fast --frames 2 --out " + Path("x.y4m"));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.error);
        EXPECT_TRUE(run.out.empty());
        EXPECT_FALSE(Exists(Path("x.y4m")));
    }
}

// While DirectDraw refuses the buffers no frame is captured: the driver
// keeps the reads and tries again later on its own. The first frame after
// says how many were lost, and the rest follow on, one each frame period;
// the tool says how many frames it got of those asked for, and why.
TEST_F(DirectDrawFaults, RefusedBuffersAreCountedAsDrops)
{
    const ToolRun run =
        Vexsim("--json --dd-refuse buffers:2 capture --fast --frames 40 --buffers 2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<nlohmann::json> frames = FrameLines(run.out);
    ASSERT_FALSE(frames.empty());
    const long long first = frames[0]["picture"];
    EXPECT_GT(first, 1);
    EXPECT_EQ(frames.size(), 40u - (first - 1)) << "one frame each period from then on";
    EXPECT_NE(frames[0]["options"].get<unsigned>() & kDiscontinuity, 0u);
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i]["bytes"], kFrameBytes);
        EXPECT_EQ(frames[i]["picture"], first + static_cast<long long>(i));
        EXPECT_EQ(frames[i]["drops"], first - 1);
    }

    // In JSON mode the note is a JSON object too.
    EXPECT_EQ(nlohmann::json::parse(run.err),
              nlohmann::json({{"level", "note"},
                              {"message", std::to_string(frames.size()) +
                                              " of 40 frames: DirectDraw refused 2 buffers, the "
                                              "driver counted " +
                                              std::to_string(first - 1) + " dropped"}}));

    // Refused for longer than the capture lasts: no frame, and no picture.
    const ToolRun none = Vexsim("--dd-refuse buffers:3 capture --fast --frames 3 --buffers 1 "
                                "--png " + Path("none.png"));
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err,
              "vexsim: no frame arrived: 0 of 3 frames: DirectDraw refused 1 buffer\n");
    EXPECT_FALSE(Exists(Path("none.png")));
}

TEST_F(DirectDrawFaults, ADisplayModeChangeReturnsTheHeldBuffersEmpty)
{
    const ToolRun run = Vexsim("--json capture --fast --frames 6 --buffers 4 --mode-change-at 3 "
                               "--log " + Path("frames.jsonl") + " --out " + Path("x.y4m"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<nlohmann::json> reads = FrameLines(run.out);
    ASSERT_EQ(reads.size(), 10u) << run.out;
    for (size_t i = 0; i < reads.size(); i++) {
        SCOPED_TRACE(i);
        const bool flushed = i >= 3 && i < 7;
        EXPECT_EQ(reads[i]["bytes"], flushed ? 0 : kFrameBytes);
        if (!flushed) {
            EXPECT_EQ(reads[i]["picture"], i < 3 ? i + 1 : i - 3);
            EXPECT_EQ(reads[i]["drops"], 0);
        }
    }
    EXPECT_EQ(ReadY4m(Path("x.y4m")).frames.size(), 6u) << "the empty reads are no pictures";

    const ToolRun plain = Vexsim("capture --fast --frames 6 --mode-change-at 3");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, "6 frames of 320x240 at 29.97 frames a second, 0 dropped, 4 returned empty\n");
}

// Under --fast the driver's retries of refused buffers fall at the same
// field in every run: the same frames, drops and log each time.
TEST_F(DirectDrawFaults, FastRunsOfAFaultRepeatExactly)
{
    const std::string command = "--json --dd-refuse buffers:2 capture --fast --frames 8 "
                                "--buffers 2 --log " + Path("frames.jsonl");
    const ToolRun first = Vexsim(command);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string log = ReadFile(Path("frames.jsonl"));
    ASSERT_FALSE(FrameLines(first.out).empty());
    for (int run = 0; run < 5; run++) {
        SCOPED_TRACE(run);
        const ToolRun again = Vexsim(command);
        EXPECT_EQ(again.exitCode, first.exitCode);
        EXPECT_EQ(again.out, first.out);
        EXPECT_EQ(again.err, first.err);
        EXPECT_EQ(ReadFile(Path("frames.jsonl")), log);
    }
}

TEST_F(DirectDrawFaults, BadFaultSwitchesAreUsageErrors)
{
    for (const char* arguments :
         {"--dd-refuse buffers:0 capture", "--dd-refuse buffers:x capture",
          "--dd-refuse open-everything capture", "capture --mode-change-at -1"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Vexsim(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.rfind("vexsim: ", 0), 0u) << run.err;
    }
}

}  // namespace
}  // namespace tooltest

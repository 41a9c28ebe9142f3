// Scripts through the tool: actions run in order on one board, each with
// its result line; bad lines are refused with their line number before
// anything runs.
#include <fstream>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using Script = ToolTest;

// A capture meets a display-mode change: the read after it stays waiting,
// the capture stream cannot start again until the client hands over a new
// surface, and then the waiting read and the next one come back. The two
// actions that failed are named at the end, after every action ran.
TEST_F(Script, ADisplayModeChangeStopsTheFramesUntilANewSurface)
{
    std::ofstream(Path("change.txt")) << "# capture, then the display mode changes\n"
                                         "load\n"
                                         "open 1\n"
                                         "open 0 176x96\n"
                                         "state 1 run\n"
                                         "state 0 pause\n"
                                         "state 0 run\n"
                                         "read 0 2\n"
                                         "mode-change\n"
                                         "read 0 1\n"
                                         "state 0 pause\n"
                                         "state 0 run   # the surface is lost\n"
                                         "surface 1\n"
                                         "state 0 run\n"
                                         "read 0 1\n"
                                         "set procamp.brightness 90\n"
                                         "get procamp.brightness\n"
                                         "power D3\n"
                                         "power D0\n"
                                         "close 0\n";
    const ToolRun run = Vexsim("script " + Path("change.txt"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "2 load: loaded\n"
              "3 open 1: opened\n"
              "4 open 0 176x96: opened\n"
              "5 state 1 run: STATUS_SUCCESS\n"
              "6 state 0 pause: STATUS_SUCCESS\n"
              "7 state 0 run: STATUS_SUCCESS\n"
              "8 read 0 2: picture 1 drops 0 bytes 33792\n"
              "8 read 0 2: picture 2 drops 0 bytes 33792\n"
              "9 mode-change: announced\n"
              "10 read 0 1: 1 read(s) still waiting after 13 frame periods\n"
              "11 state 0 pause: STATUS_SUCCESS\n"
              "12 state 0 run: STATUS_UNSUCCESSFUL\n"
              "13 surface 1: handed over\n"
              "14 state 0 run: STATUS_SUCCESS\n"
              "15 read 0 1: picture 3 drops 0 bytes 33792\n"
              "15 read 0 1: picture 4 drops 0 bytes 33792\n"
              "16 set procamp.brightness 90: STATUS_SUCCESS\n"
              "17 get procamp.brightness: STATUS_SUCCESS value=90 flags=manual\n"
              "18 power D3: STATUS_SUCCESS\n"
              "19 power D0: STATUS_SUCCESS\n"
              "20 close 0: STATUS_SUCCESS\n");
    EXPECT_EQ(run.err, "vexsim: 2 of 19 actions failed (lines 10, 12)\n");
}

TEST_F(Script, BadLinesAreNamedByNumberAndNothingRuns)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"open 1\n", "change.txt:1: the script begins with load"},
        {"load\n\nopen 7\n", "change.txt:3: open STREAM [WxH], STREAM 0 to 4"},
        {"load\nopen 1 320x240\n", "change.txt:2: a size WxH goes with stream 0 only"},
        {"load\nread 1 2\n", "change.txt:2: read STREAM K, STREAM 0 or 2, K 1 to 1000"},
        {"load\nstate 0 running\n", "change.txt:2: state STREAM stop|acquire|pause|run"},
        {"load\npower D4\n", "change.txt:2: power D0|D1|D2|D3"},
        {"load\nset crossbar.caps 1\n",
         "change.txt:2: set NAME VALUE, a settable property and its value"},
        {"load\nset procamp.hue 4294967296\n",
         "change.txt:2: procamp.hue=4294967296: not a 32-bit signed number (-2147483648 to "
         "2147483647)"},
        {"load\nfly away\n", "change.txt:2: unknown action fly"},
        {"load\nload\n", "change.txt:2: load comes once, first"},
        {"# nothing\n", "change.txt: no action"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(Path("change.txt")) << c.text;
        const ToolRun run = Vexsim("script " + Path("change.txt"));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "vexsim: " + Path(c.error) + "\n");
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// A read on a stream that was never started comes back at once, empty.
TEST_F(Script, JsonGivesOneObjectPerResult)
{
    std::ofstream(Path("json.txt")) << "load\nopen 2\nread 2 1\nclose 2\n";
    const ToolRun run = Vexsim("--json script " + Path("json.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"action\":\"load\",\"line\":1,\"status\":\"loaded\"}\n"
              "{\"action\":\"open 2\",\"line\":2,\"status\":\"opened\"}\n"
              "{\"action\":\"read 2 1\",\"bytes\":0,\"drops\":0,\"line\":3,\"picture\":0}\n"
              "{\"action\":\"close 2\",\"line\":4,\"status\":\"STATUS_SUCCESS\"}\n");
}

}  // namespace
}  // namespace tooltest

// VBI through the tool: the captions of line 21 come out as the board's
// message, and the raw file holds every captured line.
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using Vbi = ToolTest;

TEST_F(Vbi, CaptionsDecodeToTheMessage)
{
    const ToolRun run = Vexsim("vbi --fast --cc --fields 120 --raw " + Path("vbi.raw") + " --png " +
                           Path("vbi.png"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // libzvbi shows the board's pop-on caption at its end-of-caption code,
    // frame 14 (two codes each to resume loading, erase and place the row,
    // eight pairs of text), 0.467 s; sent again it shows nothing new.
    EXPECT_EQ(run.out, "   0.467 CC1 VEX CAPTURE TEST\n");
    EXPECT_EQ(ReadFile(Path("vbi.raw")).size(), 120u * 19200);
    EXPECT_EQ(ReadFile(Path("vbi.png")).substr(1, 3), "PNG");
}

}  // namespace
}  // namespace tooltest

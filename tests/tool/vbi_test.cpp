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
    ASSERT_FALSE(run.out.empty());
    std::string expected;
    while (expected.size() < run.out.size())
        expected += "VEX CAPTURE TEST\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(ReadFile(Path("vbi.raw")).size(), 120u * 19200);
    EXPECT_EQ(ReadFile(Path("vbi.png")).substr(1, 3), "PNG");
}

}  // namespace
}  // namespace tooltest

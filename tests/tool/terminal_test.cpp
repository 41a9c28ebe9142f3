// The progress line: on a terminal the tool shows frames done and total,
// frames a second and drops on standard error; not with --quiet, and not
// when standard error is no terminal.
#include <cstdio>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using Terminal = ToolTest;

// Runs the tool with a pseudo-terminal as its standard output and error
// (util-linux's script); what the terminal showed.
std::string OnATerminal(const std::string& dir, const std::string& arguments)
{
    const std::string shown = dir + "/terminal.txt";
    const std::string command = "script -qec '" + std::string(VEXSIM_PATH) + " " + arguments +
                                "' /dev/null > " + shown + " 2>&1 </dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadFile(shown);
}

TEST_F(Terminal, TheProgressLineShowsOnATerminalOnly)
{
    const std::string arguments = "capture --fast --frames 3 --skip-fields-at 1";
    const std::string shown = OnATerminal(dir_, arguments);
    EXPECT_NE(shown.find("\rframe 1/3 "), std::string::npos) << shown;
    EXPECT_NE(shown.find("\rframe 3/3 "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" fps  2 dropped"), std::string::npos) << shown;
    EXPECT_NE(shown.find("3 frames of 320x240 at 29.97 frames a second, 2 dropped"), std::string::npos) << shown;

    const std::string quiet = OnATerminal(dir_, "--quiet " + arguments);
    EXPECT_EQ(quiet.find("frame 1/3"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("3 frames of 320x240 at 29.97 frames a second, 2 dropped"), std::string::npos) << quiet;

    const ToolRun piped = Vexsim(arguments);
    ASSERT_EQ(piped.exitCode, 0);
    EXPECT_TRUE(piped.err.empty()) << piped.err;
}

// VBI counts fields, at a rate of fields a second; in real time the rate
// cannot exceed the port's 59.94 fields a second.
TEST_F(Terminal, TheVbiProgressLineCountsFields)
{
    const std::string shown = OnATerminal(dir_, "vbi --fast --fields 30");
    EXPECT_NE(shown.find("\rfield 30/30 "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" fields/s  0 dropped"), std::string::npos) << shown;
    EXPECT_NE(shown.find("30 VBI fields"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("frame"), std::string::npos) << shown;

    const std::string paced = OnATerminal(dir_, "vbi --fields 30");
    const size_t last = paced.find("\rfield 30/30 ");
    ASSERT_NE(last, std::string::npos) << paced;
    double rate = 0;
    ASSERT_EQ(std::sscanf(paced.c_str() + last, "\rfield 30/30 %lf fields/s", &rate), 1) << paced;
    EXPECT_GT(rate, 0);
    EXPECT_LE(rate, 59.95);
}

}  // namespace
}  // namespace tooltest

// Where the tool's outputs go: a regular file is replaced whole, anything
// else (a pipe, standard output, the target of a link) is written straight
// and never replaced; every output is checked before the driver is
// touched, and two outputs of one file are refused.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using OutputPaths = ToolTest;

constexpr size_t kHeaderBytes = sizeof("YUV4MPEG2 W320 H240 F30000:1001 Ip A1:1 C422\n") - 1;
constexpr size_t kFrameBytes = 6 + 320 * 240 * 2;

bool IsFifo(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool IsLink(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

TEST_F(OutputPaths, APipeIsWrittenStraightAndStaysAPipe)
{
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
    // A reader copies what comes through the pipe (and gives up if
    // nothing ever opens it for writing).
    const std::string reader = "timeout 60 cat " + Path("pipe") + " > " + Path("copy.y4m") + " & (" +
                               VexsimCommand("capture --fast --frames 3 --out " + Path("pipe")) +
                               ") >/dev/null; wait";
    ASSERT_EQ(std::system(reader.c_str()), 0);
    EXPECT_TRUE(IsFifo(Path("pipe")));
    EXPECT_EQ(ReadFile(Path("copy.y4m")).size(), kHeaderBytes + 3 * kFrameBytes);
    EXPECT_EQ(Probe(Path("copy.y4m")), "320,240,30000/1001,3");
}

// A link stays a link; its target gets the file, whole, or is made.
TEST_F(OutputPaths, ALinkIsFollowedToItsTarget)
{
    std::ofstream(Path("old.y4m")) << "an older file";
    ASSERT_EQ(chmod(Path("old.y4m").c_str(), 0640), 0);
    ASSERT_EQ(symlink("old.y4m", Path("to-old").c_str()), 0);
    ASSERT_EQ(symlink("new.y4m", Path("to-new").c_str()), 0);
    for (const char* link : {"to-old", "to-new"}) {
        SCOPED_TRACE(link);
        ASSERT_EQ(Vexsim("capture --fast --frames 2 --out " + Path(link)).exitCode, 0);
        EXPECT_TRUE(IsLink(Path(link)));
    }
    EXPECT_EQ(Probe(Path("old.y4m")), "320,240,30000/1001,2");
    EXPECT_EQ(Probe(Path("new.y4m")), "320,240,30000/1001,2");
    struct stat info;
    ASSERT_EQ(stat(Path("old.y4m").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "a file replaced keeps its permissions";
    // Nothing else is left in the folder: no temporary file.
    EXPECT_EQ(std::system(("test \"$(ls " + dir_ + " | wc -l)\" -eq 4").c_str()), 0);
}

// Standard output carries the Y4M and nothing else; the summary goes to
// standard error. A decoder reads it from a pipe.
TEST_F(OutputPaths, StandardOutputCarriesOnlyTheData)
{
    // Standard output by "-" or by a name of its file.
    for (const char* name : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        const ToolRun run = Vexsim(std::string("capture --fast --frames 4 --out ") + name);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.size(), kHeaderBytes + 4 * kFrameBytes);
        EXPECT_EQ(run.out.rfind("YUV4MPEG2 W320 H240", 0), 0u);
        EXPECT_EQ(run.err, "4 frames of 320x240 at 29.97 frames a second, 0 dropped\n");
    }

    const std::string probe =
        VexsimCommand("capture --fast --frames 5 --out -") +
        " 2>/dev/null | ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of "
        "csv=p=0 -i - > " +
        Path("probe.txt");
    ASSERT_EQ(std::system(probe.c_str()), 0);
    EXPECT_EQ(ReadFile(Path("probe.txt")), "5\n");

    const ToolRun raw = Vexsim("--json vbi --fast --fields 6 --raw -");
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_EQ(raw.out.size(), 6u * 19200);
    EXPECT_EQ(JsonLines(raw.err).back()["fields"], 6) << "the results went to standard error";
}

// Every output path is tried before the capture: a bad one fails at once
// (a real-time capture of 100000 frames would take an hour) and leaves no
// other output behind.
TEST_F(OutputPaths, BadPathsFailBeforeTheCapture)
{
    const struct {
        std::string arguments;
        std::string named;
    } cases[] = {
        {"--out " + Path("no/such/x.y4m"), Path("no/such/x.y4m")},
        {"--png " + Path("no/such/x.png") + " --png-every 1000 --out " + Path("ok.y4m"),
         Path("no/such/x.png")},
        {"--out " + Path("ok.y4m") + " --log " + dir_, dir_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Vexsim("capture --frames 100000 " + c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind("vexsim: cannot write " + c.named + ": ", 0), 0u) << run.err;
        EXPECT_FALSE(Exists(Path("ok.y4m")));
    }
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir_ + ")\"").c_str()), 0);
}

TEST_F(OutputPaths, TheSameFileTwiceOrNoNameIsAUsageError)
{
    ASSERT_EQ(symlink("a.y4m", Path("link").c_str()), 0);
    const struct {
        std::string arguments;
        std::string error;
    } cases[] = {
        {"--out " + Path("a.y4m") + " --log " + Path("a.y4m"),
         "--out and --log name the same file, " + Path("a.y4m")},
        {"--out " + Path("a.y4m") + " --png " + Path("link"),
         "--out and --png name the same file, " + Path("link")},
        {"--out " + Path("a.y4m") + " --log " + dir_ + "/./a.y4m",
         "--out and --log name the same file, " + dir_ + "/./a.y4m"},
        {"--out ''", "--out needs a file name (or - for standard output)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Vexsim("capture --fast --frames 1 " + c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "vexsim: " + c.error + "\n");
    }
    const ToolRun twice = Vexsim("capture --fast --frames 1 --out - --log -");
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_EQ(twice.err, "vexsim: --out and --log name the same file, -\n");
}

}  // namespace
}  // namespace tooltest

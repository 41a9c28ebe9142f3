// Long captures: frames are written as they arrive, so the tool's memory
// does not grow with the length, and Ctrl-C ends a capture with complete
// files of the frames so far.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using LongCapture = ToolTest;

constexpr size_t kHeaderBytes = sizeof("YUV4MPEG2 W320 H240 F30000:1001 Ip A1:1 C422\n") - 1;
constexpr size_t kFrameBytes = 6 + 320 * 240 * 2;

// The peak is the tool's own process (the resident set the kernel counted
// for it), every frame going through the Y4M conversion and the log.
TEST_F(LongCapture, MemoryStaysFlatOverTwoThousandFrames)
{
    ToolProcess tool = StartVexsim("capture --fast --frames 2000 --size 640x480 --input 0 "
                                   "--out /dev/null "
                                   "--log " + Path("frames.jsonl"),
                                   Path("out.txt"), Path("err.txt"));
    long peakKib = 0;
    ASSERT_EQ(tool.Wait(&peakKib), 0) << ReadFile(Path("err.txt"));
    EXPECT_EQ(ReadFile(Path("out.txt")), "2000 frames of 640x480 at 29.97 frames a second, 0 dropped\n");
    EXPECT_EQ(JsonLines(ReadFile(Path("frames.jsonl"))).size(), 2000u);
    EXPECT_LT(peakKib, 200 * 1024) << "peak resident memory in KiB";
}

// A real-time capture far longer than the test: interrupted once its first
// frames are in, it ends cleanly, the file holds whole frames, as many as
// the summary says, and the exit code says that a signal cut it short.
TEST_F(LongCapture, CtrlCLeavesCompleteFiles)
{
    const std::string y4m = Path("cap.y4m");
    ToolProcess tool = StartVexsim("--json capture --frames 100000 --out " + y4m + " --log " +
                                       Path("frames.jsonl"),
                                   Path("out.txt"), Path("err.txt"));
    // Each frame's line reaches standard output as it arrives.
    const auto lines = [&] {
        const std::string out = ReadFile(Path("out.txt"));
        return std::count(out.begin(), out.end(), '\n');
    };
    while (lines() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kill(tool.pid, SIGINT), 0);
    ASSERT_EQ(tool.Wait(), 130) << ReadFile(Path("err.txt"));

    const nlohmann::json summary = JsonLines(ReadFile(Path("out.txt"))).back();
    ASSERT_TRUE(summary.contains("frames")) << summary;
    const unsigned frames = summary["frames"];
    EXPECT_TRUE(summary["interrupted"].get<bool>());
    EXPECT_GE(frames, 2u);
    EXPECT_EQ(ReadFile(y4m).size(), kHeaderBytes + frames * kFrameBytes);
    EXPECT_EQ(Probe(y4m), "320,240,30000/1001," + std::to_string(frames));
    EXPECT_EQ(JsonLines(ReadFile(Path("frames.jsonl"))).size(), frames);
    EXPECT_NE(ReadFile(Path("err.txt")).find(" of 100000 frames: interrupted after "),
              std::string::npos);
    EXPECT_EQ(std::system(("test \"$(ls " + dir_ + " | wc -l)\" -eq 4").c_str()), 0)
        << "no temporary file is left";
}

}  // namespace
}  // namespace tooltest

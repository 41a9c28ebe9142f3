// Runs the vexsim tool as a user does and reads back what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs vexsim with `arguments` (shell words), and with the Windows
// binaries when the run names their folder (VEX_WINDOWS_BINARIES).
ToolRun Vexsim(const std::string& arguments);
// The same through a command that runs it (e.g. as another user).
ToolRun Vexsim(const std::string& runner, const std::string& arguments);

// The command line that runs vexsim so (the shell's `exec`, so that the
// process is the tool itself).
std::string VexsimCommand(const std::string& arguments);

// A tool process started in the background; its standard output and
// error go to the files named.
struct ToolProcess {
    int pid = -1;
    // Waits for it to end: the exit code (-1 when a signal ended it), and
    // the peak resident memory of the tool's process in KiB.
    int Wait(long* peakKib = nullptr);
};
ToolProcess StartVexsim(const std::string& arguments, const std::string& out,
                        const std::string& err);

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Each line of the text as a JSON value.
std::vector<nlohmann::json> JsonLines(const std::string& text);

// What ffprobe reads of the file's video stream, counting its frames:
// "WIDTH,HEIGHT,RATE,FRAMES" (empty when it cannot read it).
std::string Probe(const std::string& path);

// The frames of a 4:2:2 Y4M file, each its Y, then U, then V plane.
struct Y4mFile {
    std::string header;
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> frames;

    uint8_t Y(size_t frame, int x, int line) const { return frames[frame][line * width + x]; }
    double MeanLuma(size_t frame) const;
    // Whether every chroma sample of the frame is 128.
    bool NoChroma(size_t frame) const;
};
Y4mFile ReadY4m(const std::string& path);

// A directory of its own for each test, removed after it.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

}  // namespace tooltest

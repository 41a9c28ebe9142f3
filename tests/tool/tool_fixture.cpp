/*
 * Builds shell command lines around the vexsim binary, runs them, and turns what they wrote into
 * strings, JSON values or video frames for tests to check. Output travels through files, not
 * pipes: the shell redirects the tool's streams, and the files are read back afterwards. A run
 * either blocks until the tool ends or is started in the background, where the caller has to wait
 * on the returned process before its exit code is known.
 */
#include "tests/tool/tool_fixture.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/module_under_test.h"

namespace tooltest {

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    std::vector<nlohmann::json> parsed;
    // A final newline adds no value, but a blank or malformed line makes parse throw.
    while (std::getline(lines, line))
        parsed.push_back(nlohmann::json::parse(line));
    return parsed;
}

std::string Probe(const std::string& path)
{
    // mkstemp writes the name into this array; only the name is needed, so the descriptor is
    // closed at once.
    char probed[] = "/tmp/vexsim-probe-XXXXXX";
    close(mkstemp(probed));
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 "
                                "-show_entries stream=width,height,r_frame_rate,nb_read_frames "
                                "-of csv=p=0 " +
                                path + " >" + probed + " 2>/dev/null";
    const bool read = std::system(command.c_str()) == 0;
    std::string out = read ? ReadFile(probed) : std::string();
    unlink(probed);
    while (!out.empty() && (out.back() == '\n' || out.back() == ','))
        out.pop_back();
    return out;
}

// The Windows binaries, when the run names their folder: the driver as a
// global option and the VMI library as the first option of the vmi
// command, unless the test names its own.
std::string WithModulesUnderTest(const std::string& arguments)
{
    // The padding lets a first or last word match a search such as " vmi ", and separates the
    // arguments from the program path put before them.
    std::string line = " " + arguments + " ";
    const std::string library = vextest::WindowsBinary("vexmove.dll");
    const size_t vmi = line.find(" vmi ");
    // Offset 4 is the space after the word: " vmi frob " becomes " vmi --library L frob ".
    if (!library.empty() && vmi != std::string::npos &&
        line.find(" --library ") == std::string::npos)
        line.insert(vmi + 4, " --library " + library);
    // Inserted last, since text put at the front would shift the vmi offset found above.
    const std::string driver = vextest::WindowsBinary("vexcap.sys");
    if (!driver.empty() && line.find(" --driver ") == std::string::npos)
        line.insert(0, " --driver " + driver);
    return line;
}

std::string VexsimCommand(const std::string& arguments)
{
    return "exec " + std::string(VEXSIM_PATH) + WithModulesUnderTest(arguments);
}

ToolProcess StartVexsim(const std::string& arguments, const std::string& out,
                        const std::string& err)
{
    const std::string command = VexsimCommand(arguments) + " >" + out + " 2>" + err +
                                " </dev/null";
    ToolProcess process;
    process.pid = fork();
    if (process.pid == 0) {
        // The command starts with exec, so the tool takes over this pid and signals sent to it
        // reach the tool, not a shell.
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // _exit keeps a failed child from running the test program's exit handlers.
        _exit(127);
    }
    return process;
}

int ToolProcess::Wait(long* peakKib)
{
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child.
    if (wait4(pid, &status, 0, &usage) != pid)
        return -1;
    if (peakKib != nullptr)
        *peakKib = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ToolRun Vexsim(const std::string& arguments)
{
    return Vexsim("", arguments);
}

ToolRun Vexsim(const std::string& runner, const std::string& arguments)
{
    char outPath[] = "/tmp/vexsim-out-XXXXXX";
    char errPath[] = "/tmp/vexsim-err-XXXXXX";
    close(mkstemp(outPath));
    close(mkstemp(errPath));
    // The shell opens the redirections before the runner starts, so a runner that changes user
    // needs no rights to these files.
    const std::string command = runner + " " + VEXSIM_PATH + WithModulesUnderTest(arguments) +
                                " >" + outPath + " 2>" + errPath + " </dev/null";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    unlink(outPath);
    unlink(errPath);
    return run;
}

double Y4mFile::MeanLuma(size_t frame) const
{
    double sum = 0;
    for (int at = 0; at < width * height; at++)
        sum += frames[frame][at];
    return sum / (width * height);
}

bool Y4mFile::NoChroma(size_t frame) const
{
    // U and V follow the luma plane, so one pass covers both.
    for (size_t at = static_cast<size_t>(width) * height; at < frames[frame].size(); at++)
        if (frames[frame][at] != 128)
            return false;
    return true;
}

Y4mFile ReadY4m(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    Y4mFile file;
    const size_t end = bytes.find('\n');
    if (end == std::string::npos)
        return file;
    file.header = bytes.substr(0, end);
    std::sscanf(file.header.c_str(), "YUV4MPEG2 W%d H%d", &file.width, &file.height);
    // 4:2:2: a chroma line holds half the pixels, rounded up.
    const size_t frameBytes = (static_cast<size_t>(file.width) + (file.width + 1) / 2 * 2) *
                              static_cast<size_t>(file.height);
    size_t at = end + 1;
    // Stops at the first frame that is cut short or lacks the bare marker.
    while (bytes.compare(at, 6, "FRAME\n") == 0 && at + 6 + frameBytes <= bytes.size()) {
        file.frames.emplace_back(bytes.begin() + at + 6, bytes.begin() + at + 6 + frameBytes);
        at += 6 + frameBytes;
    }
    return file;
}

void ToolTest::SetUp()
{
    char dir[] = "/tmp/vexsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
}

void ToolTest::TearDown()
{
    std::system(("rm -rf " + dir_).c_str());
}

}  // namespace tooltest

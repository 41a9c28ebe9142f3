// The tool as its users meet it: a file this user may not write is
// refused and one replaced keeps its owner, every signal that ends a
// capture completes its files, every write to standard output is checked
// and each line goes out when complete, the rate delivered is the one
// asked for or a warning names both, and the exit code says how a run
// ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

constexpr size_t kHeaderBytes = sizeof("YUV4MPEG2 W320 H240 F30000:1001 Ip A1:1 C422\n") - 1;
constexpr size_t kFrameBytes = 6 + 320 * 240 * 2;

// An ordinary user: the test itself when it is one, else nobody.
bool IsRoot()
{
    return geteuid() == 0;
}

std::string AsOrdinaryUser()
{
    return IsRoot() ? "setpriv --reuid=nobody --regid=nogroup --clear-groups" : "";
}

struct stat Stat(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

size_t FilesIn(const std::string& dir)
{
    const std::string listed = dir + ".list";
    EXPECT_EQ(std::system(("ls -A " + dir + " > " + listed).c_str()), 0);
    const std::string names = ReadFile(listed);
    unlink(listed.c_str());
    return static_cast<size_t>(std::count(names.begin(), names.end(), '\n'));
}

class ProtectedOutputs : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // The ordinary user may make files here.
        ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    }
};

// As the shell and ffmpeg refuse it, before anything runs: the file, its
// bytes and its folder stay as they were.
TEST_F(ProtectedOutputs, AFileThisUserMayNotWriteIsRefused)
{
    const std::string path = Path("ro.y4m");
    const std::string user = AsOrdinaryUser();
    if (IsRoot()) {
        // Made by that user, so that only the mode stands in the way.
        ASSERT_EQ(std::system((user + " sh -c 'echo keep > " + path + "'").c_str()), 0);
    } else {
        std::ofstream(path) << "keep\n";
    }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    for (const char* option : {"--out", "--log"}) {
        SCOPED_TRACE(option);
        const ToolRun run =
            Vexsim(user, std::string("capture --fast --frames 2 ") + option + " " + path);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "vexsim: cannot write " + path + ": Permission denied\n");
        EXPECT_EQ(ReadFile(path), "keep\n");
        EXPECT_EQ(FilesIn(dir_), 1u);
    }
    const ToolRun vbi = Vexsim(user, "vbi --fast --fields 2 --raw " + path);
    EXPECT_EQ(vbi.exitCode, 1);
    EXPECT_EQ(ReadFile(path), "keep\n");
}

// Root may, as with cp: the file is replaced whole, with its mode, owner
// and group.
TEST_F(ProtectedOutputs, RootReplacesItKeepingOwnerGroupAndMode)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to make a file of another user";
    const std::string path = Path("theirs.y4m");
    std::ofstream(path) << "old\n";
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const ToolRun run = Vexsim("capture --fast --frames 2 --out " + path);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Probe(path), "320,240,30000/1001,2");
    const struct stat info = Stat(path);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(FilesIn(dir_), 1u);
}

// A file another user owns and this one may write: its owner and group
// stay, though this user cannot give them to a new file.
TEST_F(ProtectedOutputs, AnOrdinaryUserReplacingAnotherUsersFileKeepsItsOwner)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to make a file of another user";
    const std::string path = Path("shared.y4m");
    std::ofstream(path) << "old\n";
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const ToolRun run = Vexsim(AsOrdinaryUser(), "capture --fast --frames 2 --out " + path);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Probe(path), "320,240,30000/1001,2");
    const struct stat info = Stat(path);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(FilesIn(dir_), 1u);
}

using ToolSignals = ToolTest;

// Waits until the tool's standard output (a file) holds `count` lines.
void WaitForLines(const std::string& path, long count)
{
    for (;;) {
        const std::string out = ReadFile(path);
        if (std::count(out.begin(), out.end(), '\n') >= count)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// TERM and HUP end a capture as Ctrl-C does: the streams stop, the files
// are completed and put in place, nothing else is left, and a capture of a
// fixed length cut short exits 128 plus the signal.
TEST_F(ToolSignals, EverySignalCompletesTheFilesAndSaysItCutTheCaptureShort)
{
    const struct {
        int signal;
        int exitCode;
    } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const std::string y4m = Path("cap.y4m");
        ToolProcess tool = StartVexsim("--json capture --frames 100000 --out " + y4m +
                                           " --log " + Path("frames.jsonl") + " --png " +
                                           Path("sheet.png") + " --png-every 1000",
                                       Path("out.txt"), Path("err.txt"));
        WaitForLines(Path("out.txt"), 2);
        ASSERT_EQ(kill(tool.pid, c.signal), 0);
        ASSERT_EQ(tool.Wait(), c.exitCode) << ReadFile(Path("err.txt"));
        const nlohmann::json summary = JsonLines(ReadFile(Path("out.txt"))).back();
        ASSERT_TRUE(summary.contains("frames")) << summary;
        const unsigned frames = summary["frames"];
        EXPECT_EQ(ReadFile(y4m).size(), kHeaderBytes + frames * kFrameBytes);
        EXPECT_EQ(JsonLines(ReadFile(Path("frames.jsonl"))).size(), frames);
        EXPECT_EQ(ReadFile(Path("sheet.png")).rfind("\x89PNG", 0), 0u);
        EXPECT_EQ(FilesIn(dir_), 5u) << "the three outputs, out.txt and err.txt";
        std::system(("rm -f " + dir_ + "/*").c_str());
    }
}

// However a run ends, killed or failed, no output and no temporary of
// one is left: the outputs are unnamed until complete.
TEST_F(ToolSignals, AKilledOrFailedCaptureLeavesNothingBehind)
{
    const std::string outputs = " --out " + Path("cap.y4m") + " --log " + Path("frames.jsonl") +
                                " --png " + Path("sheet.png") + " --png-every 1000";
    ToolProcess killed = StartVexsim("--json capture --frames 100000" + outputs, Path("out.txt"),
                                     Path("err.txt"));
    WaitForLines(Path("out.txt"), 2);
    ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
    EXPECT_EQ(killed.Wait(), -1);
    EXPECT_EQ(FilesIn(dir_), 2u) << "out.txt and err.txt";

    ToolProcess failed = StartVexsim("--dd-refuse open-capture capture --fast --frames 3" + outputs,
                                     Path("out.txt"), Path("err.txt"));
    EXPECT_EQ(failed.Wait(), 1);
    EXPECT_EQ(FilesIn(dir_), 2u) << ReadFile(Path("err.txt"));
}

// --frames 0 captures until interrupted, as a stream without a count
// does; Ctrl-C is how it ends, so it exits 0.
TEST_F(ToolSignals, AnOpenEndedCaptureEndedByCtrlCExitsZero)
{
    const std::string y4m = Path("cap.y4m");
    ToolProcess tool = StartVexsim("--json capture --frames 0 --out " + y4m, Path("out.txt"),
                                   Path("err.txt"));
    WaitForLines(Path("out.txt"), 3);
    ASSERT_EQ(kill(tool.pid, SIGINT), 0);
    ASSERT_EQ(tool.Wait(), 0) << ReadFile(Path("err.txt"));
    const nlohmann::json summary = JsonLines(ReadFile(Path("out.txt"))).back();
    ASSERT_TRUE(summary.contains("frames")) << summary;
    EXPECT_EQ(summary["asked"], 0);
    EXPECT_TRUE(summary["interrupted"].get<bool>());
    const unsigned frames = summary["frames"];
    EXPECT_GE(frames, 3u);
    EXPECT_EQ(Probe(y4m), "320,240,30000/1001," + std::to_string(frames));
    EXPECT_EQ(ReadFile(Path("err.txt")), "") << "an open-ended capture is not cut short";
}

using ToolStandardOutput = ToolTest;

// A full disk under standard output is an error with its reason, in every
// command that writes there: results, summaries, JSON lines, captions.
TEST_F(ToolStandardOutput, AFailedWriteIsAnErrorWithTheReason)
{
    const char* const commands[] = {
        "--json capture --fast --frames 3",
        "capture --fast --frames 2",
        "info",
        "formats",
        "controls",
        "props procamp.hue",
        "vbi --fast --fields 60 --cc",
        "--json check --only registration",
        "--version",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const std::string line = VexsimCommand(command) + " >/dev/full 2>" + Path("err.txt");
        const int status = std::system(line.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = ReadFile(Path("err.txt"));
        // In JSON mode the message is JSON too.
        const std::string expected =
            std::string(command).rfind("--json", 0) == 0
                ? "{\"level\":\"error\",\"message\":\"cannot write standard output: No space "
                  "left on device\"}\n"
                : "vexsim: cannot write standard output: No space left on device\n";
        ASSERT_GE(err.size(), expected.size()) << err;
        EXPECT_EQ(err.substr(err.size() - expected.size()), expected) << err;
    }
}

// A reader at the other end of a pipe gets each line as soon as it is
// complete: every chunk it reads ends a line, while the tool still runs.
TEST_F(ToolStandardOutput, EachLineReachesAPipeWhenComplete)
{
    // The board's own caption repeats one text: one line, while the tool
    // still runs.
    const struct {
        const char* command;
        int chunks;
    } commands[] = {
        {"--json capture --fast --frames 100000", 3},
        {"vbi --fast --cc --fields 100000", 1},
        {"--json vbi --fast --fields 100000", 3},
    };
    for (const auto& [command, chunks] : commands) {
        SCOPED_TRACE(command);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const std::string line = VexsimCommand(command) + " 2>/dev/null </dev/null";
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        for (int chunk = 0; chunk < chunks; chunk++) {
            char bytes[65536];
            const ssize_t got = read(pipeEnds[0], bytes, sizeof bytes);
            ASSERT_GT(got, 0);
            EXPECT_EQ(bytes[got - 1], '\n') << "chunk " << chunk << " of " << got << " bytes";
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the tool still runs";
        ASSERT_EQ(kill(pid, SIGINT), 0);
        char rest[65536];
        while (read(pipeEnds[0], rest, sizeof rest) > 0) {
        }
        close(pipeEnds[0]);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);
    }
}

using ToolRates = ToolTest;

// A rate the board gives is taken silently, by its round name too; another
// is taken as the nearest with a warning that starts from what the user
// typed and names both; the summary states the rate delivered.
TEST_F(ToolRates, TheRateDeliveredIsTheOneAskedForOrAWarningNamesBoth)
{
    const struct {
        const char* fps;
        const char* size;
        const char* rate;       // what ffprobe reads
        const char* delivered;  // in the summary
        std::string warning;
    } cases[] = {
        {"30000/1001", "320x240", "30000/1001", "29.97", ""},
        {"30", "320x240", "30000/1001", "29.97", ""},
        {"12", "320x240", "12000/1001", "11.99", ""},
        {"60000/1001", "320x240", "60000/1001", "59.94", ""},
        {"25", "320x240", "30000/1001", "29.97",
         "vexsim: warning: --fps 25 is not a rate the board gives (59.94 fields a second over a "
         "whole number of fields a frame): taking the nearest, 29.97 (30000/1001, 2 fields a "
         "frame)\n"},
        {"45", "320x240", "60000/1001", "59.94",
         "vexsim: warning: --fps 45 is not a rate the board gives (59.94 fields a second over a "
         "whole number of fields a frame): taking the nearest, 59.94 (60000/1001, 1 field a "
         "frame)\n"},
        {"45", "640x480", "30000/1001", "29.97",
         "vexsim: warning: --fps 45 is not a rate the board gives (59.94 fields a second over a "
         "whole number of fields a frame, an even number above 240 lines): taking the nearest, "
         "29.97 (30000/1001, 2 fields a frame)\n"},
        {"24000/1001", "320x240", "20000/1001", "19.98",
         "vexsim: warning: --fps 24000/1001 is not a rate the board gives (59.94 fields a "
         "second over a whole number of fields a frame): taking the nearest, 19.98 "
         "(20000/1001, 3 fields a frame)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fps) + " " + c.size);
        const std::string y4m = Path("rate.y4m");
        const ToolRun run = Vexsim(std::string("capture --fast --frames 3 --fps ") + c.fps +
                                   " --size " + c.size + " --out " + y4m);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, c.warning);
        EXPECT_EQ(run.out, std::string("3 frames of ") + c.size + " at " + c.delivered +
                               " frames a second, 0 dropped\n");
        const std::string width = std::string(c.size).substr(0, 3);
        const std::string height = std::string(c.size).substr(4);
        EXPECT_EQ(Probe(y4m), width + "," + height + "," + c.rate + ",3");
    }
}

// -t takes seconds: frames at the rate delivered.
TEST_F(ToolRates, ADurationInSecondsIsFramesAtTheRate)
{
    const struct {
        const char* arguments;
        int frames;
    } cases[] = {{"-t 1", 30}, {"--duration 0.5 --fps 15", 7}, {"-t 2 --fps 59.94", 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run =
            Vexsim(std::string("--json capture --fast ") + c.arguments + " --out /dev/null");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(JsonLines(run.out).back()["frames"], c.frames);
    }
    const ToolRun both = Vexsim("capture --fast -t 1 --frames 3");
    EXPECT_EQ(both.exitCode, 2);
}

using ToolLimits = ToolTest;

// Character devices take any number of outputs; a size with no width or
// height is the size's usage error.
TEST_F(ToolLimits, DevicesTakeSeveralOutputsAndAnEmptySizeIsRefused)
{
    const ToolRun devices = Vexsim("capture --fast --frames 2 --out /dev/null --log /dev/null");
    EXPECT_EQ(devices.exitCode, 0) << devices.err;
    EXPECT_EQ(devices.err, "");

    for (const char* size : {"0x240", "320x0", "0x0"}) {
        SCOPED_TRACE(size);
        const ToolRun run = Vexsim(std::string("capture --fast --frames 1 --size ") + size +
                                   " --out " + Path("x.y4m"));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
                  std::string("vexsim: --size: ") + size +
                      " is not a size WIDTHxHEIGHT (whole numbers from 1 to 65535); see "
                      "`vexsim capture --help`");
        EXPECT_FALSE(Exists(Path("x.y4m")));
    }
}

// A picture control one past the driver's maximum is refused by the tool
// with the range it read from the driver, and no set reaches the driver:
// the debug log of every property request shows the range read and no
// set. The maximum itself is set.
TEST_F(ToolLimits, AControlOnePastItsMaximumNeverReachesTheDriver)
{
    const struct {
        const char* option;
        const char* property;
    } controls[] = {{"--brightness", "procamp.brightness"},
                    {"--contrast", "procamp.contrast"},
                    {"--saturation", "procamp.saturation"},
                    {"--hue", "procamp.hue"}};
    for (const auto& c : controls) {
        SCOPED_TRACE(c.option);
        const ToolRun past = Vexsim(std::string("--loglevel debug capture --fast --frames 1 ") +
                                    c.option + " 256");
        EXPECT_EQ(past.exitCode, 2);
        EXPECT_NE(past.err.find(std::string("vexsim: ") + c.option +
                                " 256: the driver takes 0 to 255 (" + c.property + ")\n"),
                  std::string::npos)
            << past.err;
        EXPECT_NE(past.err.find(std::string("debug: basic-support ") + c.property +
                                ": STATUS_SUCCESS"),
                  std::string::npos)
            << past.err;
        EXPECT_EQ(past.err.find("debug: set "), std::string::npos) << past.err;

        const ToolRun at = Vexsim(std::string("--loglevel debug capture --fast --frames 1 ") +
                                  c.option + " 255");
        EXPECT_EQ(at.exitCode, 0) << at.err;
        EXPECT_NE(at.err.find(std::string("debug: set ") + c.property + "=255: STATUS_SUCCESS"),
                  std::string::npos)
            << at.err;
    }
}

using ToolExitCodes = ToolTest;

TEST_F(ToolExitCodes, CaptionsAskedForAndNoneDecodedFail)
{
    const ToolRun none = Vexsim("vbi --fast --fields 1 --cc");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "vexsim: no caption was complete in 1 field (the board sends its "
                        "caption once every 48 fields)\n");
    const ToolRun some = Vexsim("vbi --fast --fields 60 --cc");
    EXPECT_EQ(some.exitCode, 0) << some.err;
    EXPECT_EQ(some.out, "   0.467 CC1 VEX CAPTURE TEST\n");
}

using ToolHabits = ToolTest;

// The help shows each option's range as the driver gives it: the picture
// controls' from the driver's values records, the size from the capture
// range the size error names.
TEST_F(ToolHabits, TheHelpShowsTheRangesTheDriverGives)
{
    const std::string help = Vexsim("capture --help").out;
    const ToolRun controls = Vexsim("--json controls");
    ASSERT_EQ(controls.exitCode, 0) << controls.err;
    int checked = 0;
    const nlohmann::json document = nlohmann::json::parse(controls.out);
    for (const nlohmann::json& control : document["controls"]) {
        if (control["min"].is_null())
            continue;
        const std::string option = "--" + control["name"].get<std::string>() + " " +
                                   std::to_string(control["min"].get<int>()) + ".." +
                                   std::to_string(control["max"].get<int>()) + " ";
        EXPECT_NE(help.find(option), std::string::npos) << option << "\n" << help;
        checked++;
    }
    EXPECT_EQ(checked, 4);
    const ToolRun size = Vexsim("capture --size 1x1");
    EXPECT_NE(size.err.find("it takes 80x60 to 720x480, 0.1 to 59.94 frames a second"),
              std::string::npos)
        << size.err;
    EXPECT_NE(help.find("--size 80x60..720x480=320x240 "), std::string::npos) << help;
    EXPECT_NE(help.find("--fps 0.1..59.94=29.97 "), std::string::npos) << help;
}

// Binary data is not written onto a terminal, as ffmpeg refuses it.
TEST_F(ToolHabits, BinaryOutputOntoATerminalIsRefused)
{
    for (const char* arguments : {"capture --fast --frames 1 --out -",
                                  "vbi --fast --fields 1 --raw /dev/stdout"}) {
        SCOPED_TRACE(arguments);
        const std::string shown = Path("terminal.txt");
        const std::string command = "script -qec '" + std::string(VEXSIM_PATH) + " " +
                                    arguments + "; echo exit=$?' /dev/null > " + shown +
                                    " 2>&1 </dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string text = ReadFile(shown);
        EXPECT_NE(text.find("standard output is a terminal, and the output is binary"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("exit=2"), std::string::npos) << text;
        EXPECT_EQ(text.find("YUV4MPEG2"), std::string::npos);
    }
}

// Controls by the names users type, NAME VALUE as well as NAME=VALUE, and
// an unknown name answered with the names there are.
TEST_F(ToolHabits, ControlsGoByTheNamesUsersType)
{
    const ToolRun set = Vexsim("props hue 100 procamp.hue brightness=90 brightness");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "procamp.hue STATUS_SUCCESS\n"
                       "procamp.hue STATUS_SUCCESS value=100 flags=manual\n"
                       "procamp.brightness STATUS_SUCCESS\n"
                       "procamp.brightness STATUS_SUCCESS value=90 flags=manual\n");
    const ToolRun unknown = Vexsim("props tint 5");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("vexsim: unknown property tint (the properties: crossbar.caps, "),
              std::string::npos)
        << unknown.err;
    EXPECT_NE(unknown.err.find("procamp.hue (hue)"), std::string::npos) << unknown.err;

    const ToolRun controls = Vexsim("controls");
    ASSERT_EQ(controls.exitCode, 0) << controls.err;
    EXPECT_NE(controls.out.find("\nbrightness     procamp.brightness     long     min=0 max=255 "
                                "step=256 (as the driver states it: wider than the range, so "
                                "any value 0..255) default=128"),
              std::string::npos)
        << controls.out;
}

// The raw forms are the driver's own bytes: YUY2 as it filled the read,
// or with each byte pair swapped; the Y4M's luma is the same picture.
TEST_F(ToolHabits, RawOutputIsTheDriversOwnBytes)
{
    const std::string picture = "capture --fast --frames 2 --input 0 --size 176x96 ";
    ASSERT_EQ(Vexsim(picture + "--out " + Path("a.y4m")).exitCode, 0);
    ASSERT_EQ(Vexsim(picture + "--out " + Path("a.yuv")).exitCode, 0);
    ASSERT_EQ(Vexsim(picture + "--out " + Path("a.raw") + " --format uyvy").exitCode, 0);
    const Y4mFile y4m = ReadY4m(Path("a.y4m"));
    const std::string yuyv = ReadFile(Path("a.yuv"));
    const std::string uyvy = ReadFile(Path("a.raw"));
    const size_t frameBytes = 176 * 96 * 2;
    ASSERT_EQ(y4m.frames.size(), 2u);
    ASSERT_EQ(yuyv.size(), 2 * frameBytes);
    ASSERT_EQ(uyvy.size(), 2 * frameBytes);
    for (size_t frame = 0; frame < 2; frame++)
        for (int line = 0; line < 96; line++)
            for (int x = 0; x < 176; x++) {
                const size_t at = frame * frameBytes + static_cast<size_t>(line) * 352 + 2 * x;
                ASSERT_EQ(uint8_t(yuyv[at]), y4m.Y(frame, x, line)) << line << " " << x;
                ASSERT_EQ(uyvy[at + 1], yuyv[at]);
                ASSERT_EQ(uyvy[at], yuyv[at + 1]);
            }
    const std::string probe = "ffprobe -v error -f rawvideo -pixel_format yuyv422 -video_size "
                              "176x96 -count_frames -show_entries stream=nb_read_frames -of "
                              "csv=p=0 " + Path("a.yuv") + " > " + Path("n.txt");
    ASSERT_EQ(std::system(probe.c_str()), 0);
    EXPECT_EQ(ReadFile(Path("n.txt")), "2\n");
}

// formats lists the sizes and rates capture takes, and each rate it lists
// is taken as it is.
TEST_F(ToolHabits, FormatsListsWhatCaptureTakes)
{
    const ToolRun formats = Vexsim("formats");
    ASSERT_EQ(formats.exitCode, 0) << formats.err;
    EXPECT_NE(formats.out.find("  vexsim sizes      80x60 to 720x480 in steps of 1x1"),
              std::string::npos)
        << formats.out;
    const std::string listed = "  vexsim rates      59.94/N for N = 1 to 599 fields a frame: "
                               "59.94, 29.97, 19.98, 14.99, 11.99, 9.99, ..., 0.1001";
    ASSERT_NE(formats.out.find(listed), std::string::npos) << formats.out;
    for (const char* rate : {"59.94", "29.97", "19.98", "14.99", "11.99", "9.99", "0.1001"}) {
        SCOPED_TRACE(rate);
        const ToolRun run =
            Vexsim(std::string("capture --fast --frames 1 --size 81x61 --fps ") + rate);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find(std::string(" at ") + rate + " frames a second"),
                  std::string::npos)
            << run.out;
    }
}

// Messages that say what to do next.
TEST_F(ToolHabits, MessagesSayWhatToDoNext)
{
    const ToolRun vmi = Vexsim("vmi frob");
    EXPECT_EQ(vmi.exitCode, 2);
    EXPECT_NE(vmi.err.find("unknown VMI operation frob (the operations: dma-start, dma-pause, "
                           "dma-resume, dma-abort, read-reg, write-reg, callback, set-amode, "
                           "set-vmode)"),
              std::string::npos)
        << vmi.err;

    const ToolRun script = Vexsim("script " + Path("none.txt"));
    EXPECT_EQ(script.exitCode, 2);
    EXPECT_EQ(script.err, "vexsim: cannot read the script " + Path("none.txt") +
                              ": No such file or directory\n");

    const ToolRun sheet = Vexsim("capture --fast --frames 200 --size 720x480 --png " +
                                 Path("s.png"));
    EXPECT_EQ(sheet.exitCode, 2);
    EXPECT_EQ(sheet.err, "vexsim: --png: a contact sheet of 200 frames of 720x480 is too large "
                         "(at most 96 frames of that size); take every Kth frame with "
                         "--png-every 3 or more\n");

    if (sizeof(void*) == 8) {
        // A 64-bit build names the image and the 32-bit tool that runs it.
        std::ofstream(Path("other.sys")) << "MZ a PE image";
        const ToolRun image = Vexsim("--driver " + Path("other.sys") + " info");
        EXPECT_EQ(image.exitCode, 1);
        EXPECT_EQ(image.err.rfind("vexsim: " + Path("other.sys") +
                                      " is a PE32 image for i386, which this 64-bit build does "
                                      "not run; run it with ",
                                  0),
                  0u)
            << image.err;
        EXPECT_NE(image.err.find("ref32"), std::string::npos) << image.err;
    }
}

// --progress writes ffmpeg's key=value blocks as the capture goes, the
// last one progress=end; onto standard output it moves the summary to
// standard error, and it may not share standard output with the frames.
TEST_F(ToolHabits, ProgressIsKeyValueBlocks)
{
    const ToolRun run =
        Vexsim("capture --fast --frames 3 --progress - --out " + Path("p.y4m"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "3 frames of 320x240 at 29.97 frames a second, 0 dropped\n");
    std::vector<std::vector<std::pair<std::string, std::string>>> blocks(1);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        blocks.back().emplace_back(line.substr(0, equals), line.substr(equals + 1));
        if (line.rfind("progress=", 0) == 0)
            blocks.emplace_back();
    }
    ASSERT_TRUE(blocks.back().empty()) << run.out;
    blocks.pop_back();
    ASSERT_EQ(blocks.size(), 4u) << run.out;
    const char* keys[] = {"frame", "fps", "drop_frames", "out_time_us", "out_time", "progress"};
    for (size_t i = 0; i < blocks.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(blocks[i].size(), 6u);
        for (size_t k = 0; k < 6; k++)
            EXPECT_EQ(blocks[i][k].first, keys[k]);
        const int frame = i < 3 ? static_cast<int>(i) + 1 : 3;
        EXPECT_EQ(blocks[i][0].second, std::to_string(frame));
        EXPECT_EQ(blocks[i][2].second, "0");
        // Each frame lasts two fields of the driver's 166833 (100 ns).
        EXPECT_EQ(blocks[i][3].second, std::to_string(frame * 2 * 166833 / 10));
        EXPECT_EQ(blocks[i][5].second, i < 3 ? "continue" : "end");
    }
    EXPECT_EQ(blocks[3][4].second, "00:00:00.100099");

    const ToolRun file = Vexsim("capture --fast --frames 2 --progress " + Path("p.txt") +
                                " --out /dev/null");
    ASSERT_EQ(file.exitCode, 0) << file.err;
    EXPECT_EQ(file.out, "2 frames of 320x240 at 29.97 frames a second, 0 dropped\n");
    const std::string written = ReadFile(Path("p.txt"));
    EXPECT_EQ(written.substr(written.size() - 13), "progress=end\n");

    const ToolRun both = Vexsim("capture --fast --frames 1 --progress - --out -");
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(both.err, "vexsim: --out and --progress name the same file, -\n");
}

// Every key of a document, at any depth.
void CollectKeys(const nlohmann::json& value, std::vector<std::string>* keys)
{
    if (value.is_object())
        for (const auto& [key, item] : value.items()) {
            keys->push_back(key);
            CollectKeys(item, keys);
        }
    if (value.is_array())
        for (const nlohmann::json& item : value)
            CollectKeys(item, keys);
}

// In JSON mode a one-shot command writes one document, its keys in one
// style, its numbers as numbers; errors and warnings on standard error are
// JSON objects too.
TEST_F(ToolHabits, JsonIsOneDocumentAndItsMessagesAreJson)
{
    const struct {
        const char* command;
        const char* list;  // the document's list of results
    } commands[] = {{"info", "streams"},
                    {"formats", "streams"},
                    {"controls", "controls"},
                    {"props", "properties"},
                    {"check --only registration", "checks"}};
    const std::regex snake("[a-z][a-z0-9_]*");
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        const ToolRun run = Vexsim(std::string("--json ") + c.command);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
        const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << run.out;
        ASSERT_TRUE(document[c.list].is_array());
        EXPECT_FALSE(document[c.list].empty());
        std::vector<std::string> keys;
        CollectKeys(document, &keys);
        for (const std::string& key : keys)
            EXPECT_TRUE(std::regex_match(key, snake)) << key;
    }
    const nlohmann::json info = nlohmann::json::parse(Vexsim("--json info").out);
    EXPECT_EQ(info["streams"][0]["output"]["max"], nlohmann::json({{"width", 320}, {"height", 240}}));
    EXPECT_EQ(info["decoder"]["part"], 14);
    const nlohmann::json controls = nlohmann::json::parse(Vexsim("--json controls").out);
    EXPECT_EQ(controls["controls"][1]["max"], 255);

    const struct {
        const char* command;
        int exitCode;
        const char* level;
        const char* message;
    } messages[] = {
        {"props tint", 2, "error", "unknown property tint (the properties: "},
        {"capture --size 0x0", 2, "error", "--size: 0x0 is not a size"},
        {"capture --fast --frames 1 --fps 25 --out /dev/null", 0, "warning",
         "--fps 25 is not a rate the board gives"},
    };
    for (const auto& m : messages) {
        SCOPED_TRACE(m.command);
        const ToolRun run = Vexsim(std::string("--json ") + m.command);
        EXPECT_EQ(run.exitCode, m.exitCode) << run.err;
        const nlohmann::json message = nlohmann::json::parse(run.err, nullptr, false);
        ASSERT_TRUE(message.is_object()) << run.err;
        EXPECT_EQ(message["level"], m.level);
        EXPECT_EQ(message["message"].get<std::string>().rfind(m.message, 0), 0u) << run.err;
    }
}

// --loglevel says what reaches standard error, from nothing to each
// property request; the exit code stays what the run gives.
TEST_F(ToolHabits, TheLogLevelChoosesWhatReachesStandardError)
{
    const std::string warned = "capture --fast --frames 1 --fps 25 --out /dev/null";
    const std::string warning = "vexsim: warning: --fps 25 is not a rate the board gives";
    const struct {
        const char* level;
        std::string command;
        int exitCode;
        bool shown;  // whether the message reaches standard error
        std::string message;
    } cases[] = {
        {"quiet", "props tint", 2, false, "vexsim: unknown property tint"},
        {"error", "props tint", 2, true, "vexsim: unknown property tint"},
        {"error", warned, 0, false, warning},
        {"warning", warned, 0, true, warning},
        {"info", warned, 0, true, warning},
        {"info", "props hue", 0, false, "vexsim: debug: "},
        {"debug", "props hue", 0, true, "vexsim: debug: get procamp.hue: STATUS_SUCCESS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.level) + " " + c.command);
        const ToolRun run = Vexsim(std::string("--loglevel ") + c.level + " " + c.command);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err.find(c.message) != std::string::npos, c.shown) << run.err;
        if (std::string(c.level) == "quiet") {
            EXPECT_EQ(run.err, "");
        }
    }
    EXPECT_EQ(Vexsim("--loglevel loud info").exitCode, 2);
}

}  // namespace
}  // namespace tooltest

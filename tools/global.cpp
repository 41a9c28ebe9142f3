/*
 * Holds the state the subcommands share for the whole process: the stream results go to, the
 * message level, the JSON switch and the number of the first interrupting signal. Messages pass
 * through one function that filters by level and picks the text or JSON form; Fail and Usage also
 * give back an exit code, so a caller reports and returns in one statement. StartEngine builds the
 * configuration in steps, each answering an empty string on success, and stops at the first that
 * does not. The signal number alone is atomic, since a handler writes it while a capture polls it.
 */
#include "tools/global.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "client/cli_values.h"
#include "tools/source_options.h"
#include "tools/standard_output.h"

namespace vexsim::tool {
namespace {

std::ostream* results = &std::cout;
LogLevel logLevel = LogLevel::Info;
bool jsonMessages = false;
std::atomic<int> interruption{0};

void OnInterrupt(int signal)
{
    int none = 0;
    // The exchange succeeds only while no signal is stored. A first SIGINT stores 2 and returns;
    // any later signal finds 2 there and exits at once, with 130 for another SIGINT. _exit may be
    // called from a handler, where exit may not.
    if (!interruption.compare_exchange_strong(none, signal))
        _exit(128 + signal);
}

// "open-directdraw", "open-videoport", "open-capture" or "buffers:N".
std::string ApplyRefusal(const std::string& refusal, EngineConfig* config)
{
    if (refusal == "open-directdraw") {
        config->refuseDirectDraw = true;
    } else if (refusal == "open-videoport") {
        config->refuseVideoPort = true;
    } else if (refusal == "open-capture") {
        config->refuseCaptureDevice = true;
    } else if (refusal.rfind("buffers:", 0) == 0) {
        long long count = 0;
        // ParseInteger answers empty on success. Its own reason is dropped for one that names the
        // option; "buffers:3" hands it "3", the text after the eight characters of the prefix.
        if (!ParseInteger(refusal.substr(8), 1, 1000000, &count).empty())
            return "bad --dd-refuse " + refusal + " (buffers:N, N from 1 to 1000000)";
        config->refuseBuffers = static_cast<uint64_t>(count);
    } else {
        return "bad --dd-refuse " + refusal +
               " (open-directdraw, open-videoport, open-capture or buffers:N)";
    }
    return {};
}

}  // namespace

void SetLogLevel(LogLevel level)
{
    logLevel = level;
}

std::optional<LogLevel> LogLevelNamed(const std::string& name)
{
    const std::pair<const char*, LogLevel> levels[] = {{"quiet", LogLevel::Quiet},
                                                       {"error", LogLevel::Error},
                                                       {"warning", LogLevel::Warning},
                                                       {"info", LogLevel::Info},
                                                       {"debug", LogLevel::Debug}};
    for (const auto& [text, level] : levels)
        if (name == text)
            return level;
    return std::nullopt;
}

void SetJsonMessages(bool json)
{
    jsonMessages = json;
}

namespace {

// "vexsim: [LEVEL: ]MESSAGE", or {"level":LEVEL,"message":MESSAGE} in JSON
// mode, on standard error.
void Message(LogLevel shownFrom, const char* level, const std::string& message, bool named)
{
    // Relies on the order of LogLevel, quietest first: at Warning an Error message passes and a
    // Debug one does not. No message is shown from Quiet, so that level silences them all.
    if (logLevel < shownFrom)
        return;
    if (jsonMessages)
        std::cerr << nlohmann::json{{"level", level}, {"message", message}}.dump() << "\n";
    else
        std::cerr << "vexsim: " << (named ? std::string(level) + ": " : std::string()) << message
                  << "\n";
}

}  // namespace

void Debug(const std::string& message)
{
    Message(LogLevel::Debug, "debug", message, true);
}

int Fail(const std::string& message)
{
    Message(LogLevel::Error, "error", message, false);
    return kFailed;
}

int Usage(const std::string& message)
{
    Message(LogLevel::Error, "error", message, false);
    return kUsage;
}

void Note(const std::string& message)
{
    Message(LogLevel::Warning, "note", message, false);
}

void Warn(const std::string& message)
{
    Message(LogLevel::Warning, "warning", message, true);
}

std::ostream& Results()
{
    return *results;
}

void ResultsToStandardError()
{
    results = &std::cerr;
}

std::string ResultsError()
{
    return results == &std::cout ? StandardOutputError() : std::string();
}

std::string ConfigFor(const Global& global, EngineConfig* config)
{
    config->driverPath = global.driver;
    config->chipId = global.chipId;
    config->family = global.family == "98" ? board::inf::Family::Consumer : board::inf::Family::Nt;
    config->i2cBusy = global.i2cBusy;
    config->i2cFailAt = global.i2cFailAt;
    // Refusals add up over the list, except that a later buffers:N replaces an earlier count.
    for (const std::string& refusal : global.ddRefuse)
        if (std::string error = ApplyRefusal(refusal, config); !error.empty())
            return error;
    return SourceConfigFor(global, config);
}

std::string ReadBoard(const Global& global, EngineConfig* config)
{
    if (global.boardFile.empty())
        return {};
    std::ifstream in(global.boardFile);
    if (!in)
        return "cannot read the board file " + global.boardFile + ": " + std::strerror(errno);
    // An empty file gives an empty boardText, not the built-in board; only an unset boardFile
    // keeps that.
    std::stringstream text;
    text << in.rdbuf();
    config->boardText = text.str();
    return {};
}

namespace {

// A PE image on a 64-bit build: which tool runs it. The 32-bit build sits
// beside this one (build/ref32 next to build/tsan64 or build/release64).
std::string WhereImagesRun(const std::string& driver)
{
    if (sizeof(void*) == 4)
        return {};
    // Zeroed first, so a file that cannot be opened or is shorter than two bytes does not match
    // and passes this check.
    char magic[2] = {};
    std::ifstream(driver, std::ios::binary).read(magic, sizeof magic);
    if (magic[0] != 'M' || magic[1] != 'Z')
        return {};
    std::string tool = "the 32-bit build of vexsim (the ref32 preset: build/ref32/tools/vexsim)";
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string builds(self, static_cast<size_t>(length));
        // Drops the program's name and two directories: /x/build/tsan64/tools/vexsim becomes
        // /x/build. The npos test keeps erase from throwing on a short path.
        for (int up = 0; up < 3 && builds.rfind('/') != std::string::npos; up++)
            builds.erase(builds.rfind('/'));
        if (access((builds + "/ref32/tools/vexsim").c_str(), X_OK) == 0)
            tool = builds + "/ref32/tools/vexsim";
    }
    return driver + " is a PE32 image for i386, which this 64-bit build does not run; run it "
                    "with " + tool;
}

}  // namespace

int StartEngine(const Global& global, Engine& engine, EngineConfig config)
{
    // Comes before the option checks, so an image this build cannot run is reported first, as a
    // failure and not a usage error.
    if (std::string error = WhereImagesRun(global.driver); !error.empty())
        return Fail(error);
    if (std::string error = ConfigFor(global, &config); !error.empty())
        return Usage(error);
    if (std::string error = ReadBoard(global, &config); !error.empty())
        return Fail(error);
    if (std::string error = engine.Start(config); !error.empty())
        return engine.SourceRefused() ? Usage(error) : Fail(error);
    for (const std::string& warning : engine.SourceWarnings())
        Note(warning);
    return 0;
}

ProgressLine::ProgressLine(const Global& global, int total, const char* unit, const char* rate)
    : shown_(!global.quiet && logLevel >= LogLevel::Info && isatty(STDERR_FILENO)), total_(total), unit_(unit), rate_(rate),
      start_(std::chrono::steady_clock::now())
{
}

void ProgressLine::Show(int done, long long drops)
{
    done_ = done;
    drops_ = drops;
    pending_ = true;
    const auto now = std::chrono::steady_clock::now();
    // The values are stored above even when nothing is printed, so Finish can still show the last
    // ones. Reaching the total overrides the 100 ms limit.
    if (!shown_ || (now - last_ < std::chrono::milliseconds(100) && done != total_))
        return;
    last_ = now;
    pending_ = false;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::string of = total_ > 0 ? "/" + std::to_string(total_) : std::string();
    std::fprintf(stderr, "\r%s %d%s  %.1f %s  %lld dropped", unit_, done, of.c_str(),
                 seconds > 0 ? done / seconds : 0.0, rate_, drops);
}

void ProgressLine::Finish()
{
    if (!shown_ || done_ == 0)
        return;
    if (pending_) {
        // Back to the clock's epoch, or the 100 ms limit could swallow this last line too.
        last_ = {};
        Show(done_, drops_);
    }
    std::fprintf(stderr, "\n");
}

void CatchInterrupt()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // Interrupted system calls such as a write resume instead of failing with EINTR, so a signal
    // does not break the output being written.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool Interrupted()
{
    return interruption.load() != 0;
}

int InterruptedExit()
{
    // Meaningful only once Interrupted() is true; with no signal stored it gives 128.
    return 128 + interruption.load();
}

}  // namespace vexsim::tool

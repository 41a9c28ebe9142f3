// What every subcommand shares: the global options and the engine started
// from them, the error lines and exit codes, where results go, the
// progress line and Ctrl-C.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "client/engine.h"

namespace vexsim::tool {

// Exit codes: 0 done, 1 a failed action, 2 a bad command line.
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

struct Global {
    std::string boardFile;
    std::string family = "nt";  // whose installer installs the board: "98" or "nt"
    int chipId = -1;
    unsigned i2cBusy = 0;
    uint64_t i2cFailAt = 0;
    std::vector<std::string> ddRefuse;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    std::string driver;
    // What the inputs carry (source_options.h).
    std::vector<std::string> sources;
    std::vector<std::string> captions;
    bool sourceOnce = false;
};

// What goes to standard error: nothing (quiet), errors, warnings and
// notes too, the progress line too (info, the default), and each property
// request sent to the driver (debug).
enum class LogLevel { Quiet, Error, Warning, Info, Debug };
void SetLogLevel(LogLevel level);
// "quiet", "error", "warning", "info" or "debug".
std::optional<LogLevel> LogLevelNamed(const std::string& name);
// In JSON mode each message on standard error is a JSON object too:
// {"level":"error"|"warning"|"note"|"debug","message":...}.
void SetJsonMessages(bool json);
// "vexsim: debug: MESSAGE" at the debug level.
void Debug(const std::string& message);

// "vexsim: MESSAGE" on standard error; the exit code.
int Fail(const std::string& message);
int Usage(const std::string& message);
// A note on standard error that changes no exit code; a warning is a
// note of something the user asked for that the tool did otherwise.
void Note(const std::string& message);
void Warn(const std::string& message);

// Results go to standard output, or to standard error once a data output
// (a file named "-") has standard output to itself.
std::ostream& Results();
void ResultsToStandardError();
// Empty, or why a write of the results failed.
std::string ResultsError();

// The engine configuration the global options name; empty, or a usage
// error. Then the board file, when one is named: empty, or why it cannot
// be read.
std::string ConfigFor(const Global& global, EngineConfig* config);
std::string ReadBoard(const Global& global, EngineConfig* config);
// Both, then the engine's start: 0, or the exit code after the error line.
int StartEngine(const Global& global, Engine& engine, EngineConfig config = {});

// The progress line on a terminal: done of the total, the rate of wall
// time and the drops, at most ten times a second and once at the end.
class ProgressLine {
public:
    ProgressLine(const Global& global, int total, const char* unit, const char* rate);
    void Show(int done, long long drops);
    void Finish();

private:
    const bool shown_;
    const int total_;
    const char* unit_;
    const char* rate_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_{};
    int done_ = 0;
    long long drops_ = 0;
    bool pending_ = false;
};

// From now on Ctrl-C (SIGINT), SIGTERM and SIGHUP end a capture at the
// next field rather than the process, its files completed; a second one
// ends the process.
void CatchInterrupt();
bool Interrupted();
// The exit code of a run the signal cut short: 128 plus its number (130
// for SIGINT, 143 for SIGTERM).
int InterruptedExit();

}  // namespace vexsim::tool

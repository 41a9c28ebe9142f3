/*
 * Runs a category's checks in a forked child so that a crash or hang in the driver ends the child
 * and not the pass. The child writes one JSON object a line to a pipe: `begin` before each check,
 * then its `report` lines and `end`, and last `unload`, or `error` if the session did not start.
 * The parent turns these into results and history, restarting its time limit at each `begin`. What
 * the child cannot say after a crash, the signal and the last request, the parent reads from
 * shared memory.
 */
#include "tools/check/category_process.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#include "sim/host/send_watch.h"
#include "sim/kernel/verifier.h"

namespace vexsim::check {
namespace {

using Clock = std::chrono::steady_clock;

// What the child leaves in memory it shares with the parent, for when it
// goes down before it can say so itself.
struct Witness {
    // Set from a signal handler, hence the type; zero means no fatal signal was noted, which is
    // what the fresh mapping holds.
    volatile sig_atomic_t signal;
    char lastRequest[160];
};

// The child's.
Witness* witness = nullptr;
std::mutex witnessLock;

void NoteRequest(const char* request)
{
    // Keeps two sending threads from mixing their text. The parent reads it without the lock,
    // after waitpid.
    std::lock_guard<std::mutex> guard(witnessLock);
    std::snprintf(witness->lastRequest, sizeof witness->lastRequest, "%s", request);
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Same order as kFatalSignals: the handler finds the action to restore by index.
struct sigaction previousActions[std::size(kFatalSignals)];

// Notes the signal and gives it back to the handler there was before (a
// sanitizer's, or the default): a fault repeats on return, an abort raises
// again.
void OnFatalSignal(int signal)
{
    witness->signal = signal;
    for (size_t i = 0; i < std::size(kFatalSignals); i++)
        if (kFatalSignals[i] == signal)
            sigaction(signal, &previousActions[i], nullptr);
}

void WatchForCrashes()
{
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); i++)
        sigaction(kFatalSignals[i], &action, &previousActions[i]);
    host::WatchSends(NoteRequest);
}

void Say(int out, const nlohmann::json& message)
{
    // dump() escapes line breaks inside strings, so a newline marks the end of a message and
    // nothing else.
    const std::string line = message.dump() + "\n";
    for (size_t done = 0; done < line.size();) {
        const ssize_t written = write(out, line.data() + done, line.size() - done);
        if (written <= 0)
            _exit(1);
        done += static_cast<size_t>(written);
    }
}

std::string UnloadName(const Check& check)
{
    return "the unload after the " + std::string(check.category) + " checks";
}

// Sends the session's reports from `sent` on; the start-up's stay behind,
// as every category's session makes its own.
void SayReports(int out, const Session& session, size_t& sent)
{
    const std::vector<AttributedReport>& reports = session.Reports();
    for (; sent < reports.size(); sent++) {
        const AttributedReport& attributed = reports[sent];
        if (attributed.check == "start-up")
            continue;
        Say(out, {{"report",
                   {{"check", attributed.check},
                    {"rule", attributed.report.rule},
                    {"caller", attributed.report.caller},
                    {"detail", attributed.report.detail}}}});
    }
}

[[noreturn]] void RunChild(const Target& target, const std::vector<const Check*>& checks,
                           const PassHistory& history, int out)
{
    // Comes before the session, so a crash while the driver starts is noted as well.
    WatchForCrashes();
    Session session(target);
    session.Inherit(history);
    if (std::string error = session.Start(); !error.empty()) {
        Say(out, {{"error", error}});
        _exit(0);
    }
    // The inherited reports are already in the parent's history, so sending starts behind them.
    size_t sent = history.reports.size();
    for (size_t i = 0; i < checks.size(); i++) {
        // Sent before the check runs: if nothing follows, the parent knows which check to blame.
        Say(out, {{"begin", i}});
        const Outcome outcome = RunOne(*checks[i], session);
        SayReports(out, session, sent);
        Say(out,
            {{"end", i}, {"verdict", static_cast<int>(outcome.verdict)}, {"why", outcome.why}});
    }
    // One unload that left something behind says it for the pass; the
    // categories after it end without one, each of which would wait for
    // the threads left again.
    if (!history.unloadProblems.empty()) {
        // An empty problem still ends the parent's reading. _exit skips destructors and exit
        // handlers, so the session is not torn down here either.
        Say(out, {{"unload", ""}});
        _exit(0);
    }
    const std::string unload = UnloadName(*checks.front());
    // The index one past the last check stands for the unload and gives it a time limit of its
    // own.
    Say(out, {{"begin", checks.size()}});
    const bool clean = session.Unload();
    // Reports raised by the unload belong to no check, so they are taken now and filed under its
    // name.
    session.Attribute(unload, kernel::TakeVerifierReports());
    SayReports(out, session, sent);
    Say(out, {{"unload", clean ? "" : unload + " left pool of the driver's tag or a system "
                                               "thread behind"}});
    _exit(0);
}

std::string SignalName(int signal)
{
    if (const char* name = sigabbrev_np(signal))
        return std::string("SIG") + name;
    return "signal " + std::to_string(signal);
}

// Why the child ended before it finished.
std::string Cause(bool hung, int seconds, int status, const Witness& seen)
{
    // `hung` is tested first because the parent kills a hung child, and its SIGKILL would
    // otherwise read as a driver crash. A sanitizer may turn a signal into a plain exit, so the
    // noted signal comes before the exit status.
    std::string cause;
    if (hung)
        cause = "no answer within " + std::to_string(seconds) + " s: the driver hung";
    else if (WIFSIGNALED(status))
        cause = "the driver crashed: " + SignalName(WTERMSIG(status));
    else if (seen.signal != 0)
        cause = "the driver crashed: " + SignalName(seen.signal) +
                " (the sanitizer's report is on standard error)";
    else
        cause = "the check's process ended with exit status " +
                std::to_string(WEXITSTATUS(status)) + " (the report is on standard error)";
    if (seen.lastRequest[0] != '\0')
        cause += "; the last request sent: " + std::string(seen.lastRequest);
    return cause;
}

// The parent's side: the child's lines as they come, with the time limit
// of the check that runs.
class ChildReader {
public:
    ChildReader(int in, std::chrono::seconds limit) : in_(in), limit_(limit) { Restart(); }

    void Restart() { deadline_ = Clock::now() + limit_; }
    // The next line; false at the end of the child's output or when the
    // check's time ran out (`hung`).
    bool Next(nlohmann::json* message, bool* hung)
    {
        for (;;) {
            // One read can bring several lines, so the buffer is searched before waiting. A line
            // that does not parse becomes a discarded value, which holds none of the keys
            // RunCategory looks for.
            if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
                *message = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
                buffer_.erase(0, end + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            pollfd ready{in_, POLLIN, 0};
            // A deadline already past gives 0; a negative timeout would make poll wait without
            // end.
            const int wait = static_cast<int>(std::max<long long>(left.count(), 0));
            const int polled = poll(&ready, 1, wait);
            if (polled == 0) {
                *hung = true;
                return false;
            }
            if (polled < 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(in_, chunk, sizeof chunk);
            // Zero is the end of the pipe, once the child is gone; an unfinished last line is
            // dropped.
            if (got <= 0)
                return false;
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    int in_;
    std::chrono::seconds limit_;
    Clock::time_point deadline_;
    std::string buffer_;
};

std::chrono::seconds CheckLimit(const Target& target)
{
    // A check in real time waits for its frames as well.
    const int frames = target.realtime ? target.streamingFrames / 5 : 0;
    // With checkSeconds 20 and 100 streaming frames, a real-time target gets 20 + 100 / 5 = 40 s,
    // any other 20 s.
    return std::chrono::seconds(target.checkSeconds + frames);
}

}  // namespace

std::string RunCategory(const Target& target, const std::vector<const Check*>& checks,
                        PassHistory& history, Reporter& reporter)
{
    if (checks.empty())
        return {};
    // A shared mapping stays readable here after the child has died; a private one would keep the
    // child's writes from the parent.
    auto* shared = static_cast<Witness*>(
        mmap(nullptr, sizeof(Witness), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    int channel[2];
    if (shared == MAP_FAILED || pipe(channel) != 0)
        return std::string("cannot start the check's process: ") + strerror(errno);
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return std::string("cannot start the check's process: ") + strerror(errno);
    if (child == 0) {
        close(channel[0]);
        witness = shared;
        RunChild(target, checks, history, channel[1]);
    }
    // While the parent held the write end, read would not report the end of the pipe when the
    // child dies.
    close(channel[1]);

    const std::chrono::seconds limit = CheckLimit(target);
    ChildReader reader(channel[0], limit);
    std::string error;
    size_t running = 0;  // the check begun last; checks.size(): the unload
    bool begun = false;  // any check
    bool finished = false;
    bool hung = false;
    nlohmann::json message;
    while (!finished && reader.Next(&message, &hung)) {
        if (message.contains("error")) {
            error = message["error"].get<std::string>();
            finished = true;
        } else if (message.contains("begin")) {
            running = message["begin"].get<size_t>();
            begun = true;
            reader.Restart();
        } else if (message.contains("end")) {
            const size_t index = message["end"].get<size_t>();
            reporter.Result(*checks.at(index), {static_cast<Verdict>(message["verdict"].get<int>()),
                                                message["why"].get<std::string>()});
            // A death between checks is charged to the next one. After the last of 3 checks
            // `running` is 3, which is the unload.
            running = index + 1;
        } else if (message.contains("report")) {
            const nlohmann::json& report = message["report"];
            history.reports.push_back({report["check"].get<std::string>(),
                                       {report["rule"].get<std::string>(),
                                        report["caller"].get<std::string>(),
                                        report["detail"].get<std::string>()}});
        } else if (message.contains("unload")) {
            if (std::string problem = message["unload"].get<std::string>(); !problem.empty())
                history.unloadProblems.push_back(std::move(problem));
            finished = true;
        }
    }
    // Without the kill, waitpid would block on the hung child.
    if (hung)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(channel[0]);

    if (!finished) {
        const std::string cause = Cause(hung, static_cast<int>(limit.count()), status, *shared);
        // Kept as an unload problem, which also makes the children of later categories skip their
        // unload.
        if (running >= checks.size()) {
            history.unloadProblems.push_back(UnloadName(*checks.front()) + ": " + cause);
        } else {
            // With no `begin` seen, `running` is still 0, so the first check carries the start-up
            // failure.
            const std::string where =
                begun ? std::string() : "while the board was built and the adapter started: ";
            reporter.Result(*checks[running], {Verdict::Fail, where + cause});
            const std::string down = "the driver went down in " +
                                     std::string(checks[running]->name);
            // If check 2 of 5 goes down, counting from 0, checks 3 and 4 are reported as not run.
            for (size_t i = running + 1; i < checks.size(); i++)
                reporter.Result(*checks[i], {Verdict::NotRun, down});
        }
    }
    munmap(shared, sizeof(Witness));
    return error;
}

}  // namespace vexsim::check

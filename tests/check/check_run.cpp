/*
 * Runs the vexsim program through the shell, as a user would, and turns what it leaves behind into
 * a CheckRun for the tests. RunCheck sends both output streams to temporary files, reads them
 * back, deletes them and, when --json was asked for, splits the document into driver, checks and
 * totals. ResultOf and WhyOf then search those checks by name, so after a text run they find
 * nothing.
 */
#include "tests/check/check_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace checktest {
namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const nlohmann::json* Find(const std::vector<nlohmann::json>& checks, const std::string& check)
{
    for (const nlohmann::json& line : checks)
        if (line.value("check", "") == check)
            return &line;
    return nullptr;
}

}  // namespace

// Empty means that the check has no line at all; one that was skipped but listed gives "not run".
std::string CheckRun::ResultOf(const std::string& check) const
{
    const nlohmann::json* line = Find(checks, check);
    return line != nullptr ? line->value("result", "") : std::string();
}

std::string CheckRun::WhyOf(const std::string& check) const
{
    const nlohmann::json* line = Find(checks, check);
    return line != nullptr ? line->value("why", "") : std::string();
}

CheckRun RunCheck(const std::string& global, const std::string& options)
{
    char outPath[] = "/tmp/vexsim-check-out-XXXXXX";
    char errPath[] = "/tmp/vexsim-check-err-XXXXXX";
    // mkstemp creates the file and opens it; only the name is needed, as the shell opens it again.
    close(mkstemp(outPath));
    close(mkstemp(errPath));
    const std::string command = std::string(VEXSIM_PATH) + " " + global + " check " + options +
                                " >" + outPath + " 2>" + errPath + " </dev/null";
    const int status = std::system(command.c_str());
    CheckRun run;
    // -1 stands for a vexsim that did not exit by itself, for instance one killed by a signal.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    unlink(outPath);
    unlink(errPath);
    if ((global + options).find("--json") == std::string::npos)
        return run;
    // One document: the checks, then the totals.
    const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    // Parsing throws no exception here: malformed output is simply not an object, and the checks
    // stay empty.
    if (document.is_object() && document.contains("checks")) {
        run.driver = document.value("driver", "");
        run.checks = document["checks"].get<std::vector<nlohmann::json>>();
        run.totals = document["totals"];
    }
    return run;
}

}  // namespace checktest

/*
 * Turns the parsed options of the subcommand into one pass over the driver, and the pass's result
 * into an exit code. The parse fills the CheckCommand that AddCheckCommand bound its options to,
 * and RunCheckCommand later reads it together with the tool's global options. It settles the
 * categories first, then the board text, then runs the checks with one reporter.
 */
#include "tools/check/command.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "sim/board/default_inf.h"
#include "tools/check/registry.h"
#include "tools/check/report.h"

namespace vexsim::check {
namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

std::string CategoryList()
{
    // The separator goes in front of a name once the list holds something, so two names a and b
    // give "a, b".
    std::string list;
    for (std::string_view category : Categories())
        list += (list.empty() ? "" : ", ") + std::string(category);
    return list;
}

}  // namespace

CLI::App* AddCheckCommand(CLI::App& tool, CheckCommand* command)
{
    CLI::App* check = tool.add_subcommand(
        "check", "a conformance pass of the driver against the stream class host's contract");
    const std::string categories = "categories: " + CategoryList();
    // The delimiter splits one argument, so "--only a,b" fills the vector with two names.
    CLI::Option* only = check->add_option("--only", command->only,
                                                 "run only these categories (" + categories + ")")
                            ->delimiter(',')
                            ->type_name("CATEGORY,...");
    // Giving both options is refused at the parse, so at most one of the two lists is filled.
    check->add_option("--skip", command->skip, "leave these categories out")
        ->delimiter(',')
        ->type_name("CATEGORY,...")
        ->excludes(only);
    // The default shown in the help is read from the struct here, so its fields must hold their
    // defaults before this call.
    check->add_option("--streaming-frames", command->streamingFrames,
                             "frames each streaming check captures")
        ->capture_default_str()
        ->check(CLI::Range(2, 10000));
    check->add_option("--time-limit", command->checkSeconds,
                      "real seconds a check may take before it counts as hung")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    check->add_flag("--realtime", command->realtime,
                    "fields at 59.94 a second instead of as fast as they go");
    return check;
}

int RunCheckCommand(const CheckCommand& command, const CheckTarget& target)
{
    std::vector<std::string_view> categories;
    // Names are checked before the board file is opened, so a mistyped category gives the usage
    // code whatever else is wrong.
    if (std::string error = SelectCategories(command.only, command.skip, &categories);
        !error.empty()) {
        target.error(error + " (" + CategoryList() + ")");
        return kUsage;
    }
    Target pass;
    pass.driverPath = target.driverPath;
    pass.chipId = target.chipId;
    pass.streamingFrames = command.streamingFrames;
    pass.realtime = command.realtime;
    pass.checkSeconds = command.checkSeconds;
    // The built-in board text stands unless a file is named, whose whole content then replaces it.
    pass.boardText = std::string(board::DefaultInf());
    if (!target.boardFile.empty()) {
        std::ifstream in(target.boardFile);
        if (!in) {
            target.error("cannot read the board file " + target.boardFile + ": " +
                         std::strerror(errno));
            return kFailed;
        }
        std::stringstream text;
        text << in.rdbuf();
        pass.boardText = text.str();
    }
    TextReporter text(std::cout);
    JsonReporter json(std::cout);
    // Both reporters exist, but the pass gets one; the cast gives the two branches a common type.
    Reporter& reporter = target.json ? static_cast<Reporter&>(json) : text;
    Totals totals;
    // An error here means the pass itself could not be done, so the totals are left unread.
    if (std::string error = RunChecks(pass, categories, reporter, &totals); !error.empty()) {
        target.error(error);
        return kFailed;
    }
    return totals.failed == 0 ? 0 : kFailed;
}

}  // namespace vexsim::check

// vexsim check: the conformance pass from the command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vexsim::check {

struct CheckCommand {
    std::vector<std::string> only;
    std::vector<std::string> skip;
    int streamingFrames = 30;
    bool realtime = false;
    int checkSeconds = 60;
};

// Adds the `check` subcommand and its options to the tool; `command` holds
// what they parse to and must outlive the parse.
CLI::App* AddCheckCommand(CLI::App& tool, CheckCommand* command);

// What the tool's global options give the pass.
struct CheckTarget {
    std::string driverPath;
    std::string boardFile;  // empty: the board's own installer INF
    int chipId = -1;
    bool json = false;
    // Writes an error line on standard error, as the tool's other errors.
    std::function<void(const std::string&)> error;
};

// Runs the pass and prints its lines and totals: 0 when nothing failed,
// 1 when a check failed or the driver could not be checked (one line on
// standard error), 2 for an unknown category.
int RunCheckCommand(const CheckCommand& command, const CheckTarget& target);

}  // namespace vexsim::check

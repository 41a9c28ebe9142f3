// One category of checks in a child process of its own, on a fresh board:
// the child builds the board, loads the driver, runs the checks and
// unloads, and tells the parent of each check as it begins and ends. A
// child that dies (a signal, a sanitizer's exit, a verifier abort) or
// stays silent past a check's time limit fails the check that was running,
// naming the signal and the last request the host sent; the category's
// checks left are not run, and the pass goes on with the next category.
#pragma once

#include <string>
#include <vector>

#include "tools/check/runner.h"

namespace vexsim::check {

// Runs `checks` (of one category, in order) and reports each; adds the
// category's verifier reports and its unload to `history` for the
// categories after it. Empty on success, else why the driver cannot be
// checked at all.
std::string RunCategory(const Target& target, const std::vector<const Check*>& checks,
                        PassHistory& history, Reporter& reporter);

}  // namespace vexsim::check

// vexsim script: a file (or standard input) of actions, one a line, run in
// order on one board; a failed action does not stop it, but the exit code
// is then 1.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/global.h"

namespace vexsim::tool {

CLI::App* AddScriptCommand(CLI::App& app, std::string* file);
int RunScriptFile(const Global& global, const std::string& file);

}  // namespace vexsim::tool

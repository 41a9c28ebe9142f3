// vexsim vmi: one operation of the VMI library, loaded with its port
// service, and what the service and the serial device received.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/global.h"

namespace vexsim::tool {

struct VmiOptions {
    std::string library;
    std::vector<std::string> words;  // the operation and its numbers
};

CLI::App* AddVmiCommand(CLI::App& app, VmiOptions* options);
int RunVmiCommand(const Global& global, const VmiOptions& options);

}  // namespace vexsim::tool

// vexsim regs and trace: the decoder's registers by name after an action,
// and the I2C transactions of it, decoded with register names and the busy
// answers the bus gave.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/capture_command.h"
#include "tools/global.h"

namespace vexsim::tool {

struct BusOptions {
    std::string size = "320x240";
    int frames = 1;  // captured after the driver's start (0: none)
    Picture picture;
};

CLI::App* AddRegsCommand(CLI::App& app, BusOptions* options);
CLI::App* AddTraceCommand(CLI::App& app, BusOptions* options);
int RunRegs(const Global& global, const BusOptions& options);
int RunTrace(const Global& global, const BusOptions& options);

}  // namespace vexsim::tool

// vexsim props: get (NAME) or set (NAME=VALUE) adapter properties by name.
// A value is parsed as its property's type; a set is read back, and one
// the driver refuses or leaves unchanged fails.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/global.h"

namespace vexsim::tool {

CLI::App* AddPropsCommand(CLI::App& app, std::vector<std::string>* items);
int RunProps(const Global& global, const std::vector<std::string>& items);

}  // namespace vexsim::tool

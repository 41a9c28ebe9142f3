// The report's section on a clip on a board input (bench/clip_bench.cpp).
#pragma once

#include <map>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace vexbench {

// The report's body from the runs by name; a run missing from them is
// reported as missing.
void ClipSection(std::ostream& out, const std::map<std::string, nlohmann::json>& runs);

}  // namespace vexbench

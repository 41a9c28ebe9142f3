// Runs vexsim check as a user does and reads back its lines.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace checktest {

struct CheckRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    // With --json: the document's driver, its checks and its totals.
    std::string driver;
    std::vector<nlohmann::json> checks;
    nlohmann::json totals;

    // "ok", "warn" or "fail"; empty when the check did not run.
    std::string ResultOf(const std::string& check) const;
    std::string WhyOf(const std::string& check) const;
};

// vexsim with `global` options, then `check` with `options`; the lines are
// parsed when `options` or `global` holds --json.
CheckRun RunCheck(const std::string& global, const std::string& options = "");

}  // namespace checktest

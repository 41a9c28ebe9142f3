// The pass's two outputs: a line a check and the totals as text, or one
// JSON object a check and one for the totals.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "tools/check/runner.h"

namespace vexsim::check {

// "catalogue.format-ranges: ok", "...: FAIL: why", "...: warn: why",
// "...: not run: why", then
// "Total for vexcap: N, Succeeded: N, Failed: N, Warnings: N, Not run: N".
class TextReporter : public Reporter {
public:
    explicit TextReporter(std::ostream& out) : out_(out) {}
    void Result(const Check& check, const Outcome& outcome) override;
    void Finish(std::string_view driver, const Totals& totals) override;

private:
    std::ostream& out_;
};

// One document, written once the pass is done:
// {"driver":...,"checks":[{"check":...,"category":...,"rule":...,
// "result":"ok"|"warn"|"fail"|"not run","why":...},...],
// "totals":{"total":N,"succeeded":N,"failed":N,"warnings":N,"not_run":N}}.
class JsonReporter : public Reporter {
public:
    explicit JsonReporter(std::ostream& out) : out_(out) {}
    void Result(const Check& check, const Outcome& outcome) override;
    void Finish(std::string_view driver, const Totals& totals) override;

private:
    std::ostream& out_;
    nlohmann::ordered_json checks_ = nlohmann::ordered_json::array();
};

}  // namespace vexsim::check

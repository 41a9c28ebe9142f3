// The conformance pass's vocabulary: a check (name, category, the rule it
// holds the driver to, and its body), what a check found, and its outcome.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexsim::check {

class Session;

// NotRun: the check had nothing to judge.
enum class Verdict { Ok, Warn, Fail, NotRun };

struct Outcome {
    Verdict verdict = Verdict::Ok;
    std::string why;  // empty for a plain ok
};

// What a check found, one line a finding: a failure (what was sent, what
// came back, what the contract wants) or a warning.
class Findings {
public:
    void Fail(std::string what);
    void Warn(std::string what);
    // A fact worth printing beside an ok ("5 streams").
    void Note(std::string what);
    // Why the check had nothing to judge; it then counts as not run,
    // unless it also failed.
    void NotRun(std::string why);
    bool Failed() const { return !failures_.empty(); }
    // Failures win, then not run, then warnings; a long list keeps its
    // first lines and counts the rest.
    Outcome ToOutcome() const;

private:
    std::vector<std::string> failures_;
    std::vector<std::string> warnings_;
    std::vector<std::string> notes_;
    std::vector<std::string> notRun_;
};

using CheckBody = void (*)(Session& session, Findings& findings);

struct Check {
    std::string_view name;      // "catalogue.format-ranges"
    std::string_view category;  // "catalogue"
    std::string_view rule;      // what the contract wants, in one sentence
    CheckBody run;
};

}  // namespace vexsim::check

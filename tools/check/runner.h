// Runs the checks of the chosen categories against one driver and reports
// each as it ends. Each category runs in a process of its own on a fresh
// board (category_process.h), so that a driver that crashes or hangs fails
// the check that was running and the pass goes on. The verifier records
// throughout: every report made while a check runs fails that check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/check/check.h"
#include "tools/check/session.h"

namespace vexsim::check {

struct Totals {
    int total = 0;
    int succeeded = 0;  // ok or warn
    int failed = 0;
    int warnings = 0;   // checks that warned
    int notRun = 0;     // checks that had nothing to judge
};

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void Result(const Check& check, const Outcome& outcome) = 0;
    virtual void Finish(std::string_view driver, const Totals& totals) = 0;
};

// Empty on success, else the one line that says why the driver could not
// be checked at all.
std::string RunChecks(const Target& target, const std::vector<std::string_view>& categories,
                      Reporter& reporter, Totals* totals);

// One check against the session: its findings and every verifier report
// made meanwhile, which the session keeps under the check's name.
Outcome RunOne(const Check& check, Session& session);

// What a check does first: false, with why it is not run, when the adapter
// did not start and there is nothing to check.
bool NeedsAdapter(Session& session, Findings& findings);

}  // namespace vexsim::check

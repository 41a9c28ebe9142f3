/*
 * Drives a pass and judges single checks. RunChecks gathers each category's checks from the
 * registry and hands them to RunCategory, and the results come back through a counting wrapper
 * that updates the totals before passing them on. RunOne and NeedsAdapter work a level below, on a
 * live session.
 */
#include "tools/check/runner.h"

#include "tools/check/category_process.h"
#include "tools/check/registry.h"

namespace vexsim::check {
namespace {

std::string Describe(const kernel::VerifierReport& report)
{
    std::string text = "verifier: " + report.rule + " (" + report.caller + ")";
    if (!report.detail.empty())
        text += ": " + report.detail;
    return text;
}

// A warning counts as a success too, so total equals succeeded + failed + notRun. One ok, one warn
// and one fail give total 3, succeeded 2, failed 1, warnings 1.
void Count(const Outcome& outcome, Totals& totals)
{
    totals.total++;
    switch (outcome.verdict) {
    case Verdict::Fail:
        totals.failed++;
        break;
    case Verdict::NotRun:
        totals.notRun++;
        break;
    case Verdict::Warn:
        totals.warnings++;
        totals.succeeded++;
        break;
    case Verdict::Ok:
        totals.succeeded++;
        break;
    }
}

// Counts each result as it is reported.
class CountingReporter : public Reporter {
public:
    CountingReporter(Reporter& inner, Totals& totals) : inner_(inner), totals_(totals) {}
    void Result(const Check& check, const Outcome& outcome) override
    {
        Count(outcome, totals_);
        inner_.Result(check, outcome);
    }
    void Finish(std::string_view driver, const Totals& totals) override
    {
        inner_.Finish(driver, totals);
    }

private:
    Reporter& inner_;
    Totals& totals_;
};

}  // namespace

Outcome RunOne(const Check& check, Session& session)
{
    Findings findings;
    check.run(session, findings);
    // Taken straight after the check, so that its reports are not charged to the next one. They
    // are described first, because Attribute is then given the vector by move.
    std::vector<kernel::VerifierReport> reports = kernel::TakeVerifierReports();
    for (const kernel::VerifierReport& report : reports)
        findings.Fail(Describe(report));
    session.Attribute(check.name, std::move(reports));
    return findings.ToOutcome();
}

bool NeedsAdapter(Session& session, Findings& findings)
{
    if (session.Ready())
        return true;
    // Unloading is asked about first: a catalogue that was read well has an empty problem, which
    // would leave the check without a reason.
    findings.NotRun(session.IsUnloaded() ? std::string("the driver is unloaded")
                                         : session.GetCatalogue().problem);
    return false;
}

std::string RunChecks(const Target& target, const std::vector<std::string_view>& categories,
                      Reporter& reporter, Totals* totals)
{
    *totals = {};
    CountingReporter counting(reporter, *totals);
    PassHistory history;
    for (std::string_view category : categories) {
        // The pointers stay valid because AllChecks returns a static list.
        std::vector<const Check*> checks;
        for (const Check& check : AllChecks())
            if (check.category == category)
                checks.push_back(&check);
        // An error ends the pass before Finish, so no totals are printed. The one history goes to
        // every category in turn.
        if (std::string error = RunCategory(target, checks, history, counting); !error.empty())
            return error;
    }
    reporter.Finish(DriverName(target), *totals);
    return {};
}

}  // namespace vexsim::check

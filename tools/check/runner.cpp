/*
 * Starts one session for a target, runs the checks of the chosen categories on it in registry
 * order, and counts and reports each outcome before the next check begins. The checks share that
 * session, so what one does to it is there for those that follow.
 */
#include "tools/check/runner.h"

#include <algorithm>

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

Outcome Run(const Check& check, Session& session)
{
    Findings findings;
    check.run(session, findings);
    // Taken straight after the check so that its reports count against it and not the next one.
    std::vector<kernel::VerifierReport> reports = kernel::TakeVerifierReports();
    for (const kernel::VerifierReport& report : reports)
        findings.Fail(Describe(report));
    // The reports are moved away here, so they must be described first.
    session.Attribute(check.name, std::move(reports));
    return findings.ToOutcome();
}

// A warning also counts as a success: one ok, one warn and one fail give total 3, succeeded 2,
// failed 1, warnings 1.
void Count(const Outcome& outcome, Totals& totals)
{
    totals.total++;
    if (outcome.verdict == Verdict::Fail) {
        totals.failed++;
        return;
    }
    totals.succeeded++;
    if (outcome.verdict == Verdict::Warn)
        totals.warnings++;
}

}  // namespace

bool NeedsAdapter(Session& session, Findings& findings)
{
    if (session.Ready())
        return true;
    findings.Fail("not run: " + (session.IsUnloaded() ? std::string("the driver is unloaded")
                                                      : session.GetCatalogue().problem));
    return false;
}

std::string RunChecks(const Target& target, const std::vector<std::string_view>& categories,
                      Reporter& reporter, Totals* totals)
{
    Session session(target);
    // On a failed start neither the totals nor the reporter is touched.
    if (std::string error = session.Start(); !error.empty())
        return error;
    *totals = {};
    for (const Check& check : AllChecks()) {
        if (std::find(categories.begin(), categories.end(), check.category) == categories.end())
            continue;
        const Outcome outcome = Run(check, session);
        Count(outcome, *totals);
        reporter.Result(check, outcome);
    }
    reporter.Finish(session.DriverName(), *totals);
    return {};
}

}  // namespace vexsim::check

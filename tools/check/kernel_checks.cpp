// Kernel rules: the unload (and each category's before), then every
// verifier report of the whole pass, each kind under the check named for
// its rule. A report also failed the check that was running when it came.
#include <algorithm>

#include "sim/host/rules.h"
#include "sim/kernel/verifier.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

namespace kr = kernel::rules;
namespace hr = host::rules;

using RuleGroup = std::vector<std::string_view>;

// The rules each kernel check answers for, by its index here;
// kernel.other-rules takes the reports of every rule not named.
enum Group { kCompletedTwice, kUnderSpinLock, kRaisedIrql, kPoolLeak, kThreadLeft };

const std::vector<RuleGroup>& RuleGroups()
{
    static const std::vector<RuleGroup> kGroups = {
        {hr::CompletedTwice, hr::UnknownRequest},
        {hr::CompletedUnderSpinLock, hr::EventSignalledUnderSpinLock, hr::CompletedAtWrongIrql},
        {kr::WaitAtRaisedIrql, kr::DelayAtRaisedIrql, kr::CallAbovePassive,
         kr::PagedPoolAtRaisedIrql},
        {kr::PoolLeak},
        {kr::ThreadStillRunning},
    };
    return kGroups;
}

bool InGroup(const RuleGroup& group, const std::string& rule)
{
    return std::find(group.begin(), group.end(), rule) != group.end();
}

// Fails with every report of the pass whose rule `belongs`.
template <typename Belongs>
void FailReports(Session& session, Findings& findings, Belongs belongs)
{
    size_t count = 0;
    for (const AttributedReport& attributed : session.Reports()) {
        const kernel::VerifierReport& report = attributed.report;
        if (!belongs(report.rule))
            continue;
        count++;
        std::string text = report.rule + " during " + attributed.check + " (" + report.caller + ")";
        if (!report.detail.empty())
            text += ": " + report.detail;
        findings.Fail(text);
    }
    if (count == 0)
        findings.Note("no report");
}

template <Group Rules>
void CheckGroup(Session& session, Findings& findings)
{
    FailReports(session, findings,
                [](const std::string& rule) { return InGroup(RuleGroups()[Rules], rule); });
}

void CheckOtherRules(Session& session, Findings& findings)
{
    FailReports(session, findings, [](const std::string& rule) {
        return std::none_of(RuleGroups().begin(), RuleGroups().end(),
                            [&](const RuleGroup& group) { return InGroup(group, rule); });
    });
}

// The adapter removed and the driver unloaded: the host's check of what
// it left behind reports each block of pool and each thread.
void CheckUnload(Session& session, Findings& findings)
{
    for (const std::string& problem : session.EarlierUnloadProblems())
        findings.Fail(problem);
    if (session.IsUnloaded()) {
        findings.NotRun("the driver is unloaded");
        return;
    }
    if (!session.Unload())
        findings.Fail("the driver left pool of its tag or a system thread behind");
}

}  // namespace

std::vector<Check> KernelChecks()
{
    return {
        {"kernel.unload", "kernel",
         "removing the adapter and unloading the driver leave no pool of its tag and no "
         "system thread",
         CheckUnload},
        {"kernel.completed-twice", "kernel", "no request is completed twice or unknown to the host",
         CheckGroup<kCompletedTwice>},
        {"kernel.completion-under-spin-lock", "kernel",
         "no request is completed and no event signalled while a spin lock is held or at the "
         "wrong IRQL",
         CheckGroup<kUnderSpinLock>},
        {"kernel.wait-at-raised-irql", "kernel",
         "no wait, delay, paged pool or passive-level service at DISPATCH_LEVEL or above",
         CheckGroup<kRaisedIrql>},
        {"kernel.pool-leak-at-unload", "kernel", "no pool block of the driver outlives its unload",
         CheckGroup<kPoolLeak>},
        {"kernel.thread-left-running", "kernel", "no system thread of the driver outlives it",
         CheckGroup<kThreadLeft>},
        {"kernel.other-rules", "kernel",
         "no other rule of the verifier or the host is broken during the pass", CheckOtherRules},
    };
}

}  // namespace vexsim::check

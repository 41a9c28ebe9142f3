// Power: D3 then D0 keeps every settable property's value, and the streams
// open again.
#include "tools/check/controls.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

// A value of the control other than the one it has, where there is one.
std::optional<LONG> Another(const Control& control, const std::optional<LONG>& now)
{
    // An empty `now` differs from every value, so a control whose get failed is given its first
    // valid value. With valid values 0 and 1 and a current 0, the answer is 1. If nothing differs,
    // the first valid value is returned although it equals the current one.
    for (LONG value : control.valid)
        if (value != now)
            return value;
    return control.valid.empty() ? std::nullopt : std::optional<LONG>(control.valid.front());
}

void CheckPowerKeepsSettings(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    const std::vector<Control> controls = ControlsOf(session, AnnouncedDeviceProperties(session));
    std::vector<std::optional<LONG>> before;
    std::vector<std::optional<LONG>> chosen;
    // `before`, `chosen` and `controls` share one index. A refused set clears its `chosen` entry,
    // which takes that control out of the comparison after power-up.
    for (const Control& control : controls) {
        before.push_back(control.get());
        chosen.push_back(Another(control, before.back()));
        if (chosen.back() && control.set(*chosen.back()) != STATUS_SUCCESS)
            chosen.back().reset();
    }

    host::Adapter& adapter = *session.Adapter();
    // D0 is requested even when D3 was refused, so the device is not left powered down, and the
    // settings are compared in either case.
    const NTSTATUS down = adapter.ChangePowerState(PowerDeviceD3).status;
    const NTSTATUS up = adapter.ChangePowerState(PowerDeviceD0).status;
    if (down != STATUS_SUCCESS || up != STATUS_SUCCESS)
        findings.Fail("SRB_CHANGE_POWER_STATE answered " + StatusName(down) + " for D3 and " +
                      StatusName(up) + " for D0");

    for (size_t i = 0; i < controls.size(); i++) {
        if (!chosen[i])
            continue;
        const std::optional<LONG> after = controls[i].get();
        // A get that fails after D0 gives an empty optional, which also differs from the chosen
        // value and is reported as "nothing".
        if (after != chosen[i])
            findings.Fail(controls[i].name + ": set to " + std::to_string(*chosen[i]) +
                          " before D3, after D0 a get reads " +
                          (after ? std::to_string(*after) : std::string("nothing")));
        // The earlier value is put back after the comparison, and only where it could be read; the
        // answer to this set is not checked.
        if (before[i])
            controls[i].set(*before[i]);
    }
    // No stream is opened here until the power cycle is over, so what is tested is a fresh open,
    // not a stream surviving D3.
    OpenedStreams streams(session);
    if (std::string why = streams.StartVideoPorts(); !why.empty())
        findings.Fail(why + " after D3 and D0");
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        std::string why;
        // Find skips the video ports that StartVideoPorts has opened, so they do not get a second
        // instance.
        if (streams.Find(entry.number) == nullptr && streams.Open(entry.number, &why) == nullptr)
            findings.Fail(why + " after D3 and D0");
    }
    findings.Note(std::to_string(controls.size()) + " controls");
}

}  // namespace

std::vector<Check> PowerChecks()
{
    return {
        {"power.d3-d0", "power",
         "D3 then D0 keeps every settable property's value and the streams open again",
         CheckPowerKeepsSettings},
    };
}

}  // namespace vexsim::check

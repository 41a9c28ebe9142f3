// Power: D3 then D0 keeps every settable property's value, and the streams
// open again; D3 while each capture stream runs with reads queued: the
// requests that arrive in D3 are answered, every read comes back by STOP,
// and after D0, a new surface (the old ones are lost) and a restart,
// frames arrive again.
#include "tools/check/capture_run.h"
#include "tools/check/capture_streams.h"
#include "tools/check/controls.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

// A value of the control other than the one it has, where there is one.
std::optional<LONG> Another(const Control& control, const std::optional<LONG>& now)
{
    // The first valid value that differs from `now` wins: with 0, 10 and 20 valid and 0 set, the
    // answer is 10. An empty `now` compares unequal to every LONG, so the first valid value is
    // taken then.
    for (LONG value : control.valid)
        if (value != now)
            return value;
    // Reached with an empty list, or with one that holds nothing but the current value. For a list
    // of just 5 with 5 set the answer is 5 again, so such a control still takes part in the check.
    return control.valid.empty() ? std::nullopt : std::optional<LONG>(control.valid.front());
}

// Moves each control off its present value where it has another, so that a fall back to the
// earlier value over D3 and D0 shows up as a difference. The old values are put back before any
// stream is opened.
void CheckPowerKeepsSettings(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    const std::vector<Control> controls = ControlsOf(session, AnnouncedDeviceProperties(session));
    std::vector<std::optional<LONG>> before;
    std::vector<std::optional<LONG>> chosen;
    // `before` and `chosen` get one entry for each control whatever the get and set answer,
    // because the loop after D0 uses one index for all three lists.
    for (const Control& control : controls) {
        before.push_back(control.get());
        chosen.push_back(Another(control, before.back()));
        // A refused set empties the entry, which takes the control out of the comparison after D0:
        // only a value the driver accepted is expected to survive.
        if (chosen.back() && control.set(*chosen.back()) != STATUS_SUCCESS)
            chosen.back().reset();
    }

    host::Adapter& adapter = *session.Adapter();
    const NTSTATUS down = adapter.ChangePowerState(PowerDeviceD3).status;
    const NTSTATUS up = adapter.ChangePowerState(PowerDeviceD0).status;
    // Both statuses are judged after both changes are sent, so D0 is asked for even when D3
    // failed. A failure is recorded and the values are compared all the same.
    if (down != STATUS_SUCCESS || up != STATUS_SUCCESS)
        findings.Fail("SRB_CHANGE_POWER_STATE answered " + StatusName(down) + " for D3 and " +
                      StatusName(up) + " for D0");

    for (size_t i = 0; i < controls.size(); i++) {
        if (!chosen[i])
            continue;
        const std::optional<LONG> after = controls[i].get();
        // `chosen[i]` holds a value here, so an empty `after` counts as a difference too and is
        // reported as "nothing".
        if (after != chosen[i])
            findings.Fail(controls[i].name + ": set to " + std::to_string(*chosen[i]) +
                          " before D3, after D0 a get reads " +
                          (after ? std::to_string(*after) : std::string("nothing")));
        if (before[i])
            controls[i].set(*before[i]);
    }
    OpenedStreams streams(session);
    if (std::string why = streams.StartVideoPorts(); !why.empty())
        findings.Fail(why + " after D3 and D0");
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        std::string why;
        // Find passes over the streams already open in `streams`, so none is opened twice. A
        // stream that fails to open is reported and the loop goes on to the next.
        if (streams.Find(entry.number) == nullptr && streams.Open(entry.number, &why) == nullptr)
            findings.Fail(why + " after D3 and D0");
    }
    findings.Note(std::to_string(controls.size()) + " controls");
}

// Frames a capture reads before D3 and after D0.
constexpr size_t kFramesAround = 3;
// Fields that pass in D3.
constexpr DWORD kFieldsInD3 = 8;

// Requests a client may send while the device sleeps: a get of each
// announced device property and the stream's state, each to be answered
// whatever its status, and a read, to come back by STOP at the latest.
host::Request SendInD3(Session& session, host::Stream& stream, const CaptureRun& run,
                       const std::string& where, Findings& findings)
{
    for (const AnnouncedProperty& property : AnnouncedDeviceProperties(session)) {
        if (!property.CanGet())
            continue;
        const std::vector<uint8_t> request = RequestRecord(property, KSPROPERTY_TYPE_GET);
        const host::PropertyReply reply =
            Send(session, property, request, DataBuffer(property, request, DataSize(property)));
        if (!reply.result.completed)
            findings.Fail(property.name + ": a get sent in D3 was not answered");
    }
    const host::RequestResult state = stream.SendControl(SRB_GET_STREAM_STATE, {}, kPatience);
    if (!state.completed)
        findings.Fail(where + ": SRB_GET_STREAM_STATE sent in D3 was not answered");
    // Handed back without a wait, since the read may stay pending all through D3. The caller waits
    // for it once the stream is back in STOP.
    return Read(stream, FrameBytes(run.format));
}

// A return inside the body ends only that call of it. A failed power change is recorded without
// returning, so the D0 request is sent whatever D3 answered.
void CheckD3WhileRunning(Session& session, Findings& findings)
{
    ForEachCaptureRun(session, findings, true, [&](OpenedStreams& streams,
                                                   host::Stream& stream, CaptureRun& run,
                                                   const std::string& where) {
        std::string why = streams.Walk(stream, KSSTATE_RUN);
        if (!why.empty()) {
            findings.Fail(where + ": " + why);
            return;
        }
        FrameReader reader(session, stream, run);
        // Frames must flow before D3, or their absence after D0 would say nothing about the power
        // change. The same reader is kept across D3, as its queued reads are the ones that must
        // come back.
        if (!reader.ReadFrames(kFramesAround)) {
            findings.Fail(where + ": no frames before D3: " + run.stall);
            return;
        }
        host::Adapter& adapter = *session.Adapter();
        const NTSTATUS down = adapter.ChangePowerState(PowerDeviceD3).status;
        if (down != STATUS_SUCCESS)
            findings.Fail(where + " running: SRB_CHANGE_POWER_STATE to D3 answered " +
                          StatusName(down));
        const host::Request lateRead = SendInD3(session, stream, run, where, findings);
        for (DWORD i = 0; i < kFieldsInD3; i++)
            session.Field();
        const NTSTATUS up = adapter.ChangePowerState(PowerDeviceD0).status;
        if (up != STATUS_SUCCESS)
            findings.Fail(where + ": SRB_CHANGE_POWER_STATE to D0 after D3 answered " +
                          StatusName(up));
        if (why = streams.NewSurfaces(); !why.empty()) {
            findings.Fail(why + " after D0");
            return;
        }
        // From here `why` keeps the first failure, and each later step runs only while it is
        // empty. STOP comes first because it is the point by which both the reader's reads and the
        // one sent in D3 must have come back; only then is the stream run again.
        why = streams.Walk(stream, KSSTATE_STOP);
        if (why.empty() && !reader.TakeBack())
            why = "a read queued before D3 still with the driver after STOP";
        if (why.empty() && !lateRead.Wait(kPatience))
            why = "the read sent in D3 still with the driver after STOP";
        if (why.empty())
            why = streams.Walk(stream, KSSTATE_RUN);
        if (!why.empty()) {
            findings.Fail(where + " after D3 and D0: " + why);
            return;
        }
        // `run.frames` goes on growing over both halves of the run, so the frames after the
        // restart are counted from here. With 3 held at this point and 5 after a stall, the
        // failure reads 2 of 3.
        const size_t before = run.frames.size();
        if (!reader.ReadFrames(kFramesAround))
            findings.Fail(where + ": " + std::to_string(run.frames.size() - before) + " of " +
                          std::to_string(kFramesAround) + " frames after D3, D0 and a restart: " +
                          run.stall);
        streams.Walk(stream, KSSTATE_STOP);
        reader.TakeBack();
        findings.Note(where + ": " + std::to_string(run.frames.size()) + " frames");
    });
}

}  // namespace

// The check functions sit in the unnamed namespace, so code outside this file reaches them through
// this list.
std::vector<Check> PowerChecks()
{
    return {
        {"power.d3-d0", "power",
         "D3 then D0 keeps every settable property's value and the streams open again",
         CheckPowerKeepsSettings},
        {"power.d3-while-running", "power",
         "D3 while a capture stream runs with reads queued: the power change and the requests "
         "sent in D3 are answered, every read comes back by STOP, and after D0 and a restart "
         "frames arrive",
         CheckD3WhileRunning},
    };
}

}  // namespace vexsim::check

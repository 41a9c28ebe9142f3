// Events: every announced event enabled and disabled; the video port's
// format-change events delivered when the display changes; none signalled
// once disabled, or once its stream closed. The host reports a signal of
// an entry that is not enabled, or on a stream that is not open, to the
// verifier, which fails the check that was running.
#include "sim/ddraw/ddraw.h"
#include "sim/host/events.h"
#include "tools/check/capture_streams.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"

namespace vexsim::check {
namespace {

// body(streams) with the streams that have event tables open in
// `streams`, the video-port ones connected and running.
template <typename Body>
void WithEventStreams(Session& session, Findings& findings, Body body)
{
    // The video-port streams are already in `streams` when this lambda runs, so the Find below
    // keeps them from being opened a second time. A stream without event entries is not opened
    // here.
    WithVideoPorts(session, findings, [&](OpenedStreams& streams) {
        for (const StreamEntry& entry : session.GetCatalogue().streams) {
            std::string why;
            if (entry.info.NumStreamEventArrayEntries != 0 &&
                streams.Find(entry.number) == nullptr &&
                streams.Open(entry.number, &why) == nullptr) {
                // One stream that does not open ends the whole check: the return leaves the lambda
                // before `body` is called, so no events are tried on a partial set.
                findings.Fail(why);
                return;
            }
        }
        body(streams);
    });
}

// Calls body(stream, set, id, name) for each event in the tables of the open streams, with a name
// such as "stream 2 ... event 0" ready for findings. The streams must stay open for the whole
// walk.
template <typename Body>
void ForEachEvent(Session& session, OpenedStreams& streams, Body body)
{
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        // Null for a stream that is not open, which makes the loop condition false at once and
        // skips the stream. The table pointers are tested next to their counts, so a count without
        // a table is not followed.
        host::Stream* stream = streams.Find(entry.number);
        for (ULONG i = 0; stream != nullptr && entry.info.StreamEventsArray != nullptr &&
                          i < entry.info.NumStreamEventArrayEntries;
             i++) {
            const KSEVENT_SET& set = entry.info.StreamEventsArray[i];
            for (ULONG k = 0; set.Set != nullptr && set.EventItem != nullptr && k < set.EventsCount;
                 k++)
                body(*stream, *set.Set, set.EventItem[k].EventId,
                     "stream " + std::to_string(entry.number) + " " + SetName(*set.Set) +
                         " event " + std::to_string(set.EventItem[k].EventId));
        }
    }
}

void EnableAndDisable(Session& session, OpenedStreams& streams, Findings& findings)
{
    size_t events = 0;
    ForEachEvent(session, streams, [&](host::Stream& stream, const GUID& set, ULONG id,
                                       const std::string& name) {
        // Counted before the enable, so the note also covers events that were refused.
        events++;
        const host::StreamEvent event = host::EnableStreamEvent(stream, set, id);
        // Both the status and the event's own state must agree. The return leaves only this
        // callback: no disable is sent for an event that was not enabled, and the walk goes on
        // with the next one.
        if (event.EnableStatus() != STATUS_SUCCESS || !event.IsEnabled()) {
            findings.Fail(name + ": the enable answered " + StatusName(event.EnableStatus()));
            return;
        }
        // Disabled before the walk moves on, so this check does not pile up enabled events on a
        // stream.
        const NTSTATUS disabled = host::DisableStreamEvent(event);
        if (disabled != STATUS_SUCCESS)
            findings.Fail(name + ": the disable answered " + StatusName(disabled));
    });
    findings.Note(std::to_string(events) + " events");
}

void CheckEnableDisable(Session& session, Findings& findings)
{
    WithEventStreams(session, findings, [&](OpenedStreams& streams) {
        EnableAndDisable(session, streams, findings);
    });
}

// A display mode change and a DOS box each make the video port's client
// renegotiate: every enabled format-change event is signalled after each.
void SignalFormatChanges(Session& session, OpenedStreams& streams, Findings& findings)
{
    struct Enabled {
        host::StreamEvent event;
        std::string name;
    };
    // These events stay enabled through both changes, each with the name its findings need. One
    // whose enable fails is reported and left out, so it is not also reported as unsignalled.
    std::vector<Enabled> enabled;
    ForEachEvent(session, streams, [&](host::Stream& stream, const GUID& set, ULONG id,
                                       const std::string& name) {
        if (!IsFormatChange(set, id))
            return;
        const host::StreamEvent event = host::EnableStreamEvent(stream, set, id);
        if (event.EnableStatus() == STATUS_SUCCESS)
            enabled.push_back({event, name});
        else
            findings.Fail(name + ": the enable answered " + StatusName(event.EnableStatus()));
    });
    const struct {
        void (*fire)();
        const char* what;
    } changes[] = {{ddraw::FireDisplayModeChange, "a display mode change"},
                   {ddraw::FireDosBox, "a DOS box"}};
    for (const auto& change : changes) {
        // Counts are taken afresh before each change, since the earlier one has already raised
        // them. An event that went from 0 to 1 on the mode change must pass 1 on the DOS box; a
        // comparison with zero would accept the old signal.
        std::vector<uint64_t> before;
        for (const Enabled& event : enabled)
            before.push_back(event.event.SignalCount());
        change.fire();
        // Compared as soon as the change returns, without a wait, so a signal has to have arrived
        // by then. Entry i of `before` belongs to event i.
        for (size_t i = 0; i < enabled.size(); i++)
            if (enabled[i].event.SignalCount() == before[i])
                findings.Fail(enabled[i].name + ": not signalled after " + change.what);
        // Such changes cost DirectDraw clients their surfaces, so new ones are made before the
        // next change is fired. A failure is reported, and the loop still goes on.
        if (std::string why = streams.NewSurfaces(); !why.empty())
            findings.Fail(why + " after " + change.what);
    }
    // Done inside the callback of WithEventStreams, while the streams the events belong to are
    // still open.
    for (const Enabled& event : enabled)
        host::DisableStreamEvent(event.event);
    findings.Note(std::to_string(enabled.size()) + " format-change events");
}

void CheckDisplayEvents(Session& session, Findings& findings)
{
    WithEventStreams(session, findings, [&](OpenedStreams& streams) {
        SignalFormatChanges(session, streams, findings);
    });
}

// Each change the display makes, with the video-port streams given new
// surfaces after it as their client does.
void ChangeTheDisplay(OpenedStreams& streams, Findings& findings)
{
    for (void (*fire)() : {ddraw::FireDisplayModeChange, ddraw::FireDosBox}) {
        fire();
        if (std::string why = streams.NewSurfaces(); !why.empty())
            findings.Fail(why + " after a display change");
    }
}

// Enabled events with the signals each had so far.
struct Listening {
    host::StreamEvent event;
    std::string name;
    uint64_t signals = 0;
};

// Fails each event not signalled since its count was taken, then takes
// the counts again.
void WantSignalled(std::vector<Listening>& listening, const std::string& after,
                   Findings& findings)
{
    for (Listening& one : listening) {
        if (one.event.SignalCount() == one.signals)
            findings.Fail(one.name + ": not signalled " + after);
        one.signals = one.event.SignalCount();
    }
}

// Two clients enable each format-change event; the first disables its
// own; the display changes: the second is signalled, and the first, as
// the host sees, never.
void CheckNoneAfterDisable(Session& session, Findings& findings)
{
    WithEventStreams(session, findings, [&](OpenedStreams& streams) {
        size_t events = 0;
        ForEachEvent(session, streams, [&](host::Stream& stream, const GUID& set, ULONG id,
                                           const std::string& name) {
            if (!IsFormatChange(set, id))
                return;
            const host::StreamEvent first = host::EnableStreamEvent(stream, set, id);
            const host::StreamEvent second = host::EnableStreamEvent(stream, set, id);
            if (first.EnableStatus() != STATUS_SUCCESS || second.EnableStatus() != STATUS_SUCCESS) {
                findings.Fail(name + ": an enable by two clients answered " +
                              StatusName(first.EnableStatus()) + " and " +
                              StatusName(second.EnableStatus()));
                return;
            }
            events++;
            if (const NTSTATUS disabled = host::DisableStreamEvent(first); disabled != STATUS_SUCCESS)
                findings.Fail(name + ": the first client's disable answered " +
                              StatusName(disabled));
            std::vector<Listening> left = {{second, name + " of the second client", 0}};
            ChangeTheDisplay(streams, findings);
            WantSignalled(left, "after a display change, once the first client disabled its own",
                          findings);
            host::DisableStreamEvent(second);
        });
        if (events == 0)
            findings.NotRun("no format-change event to enable");
        else
            findings.Note(std::to_string(events) + " events enabled twice, disabled once");
    });
}

// Every format-change event of the streams enabled; each stream with
// events closed in turn while the others stay open and running; the
// display changes: theirs are signalled, and the closed one's, as the host
// sees, never; then it opens again.
void CheckNoneAfterClose(Session& session, Findings& findings)
{
    WithEventStreams(session, findings, [&](OpenedStreams& streams) {
        size_t closed = 0;
        for (const StreamEntry& entry : session.GetCatalogue().streams) {
            host::Stream* stream = streams.Find(entry.number);
            if (stream == nullptr || entry.info.NumStreamEventArrayEntries == 0)
                continue;
            std::vector<Listening> others;
            ForEachEvent(session, streams, [&](host::Stream& owner, const GUID& set, ULONG id,
                                               const std::string& name) {
                if (!IsFormatChange(set, id))
                    return;
                const host::StreamEvent event = host::EnableStreamEvent(owner, set, id);
                if (&owner != stream && event.EnableStatus() == STATUS_SUCCESS)
                    others.push_back({event, name, event.SignalCount()});
            });
            const bool videoPort = IsVideoPortStream(entry);
            if (const NTSTATUS status = streams.Close(stream); status != STATUS_SUCCESS) {
                findings.Fail(StreamName(entry.number) + ": the close answered " +
                              StatusName(status));
                return;
            }
            closed++;
            ChangeTheDisplay(streams, findings);
            WantSignalled(others, "after a display change, once " + StreamName(entry.number) +
                                      " closed", findings);
            for (const Listening& other : others)
                host::DisableStreamEvent(other.event);
            std::string why;
            if (videoPort)
                why = streams.StartVideoPort(entry.number);
            else if (streams.Open(entry.number, &why) != nullptr)
                why.clear();
            if (!why.empty()) {
                findings.Fail(why + " after its close");
                return;
            }
        }
        if (closed == 0)
            findings.NotRun("no stream with events");
        else
            findings.Note(std::to_string(closed) + " streams closed with their events enabled");
    });
}

}  // namespace

std::vector<Check> EventChecks()
{
    return {
        {"events.enable-disable", "events",
         "every announced event is enabled and disabled with success", CheckEnableDisable},
        {"events.display-change", "events",
         "the video port's format-change events are signalled after a display mode change and "
         "after a DOS box",
         CheckDisplayEvents},
        {"events.none-after-disable", "events",
         "a format-change event enabled by two clients and disabled by one is signalled for "
         "the other alone when the display changes",
         CheckNoneAfterDisable},
        {"events.none-after-close", "events",
         "no event is signalled on a closed stream: each stream with events closed with them "
         "enabled while the others run, whose events a display change still signals",
         CheckNoneAfterClose},
    };
}

}  // namespace vexsim::check

// The streams of a check as a capture application has them: the
// video-port streams connected and running, and each capture stream
// opened with its own format and stepped to a state.
#pragma once

#include <string>
#include <vector>

#include "tools/check/capture_run.h"
#include "tools/check/client.h"
#include "tools/check/opened_streams.h"
#include "tools/check/runner.h"

namespace vexsim::check {

// body(streams) with the video-port streams open in `streams`, connected
// and running; the check fails when they do not get there.
template <typename Body>
void WithVideoPorts(Session& session, Findings& findings, Body body)
{
    if (!NeedsAdapter(session, findings))
        return;
    OpenedStreams streams(session);
    if (std::string why = streams.StartVideoPorts(); !why.empty()) {
        findings.Fail(why);
        return;
    }
    body(streams);
}

// Each capture stream in `state`, the video ports running:
// body(streams, entry, stream, format). A stream that does not open or get
// there fails the check; the body may close its stream.
template <typename Body>
void ForEachCaptureStream(Session& session, Findings& findings, KSSTATE state, Body body)
{
    WithVideoPorts(session, findings, [&](OpenedStreams& streams) {
        for (const StreamEntry& entry : session.GetCatalogue().streams) {
            if (!IsCaptureStream(entry))
                continue;
            std::string why;
            const std::vector<uint8_t> format = OwnFormat(session, entry.number, 0, &why);
            host::Stream* stream = format.empty() ? nullptr : streams.Open(entry.number, &why);
            if (stream == nullptr || !(why = streams.Walk(*stream, state)).empty()) {
                findings.Fail(why);
                continue;
            }
            body(streams, entry, *stream, format);
            streams.Close(stream);
        }
    });
}

// Every capture stream a client can read, opened for a capture run (with
// the master clock or not): body(streams, stream, run, where). A stream
// that does not open fails the check; not run when there is none (the
// streaming checks fail that).
template <typename Body>
void ForEachCaptureRun(Session& session, Findings& findings, bool withClock, Body body)
{
    if (!NeedsAdapter(session, findings))
        return;
    size_t captures = 0;
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        if (!IsCaptureStream(entry))
            continue;
        captures++;
        const std::string where = StreamName(entry.number);
        CaptureRun run;
        OpenedStreams streams(session);
        host::Stream* stream = OpenForCapture(session, streams, entry.number, run, withClock);
        if (stream == nullptr) {
            findings.Fail(where + ": " + run.error);
            continue;
        }
        body(streams, *stream, run, where);
    }
    if (captures == 0)
        findings.NotRun("no stream a client can read frames from");
}

}  // namespace vexsim::check

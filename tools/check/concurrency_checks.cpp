// Concurrency: every capture stream running at once while client threads
// change the controls, and streams opened and closed on one thread while
// the display changes on another. The host reports a request completed
// twice, and the verifier every other broken rule, to the check running.
#include <atomic>
#include <chrono>
#include <thread>

#include "sim/ddraw/ddraw.h"
#include "sim/host/events.h"
#include "tools/check/capture_run.h"
#include "tools/check/control_checks.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

// Frames each capture stream must give while the controls change.
constexpr size_t kFramesEach = 8;
// Open and close rounds of the racing check; the display changes its
// other thread makes, at least this many and as long as the rounds go on,
// this far apart.
constexpr int kRounds = 6;
constexpr int kLeastDisplayChanges = 12;
constexpr std::chrono::microseconds kBetweenDisplayChanges{200};

// One capture stream's reads while the others run too.
struct Flow {
    host::Stream* stream = nullptr;
    std::string where;
    CaptureRun run;
    DWORD kind = 0;
    std::vector<host::Request> queued;
    size_t frames = 0;
    std::optional<int64_t> lastPicture;
    std::vector<std::string> lost;  // pictures missing between two frames
};

// False when the read came back empty.
bool Take(Flow& flow, const host::Request& read)
{
    if (read.StreamHeader()->DataUsed == 0)
        return false;
    flow.frames++;
    const std::optional<int64_t> picture = PictureNumberOf(read);
    if (picture && flow.lastPicture && *picture != *flow.lastPicture + 1)
        flow.lost.push_back("picture " + std::to_string(*picture) + " after " +
                            std::to_string(*flow.lastPicture));
    flow.lastPicture = picture;
    return true;
}

// Steps fields until every flow gave kFramesEach frames and the changing
// threads are done; empty, or why the frames stopped.
std::string RunFlows(Session& session, std::vector<Flow>& flows, const std::atomic<int>& running)
{
    for (Flow& flow : flows)
        for (size_t i = 0; i < kReadsInFlight; i++)
            flow.queued.push_back(Read(*flow.stream, FrameBytes(flow.run.format)));
    auto done = [&] {
        for (const Flow& flow : flows)
            if (flow.frames < kFramesEach)
                return false;
        return running == 0;
    };
    for (size_t fieldsLeft = 20000; !done() && fieldsLeft > 0; fieldsLeft--) {
        std::vector<uint64_t> filled;
        for (Flow& flow : flows) {
            if (!WaitUntilHandedOver(flow.kind, flow.queued))
                return flow.where + ": the driver kept reads from DirectDraw";
            filled.push_back(BuffersFilled(flow.kind));
        }
        session.Field();
        for (size_t f = 0; f < flows.size(); f++) {
            Flow& flow = flows[f];
            for (uint64_t n = BuffersFilled(flow.kind) - filled[f]; n > 0; n--) {
                if (!flow.queued.front().Wait(kPatience))
                    return flow.where + ": a filled buffer never came back as a completed read";
                if (!Take(flow, flow.queued.front()))
                    return flow.where + ": a read came back empty while every capture stream ran";
                flow.queued.erase(flow.queued.begin());
                flow.queued.push_back(Read(*flow.stream, FrameBytes(flow.run.format)));
            }
        }
    }
    return done() ? std::string() : "the frames stopped while the controls changed";
}

void CheckCapturesWithControls(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    OpenedStreams streams(session);
    std::vector<Flow> flows;
    for (const StreamEntry& entry : session.GetCatalogue().streams)
        if (IsCaptureStream(entry))
            flows.emplace_back().where = StreamName(entry.number);
    if (flows.size() < 2) {
        findings.NotRun("fewer than two streams a client can read frames from");
        return;
    }
    size_t next = 0;
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        if (!IsCaptureStream(entry))
            continue;
        Flow& flow = flows[next++];
        flow.stream = OpenForCapture(session, streams, entry.number, flow.run, true);
        std::string why = flow.stream == nullptr ? flow.run.error
                                                 : streams.Walk(*flow.stream, KSSTATE_RUN);
        if (!why.empty()) {
            findings.Fail(flow.where + ": " + why);
            return;
        }
        flow.kind = CaptureKind(flow.run.format);
    }
    const std::vector<Control> controls =
        ChangeableControls(session, AnnouncedDeviceProperties(session));
    std::atomic<int> failures{0};
    std::atomic<int> running{0};
    std::vector<std::thread> threads = StartChanging(controls, failures, running);
    const std::string stopped = RunFlows(session, flows, running);
    for (std::thread& thread : threads)
        thread.join();
    for (Flow& flow : flows) {
        streams.Walk(*flow.stream, KSSTATE_STOP);
        if (!WaitAll(flow.queued))
            findings.Fail(flow.where + ": a read still with the driver after STOP");
    }
    if (!stopped.empty())
        findings.Fail(stopped);
    if (failures > 0)
        findings.Fail(std::to_string(failures.load()) + " control sets failed while " +
                      std::to_string(flows.size()) + " capture streams ran");
    std::string note = std::to_string(controls.size()) + " controls";
    for (const Flow& flow : flows) {
        for (const std::string& lost : flow.lost)
            findings.Fail(flow.where + ": " + lost + " while every capture stream ran");
        note += "; " + flow.where + ": " + std::to_string(flow.frames) + " frames";
    }
    findings.Note(note);
}

// A display mode change, or every other time a DOS box.
void ChangeTheDisplay(int i)
{
    if (i % 2 == 0)
        ddraw::FireDisplayModeChange();
    else
        ddraw::FireDosBox();
}

// Enables the format-change events of an open stream, as its client does.
void ListenForFormatChanges(const StreamEntry& entry, host::Stream& stream)
{
    for (ULONG i = 0; entry.info.StreamEventsArray != nullptr &&
                      i < entry.info.NumStreamEventArrayEntries;
         i++) {
        const KSEVENT_SET& set = entry.info.StreamEventsArray[i];
        for (ULONG k = 0; set.Set != nullptr && set.EventItem != nullptr && k < set.EventsCount;
             k++)
            if (IsFormatChange(*set.Set, set.EventItem[k].EventId))
                host::EnableStreamEvent(stream, *set.Set, set.EventItem[k].EventId);
    }
}

// Every stream opened (the video-port ones handed DirectDraw, the port
// and a surface, their format-change events enabled) and closed again,
// round after round, while another thread changes the display: each open
// and close answered success, and the pool and the threads as they were
// at the end. A hand-over the display change refuses is the client's to
// repeat, not the driver's fault.
void CheckOpensRacingDisplay(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    const Resources baseline = SettledResources();
    std::atomic<bool> opening{true};
    std::thread display([&opening] {
        for (int i = 0; i < kLeastDisplayChanges || opening; i++) {
            ChangeTheDisplay(i);
            std::this_thread::sleep_for(kBetweenDisplayChanges);
        }
    });
    std::vector<std::string> problems;
    for (int round = 1; round <= kRounds && problems.empty(); round++) {
        OpenedStreams streams(session);
        const std::string when = " in round " + std::to_string(round);
        for (const StreamEntry& entry : session.GetCatalogue().streams) {
            std::string why;
            host::Stream* stream = streams.Open(entry.number, &why);
            if (stream == nullptr) {
                problems.push_back(why + when);
                continue;
            }
            if (IsVideoPortStream(entry))
                streams.Connect(*stream);
            ListenForFormatChanges(entry, *stream);
        }
        // One change at least while every stream listens.
        ChangeTheDisplay(round);
        for (const StreamEntry& entry : session.GetCatalogue().streams)
            if (host::Stream* stream = streams.Find(entry.number); stream != nullptr)
                if (const NTSTATUS status = streams.Close(stream); status != STATUS_SUCCESS)
                    problems.push_back(StreamName(entry.number) + ": the close answered " +
                                       StatusName(status) + when);
    }
    opening = false;
    display.join();
    for (const std::string& problem : problems)
        findings.Fail(problem + ", the display changing meanwhile");
    const Resources after = SettleTo(baseline);
    if (!(after == baseline))
        findings.Fail(std::to_string(kRounds) + " rounds of opens and closes racing display "
                      "changes left " + Describe(after) + " where there were " +
                      Describe(baseline));
    findings.Note(std::to_string(kRounds) + " rounds");
}

}  // namespace

std::vector<Check> ConcurrencyChecks()
{
    return {
        {"concurrency.captures-with-controls", "concurrency",
         "every capture stream running at once while three threads change the controls: every "
         "read filled, no picture lost, no set failed, every read completed once",
         CheckCapturesWithControls},
        {"concurrency.opens-racing-display", "concurrency",
         "streams opened, their format-change events enabled, and closed round after round "
         "while the display changes on another thread: each answered success, every request "
         "completed once, nothing left behind",
         CheckOpensRacingDisplay},
    };
}

}  // namespace vexsim::check

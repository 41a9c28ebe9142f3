// Restarts and time stamps of each capture stream: run, paused and run
// again, stopped and run again, then stopped and run ten times more, it
// delivers after each, with picture numbers and presentation times that
// never go back within a run (from one STOP to the next); with no master
// clock no frame claims a valid time, and the clock taken away and given
// back while the stream runs is followed.
#include "tools/check/capture_run.h"
#include "tools/check/capture_streams.h"
#include "tools/check/client.h"
#include "tools/check/opened_streams.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

// Three frames give each phase at least two neighbouring pairs to compare, even where its first
// frame has no predecessor in the run.
constexpr size_t kFramesAPhase = 3;
constexpr int kCycles = 10;
// Fields that pass while a stream is paused.
constexpr DWORD kPausedFields = 4;

// A slice of CaptureRun::frames, from firstFrame up to the next phase's firstFrame or the end of
// the vector. Phases must therefore be stored in capture order. A phase is not always a run of its
// own: with newRun false it continues the run before it.
struct Phase {
    std::string name;
    bool newRun = false;  // after a STOP: picture numbers may begin again
    size_t firstFrame = 0;
};

// The index counts through the whole capture, the printed number from one within the phase: index
// 4 in a phase that starts at 3 is "frame 2".
std::string FrameName(const Phase& phase, size_t index)
{
    return phase.name + " frame " + std::to_string(index - phase.firstFrame + 1);
}

bool TimeValid(const CapturedFrame& frame)
{
    return (frame.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0;
}

// The result can be empty. JudgeRuns then leaves the pair uncompared, while CheckGaps fails the
// stream because it cannot count without the number.
std::optional<int64_t> PictureOf(const CapturedFrame& frame)
{
    return RecordAt<int64_t>(frame.extended, offsetof(KS_FRAME_INFO, PictureNumber));
}

// Picture numbers and valid presentation times rise frame after frame
// within each run.
void JudgeRuns(const CaptureRun& run, const std::vector<Phase>& phases, const std::string& where,
               Findings& findings)
{
    for (size_t p = 0; p < phases.size(); p++) {
        const size_t end = p + 1 < phases.size() ? phases[p + 1].firstFrame : run.frames.size();
        for (size_t i = phases[p].firstFrame; i < end; i++) {
            // The very first frame has no predecessor, and the first after a STOP may start its
            // numbers again. The first frame after a PAUSE is compared across the boundary. With
            // phases at 0, 3 (after PAUSE) and 6 (after STOP), frame 3 is held against frame 2,
            // but frame 6 against nothing.
            if (i == 0 || (i == phases[p].firstFrame && phases[p].newRun))
                continue;
            const CapturedFrame& frame = run.frames[i];
            const CapturedFrame& before = run.frames[i - 1];
            const std::string name = where + " " + FrameName(phases[p], i);
            const auto picture = PictureOf(frame);
            const auto last = PictureOf(before);
            // Equal numbers fail as well as smaller ones, so a picture delivered twice in a run is
            // caught.
            if (picture && last && *picture <= *last)
                findings.Fail(name + ": picture number " + std::to_string(*picture) + " after " +
                              std::to_string(*last) + " in the same run");
            // A time without the valid flag means nothing, so both frames must carry it before
            // their times are compared.
            if (TimeValid(frame) && TimeValid(before) &&
                frame.header.PresentationTime.Time <= before.header.PresentationTime.Time)
                findings.Fail(name + ": presentation time " +
                              std::to_string(frame.header.PresentationTime.Time) + " after " +
                              std::to_string(before.header.PresentationTime.Time) +
                              " in the same run");
        }
    }
}

// Takes each stream through all its phases with one reader and one growing frame list, noting
// where every phase begins. The order rules are judged in one go after the last STOP, since a
// phase after PAUSE has to be compared with the frames before it.
void CheckRestarts(Session& session, Findings& findings)
{
    ForEachCaptureRun(session, findings, true, [&](OpenedStreams& streams,
                                                      host::Stream& stream, CaptureRun& run,
                                                      const std::string& where) {
        if (std::string why = streams.Walk(stream, KSSTATE_RUN); !why.empty()) {
            findings.Fail(why);
            return;
        }
        FrameReader reader(session, stream, run);
        std::vector<Phase> phases;
        // Reads the phase's frames once the stream is back in RUN.
        auto read = [&](std::string name, bool newRun, const std::string& refused) {
            // A refusal from restart means the stream did not get back to RUN, so the phase is
            // failed without being recorded or read.
            if (!refused.empty()) {
                findings.Fail(where + " " + name + ": " + refused);
                return false;
            }
            // Recorded before reading, while the size of the frame list is still the index of the
            // phase's first frame. If the phase stalls, the frames that did come are still counted
            // in the message and judged.
            phases.push_back({std::move(name), newRun, run.frames.size()});
            if (reader.ReadFrames(kFramesAPhase))
                return true;
            findings.Fail(where + " " + phases.back().name + ": " +
                          std::to_string(run.frames.size() - phases.back().firstFrame) + " of " +
                          std::to_string(kFramesAPhase) + " frames came: " + run.stall);
            return false;
        };
        // Takes the stream down to the given state and back to RUN, and returns the first reason
        // that went wrong or an empty string. Each step runs only while no reason has been found.
        auto restart = [&](KSSTATE via) {
            std::string why = streams.Walk(stream, via);
            // Reads must all be back once the stream has stopped, and one still held fails the
            // restart. After PAUSE they are not asked for.
            if (why.empty() && via == KSSTATE_STOP && !reader.TakeBack())
                why = "a read still with the driver after STOP";
            // Fields keep arriving at the port while the stream is down, after STOP as well as
            // after PAUSE, so a restart happens with the video still going.
            for (DWORD i = 0; i < kPausedFields && why.empty(); i++)
                session.Field();
            if (why.empty())
                why = streams.Walk(stream, KSSTATE_RUN);
            return why;
        };
        // The short circuit matters: restart is called as an argument of read, so the stream is
        // not moved again once an earlier phase has failed. The flag is true for the phases that
        // begin a new run.
        bool going = read("the first RUN", true, {}) &&
                     read("RUN after PAUSE", false, restart(KSSTATE_PAUSE)) &&
                     read("RUN after STOP", true, restart(KSSTATE_STOP));
        // With no failure the capture ends with 3 + 10 = 13 phases.
        for (int cycle = 1; going && cycle <= kCycles; cycle++)
            going = read("STOP-RUN cycle " + std::to_string(cycle), true, restart(KSSTATE_STOP));
        // Reached after a failed phase too; the judging below needs only the frames already
        // gathered.
        streams.Walk(stream, KSSTATE_STOP);
        JudgeRuns(run, phases, where, findings);
        findings.Note(where + ": " + std::to_string(phases.size()) + " runs, " +
                      std::to_string(run.frames.size()) + " frames");
    });
}

// Frames of one phase of the clock test: each valid time or none, as the
// clock was there or not.
void JudgeTimes(const CaptureRun& run, size_t from, bool clock, const std::string& what,
                Findings& findings)
{
    // The flag must equal the clock's presence, so a missing flag with a clock and a set flag
    // without one both fail. Frames before from are left out, and the numbering starts at one
    // after them.
    for (size_t i = from; i < run.frames.size(); i++)
        if (TimeValid(run.frames[i]) != clock)
            findings.Fail(what + " frame " + std::to_string(i - from + 1) +
                          (clock ? ": no KSSTREAM_HEADER_OPTIONSF_TIMEVALID, though the stream "
                                   "has a master clock"
                                 : ": KSSTREAM_HEADER_OPTIONSF_TIMEVALID with no master clock"));
}

// Keeps the stream in RUN throughout and changes only its master clock, so each change has to take
// effect between frames and not through a restart.
void CheckClockChanges(Session& session, Findings& findings)
{
    ForEachCaptureRun(session, findings, false, [&](OpenedStreams& streams,
                                                       host::Stream& stream, CaptureRun& run,
                                                       const std::string& where) {
        if (std::string why = streams.Walk(stream, KSSTATE_RUN); !why.empty()) {
            findings.Fail(why);
            return;
        }
        FrameReader reader(session, stream, run);
        // The first entry describes the stream as it is handed over, because the loop sends no
        // request for it. Each later entry is announced with IndicateMasterClock before its frames
        // are read.
        const struct {
            const char* name;
            const host::MasterClock* clock;
        } phases[] = {{"with no master clock", nullptr},
                      {"with the master clock given", &session.Clock()},
                      {"with the master clock taken away", nullptr},
                      {"with the master clock given back", &session.Clock()}};
        for (size_t p = 0; p < std::size(phases); p++) {
            const std::string what = where + " " + phases[p].name;
            if (p > 0) {
                const host::RequestResult result = stream.IndicateMasterClock(phases[p].clock);
                // Leaves the loop and not the lambda, so the stream is still taken to STOP below.
                if (result.status != STATUS_SUCCESS) {
                    findings.Fail(what + ": SRB_INDICATE_MASTER_CLOCK answered " +
                                  StatusName(result.status));
                    break;
                }
            }
            // A read the driver held while the clock changed may carry
            // either; the frames after it are judged.
            reader.ReadFrames(1);
            // Taken after the frame that may carry either state, which keeps that frame out of the
            // judging.
            const size_t from = run.frames.size();
            if (!reader.ReadFrames(kFramesAPhase)) {
                findings.Fail(what + ": frames stopped: " + run.stall);
                break;
            }
            JudgeTimes(run, from, phases[p].clock != nullptr, what, findings);
        }
        streams.Walk(stream, KSSTATE_STOP);
    });
}

// Gaps of one, two and five pictures, and two of one close together,
// after a gap of three before the first frame of the run.
constexpr DWORD kGaps[] = {1, 2, 5, 1, 1};
// Kept apart from kGaps because no frame of the run comes before it: picture number differences
// cannot show it, only the mark and the drop count can.
constexpr DWORD kFirstGap = 3;

std::optional<int64_t> DropsOf(const CapturedFrame& frame)
{
    return RecordAt<int64_t>(frame.extended, offsetof(KS_FRAME_INFO, DropCount));
}

bool Discontinuous(const CapturedFrame& frame)
{
    return (frame.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0;
}

// The first frame of a run that began with kFirstGap frames of no signal:
// marked, and counted against the drop count the dropped-frames property
// gave in PAUSE, where the stream has it.
void JudgeFirstGap(const CaptureRun& run, const std::optional<int64_t>& dropsBefore,
                   const std::string& where, Findings& findings)
{
    // Needs at least one frame; CheckGaps calls this only once its reads have gone through.
    const CapturedFrame& first = run.frames.front();
    const std::string name = where + " frame 1, after " + std::to_string(kFirstGap) +
                             " frames with no signal since RUN";
    if (!Discontinuous(first))
        findings.Fail(name + ": no KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY");
    const auto drops = DropsOf(first);
    // Without a count from both sides only the mark is judged. Otherwise the rise must be exact: 5
    // in PAUSE wants 8 on the first frame.
    if (dropsBefore && drops && *drops - *dropsBefore != kFirstGap)
        findings.Fail(name + ": drop count " + std::to_string(*drops) + ", " +
                      std::to_string(*dropsBefore) + " in PAUSE by the dropped-frames property; "
                      "the contract wants " + std::to_string(kFirstGap) + " more");
}

// Makes gaps of known length, stops the stream, then looks for them in the frames. The first gap
// is measured against a count read in PAUSE, the later ones between neighbouring frames.
void CheckGaps(Session& session, Findings& findings)
{
    ForEachCaptureRun(session, findings, true, [&](OpenedStreams& streams,
                                                      host::Stream& stream, CaptureRun& run,
                                                      const std::string& where) {
        if (std::string why = streams.Walk(stream, KSSTATE_PAUSE); !why.empty()) {
            findings.Fail(why);
            return;
        }
        // Read before RUN, so that the baseline does not yet hold the gap that follows it.
        ReadDroppedFrames(stream, session.GetCatalogue().streams.at(stream.StreamNumber()), run);
        std::optional<int64_t> dropsBefore;
        if (run.dropped)
            dropsBefore = run.dropped->DropCount;
        if (std::string why = streams.Walk(stream, KSSTATE_RUN); !why.empty()) {
            findings.Fail(why);
            return;
        }
        FrameReader reader(session, stream, run);
        reader.Queue();
        // Must come after RUN and before the first ReadFrames, since JudgeFirstGap takes the front
        // frame to be the one that follows this gap.
        reader.Skip(kFirstGap);
        bool going = reader.ReadFrames(2);
        DWORD skipped = 0;
        for (size_t i = 0; going && i < std::size(kGaps); i++) {
            reader.Skip(kGaps[i]);
            skipped += kGaps[i];
            // Asks for a single frame when the next gap is one picture long, else for three. For
            // gaps of 1, 2, 5, 1 and 1 that is 3, 3, 1, 1 and 3 frames, so the last two gaps each
            // follow after one frame. The skipped total comes to 10.
            going = reader.ReadFrames(i + 1 < std::size(kGaps) && kGaps[i + 1] == 1 ? 1 : 3);
        }
        streams.Walk(stream, KSSTATE_STOP);
        if (!going) {
            findings.Fail(where + ": frames stopped between the gaps: " + run.stall);
            return;
        }
        JudgeFirstGap(run, dropsBefore, where, findings);
        int64_t missing = 0;
        // Starts at the second frame; the first was judged above and has no predecessor.
        for (size_t i = 1; i < run.frames.size(); i++) {
            const auto picture = PictureOf(run.frames[i]);
            const auto last = PictureOf(run.frames[i - 1]);
            const auto drops = DropsOf(run.frames[i]);
            const auto lastDrops = DropsOf(run.frames[i - 1]);
            if (!picture || !last || !drops || !lastDrops) {
                findings.Fail(where + ": no frame information to number the frames");
                return;
            }
            // Pictures 7 and 8 leave a gap of 0, pictures 7 and 10 a gap of 2. Numbers that repeat
            // or go back are passed over here, as CheckRestarts judges them.
            const int64_t gap = *picture - *last - 1;
            if (gap <= 0)
                continue;
            missing += gap;
            const std::string name = where + " frame " + std::to_string(i + 1) + ", after " +
                                     std::to_string(gap) + " pictures missing";
            if (!Discontinuous(run.frames[i]))
                findings.Fail(name + ": no KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY");
            // The drop count must rise by exactly the pictures missing between the same two
            // frames.
            if (*drops - *lastDrops != gap)
                findings.Fail(name + ": the drop count rose by " +
                              std::to_string(*drops - *lastDrops));
        }
        // Only a shortfall fails. More than 10 missing pictures are accepted, because each extra
        // gap has already been held to its mark and its count.
        if (missing < skipped)
            findings.Fail(where + ": the port skipped " + std::to_string(skipped) +
                          " frames in " + std::to_string(std::size(kGaps)) +
                          " gaps, the picture numbers miss " + std::to_string(missing));
        // The first gap is not in the number differences, so it is added: 10 + 3 = 13 when nothing
        // else is lost.
        findings.Note(where + ": " + std::to_string(missing + kFirstGap) + " pictures missing");
    });
}

}  // namespace

// All three are filed under "streaming", which must match a name in Categories() for RunChecks to
// pick them up. They run in this order.
std::vector<Check> RestartChecks()
{
    return {
        {"streaming.restarts", "streaming",
         "RUN after PAUSE, RUN after STOP and ten STOP-RUN cycles each deliver frames, with "
         "picture numbers and presentation times that never go back within a run",
         CheckRestarts},
        {"streaming.gaps", "streaming",
         "a gap before the first frame of a run, and gaps of one, two and five pictures and two "
         "close together, each marked as a discontinuity and counted in the drop count, the "
         "later ones in the picture numbers too",
         CheckGaps},
        {"streaming.clock-changes", "streaming",
         "no frame claims a valid presentation time without a master clock, and every frame "
         "does once one is given, taken away and given back while the stream runs",
         CheckClockChanges},
    };
}

}  // namespace vexsim::check

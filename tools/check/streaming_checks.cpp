// Streaming: the frames of each capture stream's run (capture_run.h), their
// sizes, presentation times, durations, picture numbers, drop counts,
// option flags and extended headers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/check/capture_run.h"
#include "tools/check/client.h"
#include "tools/check/formats.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

// PictureNumber and DropCount sit at the same place in both frame records.
static_assert(offsetof(KS_FRAME_INFO, PictureNumber) ==
              offsetof(KS_VBI_FRAME_INFO, PictureNumber));
static_assert(offsetof(KS_FRAME_INFO, DropCount) == offsetof(KS_VBI_FRAME_INFO, DropCount));

// The two counters a driver keeps in each frame's extended header, signed 64-bit so that
// differences between frames can be negative and show a counter that fell.
struct Numbers {
    int64_t picture = 0;
    int64_t drops = 0;
};

// Gives nothing when either counter cannot be read from the frame's extended header. Callers must
// handle that case, as it means that the frames cannot be numbered at all.
std::optional<Numbers> NumbersOf(const CapturedFrame& frame)
{
    // The offsets are those of KS_FRAME_INFO for VBI frames too, which holds because of the two
    // assertions above.
    const auto picture = RecordAt<int64_t>(frame.extended, offsetof(KS_FRAME_INFO, PictureNumber));
    const auto drops = RecordAt<int64_t>(frame.extended, offsetof(KS_FRAME_INFO, DropCount));
    if (!picture || !drops)
        return std::nullopt;
    return Numbers{*picture, *drops};
}

// Frame intervals between frame `i` and the one before on the master
// clock, as the client saw them come back: 1, or more after a gap.
LONGLONG IntervalsApart(const CaptureRun& run, size_t i, LONGLONG interval)
{
    // Rounds to the nearest whole interval by adding half of one first. With an interval of
    // 333667, frames 700000 apart give (700000 + 166833) / 333667 = 2. Two frames that came back
    // almost together would give 0 and are raised to 1. `i` must be at least 1, and the interval
    // must not be 0.
    const LONGLONG apart = run.frames[i].clockAtCompletion - run.frames[i - 1].clockAtCompletion;
    return std::max<LONGLONG>(1, (apart + interval / 2) / interval);
}

// The format chosen for the run decides, not the range of the stream.
bool IsVbi(const CaptureRun& run)
{
    return CaptureKind(run.format) == DDOPENCAPTURE_VBI;
}

// The time one frame of the run stands for: the format's frame interval,
// or for VBI the interval of its range's caps.
LONGLONG FrameInterval(const StreamEntry& entry, const CaptureRun& run)
{
    // The kind is tested beside the record, so that the bytes of a VBI format are not taken for a
    // video header with a frame time in it.
    if (const auto video = RecordAt<KS_DATAFORMAT_VIDEOINFOHEADER>(run.format); video && !IsVbi(run))
        return video->VideoInfoHeader.AvgTimePerFrame;
    // The first range speaks for the stream. at() throws on an empty list, so the entry must have
    // at least one range.
    if (const auto vbi = RecordAt<KS_DATARANGE_VIDEO_VBI>(entry.ranges.at(0)))
        return vbi->ConfigCaps.MinFrameInterval;
    // Neither record could be read: the interval is worked out from the number of fields that make
    // up a frame of this run.
    return run.fieldsPerFrame * kFieldPeriod;
}

std::string Hex(ULONG value)
{
    // Room for "0x", eight digits and the terminating zero, which makes 11 characters.
    char text[12];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Counts from 1 in messages, while the loops count from 0: index 0 is "frame 1".
std::string FrameName(size_t index)
{
    return "frame " + std::to_string(index + 1);
}

// An output with a video-info or VBI range that a client may not read:
// its frames would never reach one.
bool IsUnreadableCaptureStream(const StreamEntry& entry)
{
    // The copy is made readable so that IsCaptureStream judges the rest of the entry. A stream
    // that passes only with this change is one whose sole obstacle is the missing data access.
    StreamEntry readable = entry;
    readable.info.DataAccessible = TRUE;
    return !entry.info.DataAccessible && IsCaptureStream(readable);
}

// Runs `body` for each capture stream's run that gave frames. A filter
// with no stream a client can read frames from, a capture pin announced
// as not data-accessible, and a run with no frame fail: the checks would
// judge nothing.
template <typename Body>
void ForEachCapture(Session& session, Findings& findings, Body body)
{
    if (!NeedsAdapter(session, findings))
        return;
    // Counts the capture streams found, before it is known whether their run gave frames. A stream
    // whose run failed is reported by itself below and does not also cause the message about
    // having no stream.
    size_t captures = 0;
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        const std::string where = "stream " + std::to_string(entry.number);
        if (IsUnreadableCaptureStream(entry))
            findings.Fail(where + ": an output of capture ranges announced as not "
                                  "data-accessible; no client can read its frames");
        if (!IsCaptureStream(entry))
            continue;
        captures++;
        // Each check takes its frames from the run returned here and judges them afterwards. The
        // bodies send no requests of their own.
        const CaptureRun& run = CaptureRunOf(session, entry.number);
        // An error of the run comes before the empty list, since it explains why there are no
        // frames. `body` is called only with at least one frame, so it may use the first and the
        // last.
        if (!run.error.empty())
            findings.Fail(where + ": " + run.error);
        else if (run.frames.empty())
            findings.Fail(where + ": no frame arrived in RUN; nothing to judge" +
                          (run.stall.empty() ? std::string() : ": " + run.stall));
        else
            body(entry, run, where);
    }
    if (captures == 0)
        findings.Fail("no stream a client can read frames from: no data-accessible output "
                      "with a video-info or VBI range");
}

// Every filled read of a format of fixed-size samples carries the format's
// whole image.
bool FixedSizeSamples(const StreamEntry& entry, const CaptureRun& run)
{
    // A VBI frame has no range flag to ask here and is treated as fixed in size, so a short one is
    // a failure and not a warning.
    if (IsVbi(run))
        return true;
    // A range that cannot be read as a video range counts as not fixed, which turns a wrong size
    // into a warning.
    const auto range = RecordAt<KS_DATARANGE_VIDEO>(entry.ranges.at(0));
    return range && range->bFixedSizeSamples;
}

void CheckFramesArrive(Session& session, Findings& findings)
{
    // The number of frames comes from the target's settings. Fewer frames fail, but those that did
    // arrive are still judged below.
    const size_t wanted = static_cast<size_t>(session.GetTarget().streamingFrames);
    ForEachCapture(session, findings, [&](const StreamEntry& entry, const CaptureRun& run,
                                          const std::string& where) {
        if (run.frames.size() < wanted)
            findings.Fail(where + ": " + std::to_string(run.frames.size()) + " of " +
                          std::to_string(wanted) + " frames arrived in RUN" +
                          (run.stall.empty() ? std::string() : ": " + run.stall));
        if (run.emptyReads != 0)
            findings.Fail(where + ": " + std::to_string(run.emptyReads) +
                          " reads came back empty while the stream ran");
        // The size of one whole image in the format the run used, against which every frame's
        // DataUsed is compared.
        const ULONG image = FrameBytes(run.format);
        for (size_t i = 0; i < run.frames.size(); i++) {
            const CapturedFrame& frame = run.frames[i];
            const std::string name = where + " " + FrameName(i);
            // Kept apart from the size tests, so a frame with a bad status and a bad size gives
            // two findings.
            if (frame.status != STATUS_SUCCESS)
                findings.Fail(name + " completed with " + StatusName(frame.status));
            // The cases go from hard to soft: more data than the buffer holds is wrong for any
            // format, a different size is wrong for fixed-size samples, and for other formats it
            // is only worth a warning. A frame gets at most one of the three.
            if (frame.header.DataUsed > frame.header.FrameExtent)
                findings.Fail(name + ": DataUsed " + std::to_string(frame.header.DataUsed) +
                              " beyond its FrameExtent " +
                              std::to_string(frame.header.FrameExtent));
            else if (frame.header.DataUsed != image && FixedSizeSamples(entry, run))
                findings.Fail(name + ": DataUsed " + std::to_string(frame.header.DataUsed) +
                              " for a format of fixed-size " + std::to_string(image) +
                              "-byte frames");
            else if (frame.header.DataUsed != image)
                findings.Warn(name + ": DataUsed " + std::to_string(frame.header.DataUsed) +
                              " for a format of " + std::to_string(image) + "-byte frames");
        }
        findings.Note(where + ": " + std::to_string(run.frames.size()) + " frames");
    });
}

void CheckPresentationTimes(Session& session, Findings& findings)
{
    // Only a clock that is not real time allows the exact spacing test below. In real time the
    // completion may be seen late, so there the times only have to rise and stay near the clock.
    const bool stepped = !session.GetTarget().realtime;
    ForEachCapture(session, findings, [&](const StreamEntry& entry, const CaptureRun& run,
                                          const std::string& where) {
        // In units of 100 ns, like the presentation times and the master clock it is compared
        // with.
        const LONGLONG interval = FrameInterval(entry, run);
        for (size_t i = 0; i < run.frames.size(); i++) {
            const CapturedFrame& frame = run.frames[i];
            const std::string name = where + " " + FrameName(i);
            if ((frame.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) == 0) {
                findings.Fail(name + ": no valid presentation time, though the stream has a "
                                     "master clock");
                // The header's time has no meaning without the flag, so nothing else is tested for
                // this frame.
                continue;
            }
            const LONGLONG time = frame.header.PresentationTime.Time;
            // The time stamps the frame's capture and cannot lie after the moment the client got
            // it back. The limit on the other side is two intervals: at 333667 a frame may lag by
            // up to 667334.
            if (time > frame.clockAtCompletion)
                findings.Fail(name + ": presentation time " + std::to_string(time) +
                              " later than the master clock's " +
                              std::to_string(frame.clockAtCompletion) + " when it came back");
            else if (frame.clockAtCompletion - time > 2 * interval)
                findings.Fail(name + ": presentation time " + std::to_string(time) + " lags the "
                              "master clock's " + std::to_string(frame.clockAtCompletion) +
                              " by more than two frames");
            // The first frame has no predecessor, so only its distance from the clock is tested.
            if (i == 0)
                continue;
            const LONGLONG step = time - run.frames[i - 1].header.PresentationTime.Time;
            // Frames may be missing between the two, so the expected step is a multiple of the
            // interval. If the clock moved by 1001001 at an interval of 333667, `apart` is 3 and
            // the times must differ by 1001001, give or take 3336 (a hundredth of an interval).
            const LONGLONG apart = IntervalsApart(run, i, interval);
            // A step that does not rise is reported as that alone, and the spacing is judged only
            // for steps above 0.
            if (step <= 0)
                findings.Fail(name + ": presentation time " + std::to_string(time) +
                              " does not rise");
            else if (stepped && std::llabs(step - apart * interval) > interval / 100)
                findings.Fail(name + ": presentation time " + std::to_string(step) +
                              " after the frame before, which came " + std::to_string(apart) +
                              " frame intervals of " + std::to_string(interval) +
                              " later on the master clock");
        }
    });
}

void CheckDurations(Session& session, Findings& findings)
{
    ForEachCapture(session, findings, [&](const StreamEntry& entry, const CaptureRun& run,
                                          const std::string& where) {
        const LONGLONG interval = FrameInterval(entry, run);
        for (size_t i = 0; i < run.frames.size(); i++) {
            const KSSTREAM_HEADER& header = run.frames[i].header;
            const std::string name = where + " " + FrameName(i);
            // Without the flag the Duration field is not looked at.
            if ((header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID) == 0)
                findings.Fail(name + ": no valid duration");
            else if (std::llabs(header.Duration - interval) > interval / 1000)
                findings.Fail(name + ": duration " + std::to_string(header.Duration) +
                              ", the format's frame interval is " + std::to_string(interval));
        }
    });
}

void CheckPictureNumbers(Session& session, Findings& findings)
{
    ForEachCapture(session, findings, [&](const StreamEntry&, const CaptureRun& run,
                                          const std::string& where) {
        // Holds the counters of the frame before and is empty for the first frame, which therefore
        // passes with any picture number.
        std::optional<Numbers> last;
        for (size_t i = 0; i < run.frames.size(); i++) {
            const std::optional<Numbers> numbers = NumbersOf(run.frames[i]);
            if (!numbers) {
                findings.Fail(where + ": no frame information to number the frames");
                // Leaves only the callback: the next capture stream is still checked.
                return;
            }
            // The numbers must rise strictly, but gaps are allowed here. Whether a gap is
            // accounted for is the business of CheckDropCounts.
            if (last && numbers->picture <= last->picture)
                findings.Fail(where + " " + FrameName(i) + ": picture number " +
                              std::to_string(numbers->picture) + " after " +
                              std::to_string(last->picture));
            last = numbers;
        }
    });
}

void CheckDroppedFramesProperty(const CaptureRun& run, const std::string& where,
                                Findings& findings)
{
    // A property that failed has no values to compare, so its status is the only finding.
    if (run.droppedStatus != STATUS_SUCCESS) {
        findings.Fail(where + ": the dropped-frames property answered " +
                      StatusName(run.droppedStatus));
        return;
    }
    // The comparison needs both sides: the property's record and a frame to hold it against.
    if (!run.dropped || run.frames.empty())
        return;
    const std::optional<Numbers> last = NumbersOf(run.frames.back());
    // Both counters must equal those of the last frame exactly, so a driver that counts one more
    // picture after that frame fails.
    if (last && (run.dropped->PictureNumber != last->picture ||
                 run.dropped->DropCount != last->drops))
        findings.Fail(where + ": the dropped-frames property says picture " +
                      std::to_string(run.dropped->PictureNumber) + " with " +
                      std::to_string(run.dropped->DropCount) + " dropped, the last frame " +
                      std::to_string(last->picture) + " with " + std::to_string(last->drops));
}

void CheckDropCounts(Session& session, Findings& findings)
{
    ForEachCapture(session, findings, [&](const StreamEntry&, const CaptureRun& run,
                                          const std::string& where) {
        // `first` stays at the first frame and gives the rise over the whole run, while `last`
        // moves along and gives the rise from frame to frame.
        std::optional<Numbers> first;
        std::optional<Numbers> last;
        for (size_t i = 0; i < run.frames.size(); i++) {
            const std::optional<Numbers> numbers = NumbersOf(run.frames[i]);
            if (!numbers) {
                findings.Fail(where + ": no frame information to count dropped frames");
                // Without counters there is nothing to hold the dropped-frames property against
                // either, so that comparison is left out as well.
                return;
            }
            const std::string name = where + " " + FrameName(i);
            if (last) {
                // The pictures missing between two frames. After picture 5, picture 9 gives 9 - 5
                // - 1 = 3, and the drop count must have risen by exactly 3.
                const LONGLONG gap = numbers->picture - last->picture - 1;
                const LONGLONG dropped = numbers->drops - last->drops;
                // A falling count is reported first. A negative gap means that the picture number
                // did not rise, which CheckPictureNumbers reports, so the two are not compared
                // then.
                if (dropped < 0)
                    findings.Fail(name + ": drop count fell from " + std::to_string(last->drops) +
                                  " to " + std::to_string(numbers->drops));
                else if (gap >= 0 && dropped != gap)
                    findings.Fail(name + ": " + std::to_string(gap) + " pictures missing before "
                                  "it, the drop count rose by " + std::to_string(dropped));
            }
            if (!first)
                first = numbers;
            last = numbers;
        }
        // The run makes the port skip kSkippedFrames frames, and the driver has to count at least
        // those. More is accepted here, since further losses are matched with the picture numbers
        // above.
        if (first && last && last->drops - first->drops < static_cast<LONGLONG>(kSkippedFrames))
            findings.Fail(where + ": the port skipped " + std::to_string(kSkippedFrames) +
                          " frames, the drop count rose by " +
                          std::to_string(last->drops - first->drops));
        CheckDroppedFramesProperty(run, where, findings);
    });
}

void CheckOptionFlags(Session& session, Findings& findings)
{
    ForEachCapture(session, findings, [&](const StreamEntry&, const CaptureRun& run,
                                          const std::string& where) {
        std::optional<Numbers> last;
        for (size_t i = 0; i < run.frames.size(); i++) {
            const ULONG flags = run.frames[i].header.OptionsFlags;
            const std::string name = where + " " + FrameName(i);
            // The second value in the message holds only the bits outside kDefinedOptionFlags, so
            // the wrong ones need not be picked out by hand.
            if ((flags & ~kDefinedOptionFlags) != 0)
                findings.Fail(name + ": option flags " + Hex(flags) + " carry undefined bits " +
                              Hex(flags & ~kDefinedOptionFlags));
            const std::optional<Numbers> numbers = NumbersOf(run.frames[i]);
            // False when either frame has no counters and for the first frame, so no gap is
            // claimed without two numbers to prove it. Pictures 5 and 6 give no gap, 5 and 7 do.
            const bool gap = last && numbers && numbers->picture > last->picture + 1;
            const bool marked = (flags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0;
            if (gap && !marked)
                findings.Fail(name + ": pictures missing before it, yet no "
                                     "KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY");
            else if (!gap && marked && i > 0)
                findings.Warn(name + ": KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY with no "
                                     "picture missing");
            // Taken over even when it is empty: a frame without counters also breaks the
            // comparison for the frame after it.
            last = numbers;
        }
    });
}

void CheckVbiFrameInfo(const CaptureRun& run, const std::string& where, Findings& findings)
{
    // Without a readable VBI format the loop below does not run, as there is no sampling frequency
    // to compare with.
    const auto format = RecordAt<KS_DATAFORMAT_VBIINFOHEADER>(run.format);
    for (size_t i = 0; i < run.frames.size() && format; i++) {
        const auto info = RecordAt<KS_VBI_FRAME_INFO>(run.frames[i].extended);
        if (!info)
            continue;
        const std::string name = where + " " + FrameName(i);
        // Masks out the other flags, so that exactly one of the two field bits must remain. A
        // frame with both bits and one with neither fail alike.
        const DWORD fields = info->dwFrameFlags & (KS_VBI_FLAG_FIELD1 | KS_VBI_FLAG_FIELD2);
        if (fields != KS_VBI_FLAG_FIELD1 && fields != KS_VBI_FLAG_FIELD2)
            findings.Fail(name + ": neither KS_VBI_FLAG_FIELD1 nor KS_VBI_FLAG_FIELD2 alone");
        // The frequency in the frame has to agree with the format, since a decoder may take either
        // one to interpret the samples.
        if (info->dwSamplingFrequency != format->VBIInfoHeader.SamplingFrequency)
            findings.Fail(name + ": sampling frequency " +
                          std::to_string(info->dwSamplingFrequency) + ", the format's is " +
                          std::to_string(format->VBIInfoHeader.SamplingFrequency));
        // A frame that announces a new VBI info header must carry a sound
        // one; the first frame usually repeats the format's.
        if ((info->dwFrameFlags & KS_VBI_FLAG_VBIINFOHEADER_CHANGE) != 0)
            CheckVbiHeader(info->VBIInfoHeader, name + " VBI info header", findings);
        else if (i == 0)
            findings.Warn(name + ": no KS_VBI_FLAG_VBIINFOHEADER_CHANGE with the stream's VBI "
                                 "info header; a decoder learns it only from the format");
    }
}

void CheckExtendedHeader(Session& session, Findings& findings)
{
    ForEachCapture(session, findings, [&](const StreamEntry&, const CaptureRun& run,
                                          const std::string& where) {
        // VBI frames carry a larger record than video frames, so the space needed depends on the
        // format of the run.
        const ULONG needed = IsVbi(run) ? sizeof(KS_VBI_FRAME_INFO) : sizeof(KS_FRAME_INFO);
        if (run.extendedBytes < needed) {
            findings.Fail(where + ": StreamHeaderMediaSpecific " +
                          std::to_string(run.extendedBytes) + " has no room for the " +
                          std::to_string(needed) + "-byte frame information");
            // One finding for the stream is enough: with too little room, each frame's record
            // would fail as well.
            return;
        }
        for (size_t i = 0; i < run.frames.size(); i++) {
            // The size is the first ULONG of both frame records, so it can be read without knowing
            // which one it is. A record that cannot be read counts as 0, which never matches
            // because extendedBytes is at least `needed` by now.
            const auto size = RecordAt<ULONG>(run.frames[i].extended);
            if (size.value_or(0) != run.extendedBytes)
                findings.Fail(where + " " + FrameName(i) + ": ExtendedHeaderSize " +
                              std::to_string(size.value_or(0)) + ", the client gave " +
                              std::to_string(run.extendedBytes));
        }
        // Only VBI frames have field flags and an info header of their own to examine.
        if (IsVbi(run))
            CheckVbiFrameInfo(run, where, findings);
    });
}

}  // namespace

// The order here is the order of the list handed out. Each check can stand alone: it goes through
// ForEachCapture by itself and takes over nothing from the one before.
std::vector<Check> StreamingChecks()
{
    return {
        {"streaming.frames-arrive", "streaming",
         "in RUN frames arrive, each with DataUsed no greater than its FrameExtent, and the "
         "whole image for a format of fixed-size samples",
         CheckFramesArrive},
        {"streaming.presentation-times", "streaming",
         "presentation times are valid with a master clock, rise, follow the clock and lie "
         "a frame interval apart",
         CheckPresentationTimes},
        {"streaming.durations", "streaming",
         "every frame's duration is valid and is the format's frame interval", CheckDurations},
        {"streaming.picture-numbers", "streaming", "picture numbers rise", CheckPictureNumbers},
        {"streaming.drop-counts", "streaming",
         "drop counts never fall and account for every missing picture, the skipped fields "
         "included, and the dropped-frames property agrees",
         CheckDropCounts},
        {"streaming.option-flags", "streaming",
         "option flags are defined ones, with a discontinuity marked after missing pictures",
         CheckOptionFlags},
        {"streaming.extended-header", "streaming",
         "the frame information follows each header of the formats that carry it, with the "
         "size the client gave",
         CheckExtendedHeader},
    };
}

}  // namespace vexsim::check

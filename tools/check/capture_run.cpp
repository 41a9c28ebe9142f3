/*
 * Captures frames from one stream and keeps the result in the session, so that later callers for
 * the same stream read the first run instead of making another. A run opens the stream, walks it
 * to KSSTATE_RUN, steps fields while a FrameReader keeps reads queued, then reads the
 * dropped-frames property and stops. The CaptureRun is the shared state: its format, extended
 * header size and fields per frame must be set before a FrameReader uses them.
 */
#include "tools/check/capture_run.h"

#include <chrono>

#include "sim/ddraw/ddraw.h"
#include "sim/host/properties.h"
#include "tools/check/client.h"
#include "tools/check/opened_streams.h"
#include "tools/check/published.h"

namespace vexsim::check {
namespace {

// Rounds the frame interval to the nearest whole number of field periods: 1.4 periods give 1 and
// 1.6 give 2. A zero interval rounds to 0 and is raised to 1, so that field counts multiplied by
// the result do not vanish.
DWORD FieldsPerFrame(const std::vector<uint8_t>& format)
{
    const auto video = RecordAt<KS_DATAFORMAT_VIDEOINFOHEADER>(format);
    if (CaptureKind(format) != DDOPENCAPTURE_VIDEO || !video)
        return 1;
    const LONGLONG interval = video->VideoInfoHeader.AvgTimePerFrame;
    const LONGLONG fields = (interval + kFieldPeriod / 2) / kFieldPeriod;
    return fields < 1 ? 1 : static_cast<DWORD>(fields);
}

CapturedFrame Record(const host::Request& read, ULONG extendedBytes, LONGLONG clock)
{
    CapturedFrame frame;
    frame.status = read.Result().status;
    frame.header = *read.StreamHeader();
    // The extended header lies directly behind the stream header, so `extendedBytes` must not
    // exceed what the request carries there. It is copied because the request leaves the queue
    // soon after.
    const auto* extended = reinterpret_cast<const uint8_t*>(read.StreamHeader() + 1);
    frame.extended.assign(extended, extended + extendedBytes);
    frame.clockAtCompletion = clock;
    return frame;
}

}  // namespace

void ReadDroppedFrames(host::Stream& stream, const StreamEntry& entry, CaptureRun& run)
{
    if (!AnnouncesPropertySet(entry, PROPSETID_VIDCAP_DROPPEDFRAMES))
        return;
    const size_t size = sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S);
    std::vector<uint8_t> data = host::PropertyRecord(
        PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, KSPROPERTY_TYPE_GET, size);
    const host::PropertyReply reply = StreamGet(stream, PROPSETID_VIDCAP_DROPPEDFRAMES,
                                                KSPROPERTY_DROPPEDFRAMES_CURRENT, data, size);
    // A stream that does not announce the set leaves STATUS_SUCCESS with `dropped` empty; a
    // refusal shows here as its status.
    run.droppedStatus = reply.result.status;
    if (reply.result.status == STATUS_SUCCESS)
        run.dropped = RecordAt<KSPROPERTY_DROPPEDFRAMES_CURRENT_S>(reply.data);
}

FrameReader::FrameReader(Session& session, host::Stream& stream, CaptureRun& run)
    : session_(session), stream_(stream), run_(run)
{
}

void FrameReader::Keep(const host::Request& read)
{
    CapturedFrame frame = Record(read, run_.extendedBytes, session_.Clock().Time());
    if (frame.header.DataUsed == 0)
        run_.emptyReads++;
    else
        run_.frames.push_back(std::move(frame));
}

bool FrameReader::TakeBack()
{
    const bool all = WaitAll(queued_);
    // Each read is tested again, since WaitAll stops at the first one that is late: with the
    // second of four late, the other three can still be kept.
    for (const host::Request& read : queued_)
        if (read.IsCompleted())
            Keep(read);
    queued_.clear();
    return all;
}

void FrameReader::Skip(DWORD frames)
{
    session_.SkipFields(frames * run_.fieldsPerFrame);
}

void FrameReader::Queue()
{
    while (queued_.size() < kReadsInFlight)
        queued_.push_back(Read(stream_, FrameBytes(run_.format)));
}

bool FrameReader::ReadFrames(size_t count, bool skip)
{
    Queue();
    const DWORD kind = CaptureKind(run_.format);
    const size_t wanted = run_.frames.size() + count;
    const size_t half = run_.frames.size() + count / 2;
    // Bounds the loop when reads come back empty or not at all: 10 frames of 2 fields allow (10 +
    // 2) * 2 * 3 + 24 = 96 stepped fields. Skipped fields are not charged.
    size_t fieldsLeft = (count + kSkippedFrames) * run_.fieldsPerFrame * 3 + 24;
    bool skipped = !skip;
    while (run_.frames.size() < wanted && fieldsLeft > 0) {
        // A field stepped before the pending reads reach DirectDraw could find no buffer, and the
        // lost frame would be the client's doing, not the driver's.
        if (!WaitUntilHandedOver(kind, queued_)) {
            run_.stall = "after " + std::to_string(run_.frames.size()) +
                         " frames the driver kept reads from DirectDraw";
            return false;
        }
        if (!skipped && run_.frames.size() >= half) {
            session_.SkipFields(kSkippedFrames * run_.fieldsPerFrame);
            skipped = true;
        }
        const uint64_t filled = BuffersFilled(kind);
        session_.Field();
        fieldsLeft--;
        // The front read may also complete without a fill, so both signs must be missing before
        // the field counts as having brought nothing.
        if (BuffersFilled(kind) == filled && !queued_.front().IsCompleted())
            continue;
        if (!queued_.front().Wait(kPatience)) {
            run_.stall = "a buffer DirectDraw filled never came back as a completed read";
            return false;
        }
        // Keep copies from the request before erase destroys it; the new read restores the number
        // in flight.
        Keep(queued_.front());
        queued_.erase(queued_.begin());
        queued_.push_back(Read(stream_, FrameBytes(run_.format)));
    }
    if (run_.frames.size() < wanted)
        run_.stall = "no frame for " + std::to_string((count + kSkippedFrames) *
                                                      run_.fieldsPerFrame * 3 + 24) +
                     " fields";
    return run_.frames.size() >= wanted;
}

host::Stream* OpenForCapture(Session& session, OpenedStreams& streams, ULONG number,
                             CaptureRun& run, bool withClock)
{
    if (run.error = streams.StartVideoPorts(); !run.error.empty())
        return nullptr;
    const bool own = run.format.empty();
    if (own)
        run.format = OwnFormat(session, number, 0, &run.error);
    if (run.format.empty())
        return nullptr;
    host::Stream* stream =
        streams.Open(number, run.format, own ? "its own format" : "the format asked", &run.error);
    if (stream == nullptr)
        return nullptr;
    run.extendedBytes = stream->StreamObject()->StreamHeaderMediaSpecific;
    run.fieldsPerFrame = FieldsPerFrame(run.format);
    if (!withClock)
        return stream;
    const host::RequestResult clock = stream->IndicateMasterClock(&session.Clock());
    if (clock.status != STATUS_SUCCESS) {
        run.error = "stream " + std::to_string(number) + " refused the master clock: " +
                    StatusName(clock.status);
        return nullptr;
    }
    return stream;
}

namespace {

// Reads the frames asked for, skipping frames half-way, then stops.
void Capture(Session& session, OpenedStreams& streams, host::Stream& stream, CaptureRun& run)
{
    FrameReader reader(session, stream, run);
    if (reader.ReadFrames(static_cast<size_t>(session.GetTarget().streamingFrames), true))
        run.stall.clear();
    // The property is read before the stop is asked for. `reader` outlives the walk to
    // KSSTATE_STOP, so its queued reads are still held during the stop.
    ReadDroppedFrames(stream, session.GetCatalogue().streams.at(stream.StreamNumber()), run);
    streams.Walk(stream, KSSTATE_STOP);
}

std::unique_ptr<CaptureRun> MakeCaptureRun(Session& session, ULONG number)
{
    auto run = std::make_unique<CaptureRun>();
    OpenedStreams streams(session);
    host::Stream* stream = OpenForCapture(session, streams, number, *run, true);
    if (stream == nullptr)
        return run;
    if (run->error = streams.Walk(*stream, KSSTATE_RUN); !run->error.empty())
        return run;
    Capture(session, streams, *stream, *run);
    return run;
}

}  // namespace

const CaptureRun& CaptureRunOf(Session& session, ULONG stream)
{
    // A failed run is stored too, so a stream that could not be captured is not tried again;
    // callers must look at `error` first.
    std::unique_ptr<CaptureRun>& run = session.captureRuns[stream];
    if (!run)
        run = MakeCaptureRun(session, stream);
    return *run;
}

}  // namespace vexsim::check

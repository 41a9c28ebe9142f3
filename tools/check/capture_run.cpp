/*
 * Makes one capture per stream and keeps its result in the session, so that later callers read the
 * same record. A run goes through fixed steps: video ports, format, open, master clock, RUN, then
 * a loop that steps fields and replaces each read that comes back. A step that fails leaves its
 * text in the run's error and ends it there.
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

// Rounds the frame interval to the nearest whole number of field periods by adding half a period
// before dividing: 1.4 periods give 1, 1.5 give 2. An interval that rounds to 0 still gives 1,
// since the field budget and the skip in Capture multiply by this. VBI, or a format too short for
// the video record, counts as one field.
DWORD FieldsPerFrame(const std::vector<uint8_t>& format)
{
    const auto video = RecordAt<KS_DATAFORMAT_VIDEOINFOHEADER>(format);
    if (CaptureKind(format) != DDOPENCAPTURE_VIDEO || !video)
        return 1;
    const LONGLONG interval = video->VideoInfoHeader.AvgTimePerFrame;
    const LONGLONG fields = (interval + kFieldPeriod / 2) / kFieldPeriod;
    return fields < 1 ? 1 : static_cast<DWORD>(fields);
}

// The extended header lies directly behind the KSSTREAM_HEADER, so extendedBytes must be the size
// the stream gave when opened; 0 leaves the copy empty.
CapturedFrame Record(const host::Request& read, ULONG extendedBytes, LONGLONG clock)
{
    CapturedFrame frame;
    frame.status = read.Result().status;
    frame.header = *read.StreamHeader();
    const auto* extended = reinterpret_cast<const uint8_t*>(read.StreamHeader() + 1);
    frame.extended.assign(extended, extended + extendedBytes);
    frame.clockAtCompletion = clock;
    return frame;
}

void ReadDroppedFrames(host::Stream& stream, const StreamEntry& entry, CaptureRun& run)
{
    // Without the property set, dropped stays empty and droppedStatus stays STATUS_SUCCESS; a
    // refused request leaves dropped empty with the driver's status.
    if (!AnnouncesPropertySet(entry, PROPSETID_VIDCAP_DROPPEDFRAMES))
        return;
    const size_t size = sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S);
    // The reply record begins with the KSPROPERTY itself, so the data buffer starts as a copy of
    // the request and has the full record size.
    std::vector<uint8_t> data = host::PropertyRecord(
        PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, KSPROPERTY_TYPE_GET, size);
    const host::PropertyReply reply = StreamGet(stream, PROPSETID_VIDCAP_DROPPEDFRAMES,
                                                KSPROPERTY_DROPPEDFRAMES_CURRENT, data, size);
    run.droppedStatus = reply.result.status;
    if (reply.result.status == STATUS_SUCCESS)
        run.dropped = RecordAt<KSPROPERTY_DROPPEDFRAMES_CURRENT_S>(reply.data);
}

// Keeps kReadsInFlight reads with the driver and steps fields until the
// frames asked for came back; skips frames half-way.
void Capture(Session& session, OpenedStreams& streams, host::Stream& stream, CaptureRun& run)
{
    const ULONG bytes = FrameBytes(run.format);
    const DWORD kind = CaptureKind(run.format);
    const size_t wanted = static_cast<size_t>(session.GetTarget().streamingFrames);
    std::vector<host::Request> queued;
    for (size_t i = 0; i < kReadsInFlight; i++)
        queued.push_back(Read(stream, bytes));

    // An upper bound that ends the loop if frames stop coming. With 10 frames wanted at 2 fields
    // each it is (10 + 2) * 2 * 3 + 24 = 96 fields; those passed to SkipFields are not taken from
    // it.
    size_t fieldsLeft = (wanted + kSkippedFrames) * run.fieldsPerFrame * 3 + 24;
    bool skipped = false;
    while (run.frames.size() < wanted && fieldsLeft > 0) {
        if (!WaitUntilHandedOver(kind, queued)) {
            run.stall = "after " + std::to_string(run.frames.size()) +
                        " frames the driver kept reads from DirectDraw";
            break;
        }
        if (!skipped && run.frames.size() >= wanted / 2) {
            session.SkipFields(kSkippedFrames * run.fieldsPerFrame);
            skipped = true;
        }
        // Taken before the field, so that a change afterwards shows this field filled a buffer. If
        // it did not and the oldest read is still pending, there is nothing to collect yet.
        const uint64_t filled = BuffersFilled(kind);
        session.Field();
        fieldsLeft--;
        if (BuffersFilled(kind) == filled && !queued.front().IsCompleted())
            continue;
        if (!queued.front().Wait(kPatience)) {
            run.stall = "a buffer DirectDraw filled never came back as a completed read";
            break;
        }
        // Must come before the erase, which drops the request whose headers are copied. The new
        // read keeps the queue at kReadsInFlight, even when the one returned was empty.
        CapturedFrame frame = Record(queued.front(), run.extendedBytes, session.Clock().Time());
        queued.erase(queued.begin());
        queued.push_back(Read(stream, bytes));
        if (frame.header.DataUsed == 0) {
            run.emptyReads++;
            continue;
        }
        run.frames.push_back(std::move(frame));
    }
    // Asked before the walk to STOP, while the counts still belong to the running stream.
    ReadDroppedFrames(stream, session.GetCatalogue().streams.at(stream.StreamNumber()), run);
    streams.Walk(stream, KSSTATE_STOP);
}

std::unique_ptr<CaptureRun> MakeCaptureRun(Session& session, ULONG number)
{
    auto run = std::make_unique<CaptureRun>();
    OpenedStreams streams(session);
    if (run->error = streams.StartVideoPorts(); !run->error.empty())
        return run;
    run->format = OwnFormat(session, number, 0, &run->error);
    if (run->format.empty())
        return run;
    host::Stream* stream = streams.Open(number, &run->error);
    if (stream == nullptr)
        return run;
    run->extendedBytes = stream->StreamObject()->StreamHeaderMediaSpecific;
    run->fieldsPerFrame = FieldsPerFrame(run->format);
    const host::RequestResult clock = stream->IndicateMasterClock(&session.Clock());
    if (clock.status != STATUS_SUCCESS) {
        run->error = "stream " + std::to_string(number) + " refused the master clock: " +
                     StatusName(clock.status);
        return run;
    }
    if (run->error = streams.Walk(*stream, KSSTATE_RUN); !run->error.empty())
        return run;
    Capture(session, streams, *stream, *run);
    return run;
}

}  // namespace

const CaptureRun& CaptureRunOf(Session& session, ULONG stream)
{
    // A failed run is stored too, so a second call gets the same error and does not try again.
    std::unique_ptr<CaptureRun>& run = session.captureRuns[stream];
    if (!run)
        run = MakeCaptureRun(session, stream);
    return *run;
}

}  // namespace vexsim::check

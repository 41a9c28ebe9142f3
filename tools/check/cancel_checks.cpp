// Cancellation and time-outs: a cancelled read comes back, once; a read
// whose time-out fires is completed or kept waiting by the driver's
// time-out handler.
#include "tools/check/capture_run.h"
#include "tools/check/capture_streams.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"

namespace vexsim::check {
namespace {

// Fields that pass while a cancelled read waits in PAUSE.
constexpr DWORD kPausedFields = 4;

// The newest read, handed to DirectDraw in RUN, is cancelled: it must come
// back, once, within the fields that fill every buffer before it.
void CheckCancelRead(Session& session, Findings& findings)
{
    ForEachCaptureStream(session, findings, KSSTATE_RUN,
                         [&](OpenedStreams&, const StreamEntry& entry, host::Stream& stream,
                             const std::vector<uint8_t>& format) {
        const std::string where = StreamName(entry.number);
        const std::vector<host::Request> reads = SendReads(stream, format, kReadsInFlight);
        if (!WaitUntilHandedOver(CaptureKind(format), reads)) {
            findings.Fail(where + ": the driver kept its reads from DirectDraw in RUN");
            return;
        }
        const host::Request& cancelled = reads.back();
        if (!session.Adapter()->Cancel(cancelled)) {
            findings.Fail(where + ": the host could not cancel a pending read: no "
                                  "HwCancelPacket");
            return;
        }
        const size_t fields = (reads.size() + 2) * 4;
        for (size_t i = 0; i < fields && !cancelled.IsCompleted() &&
                           WaitUntilHandedOver(CaptureKind(format), reads);
             i++)
            session.Field();
        if (!cancelled.Wait(kPatience))
            findings.Fail(where + ": a cancelled read still pending after " +
                          std::to_string(fields) + " fields");
        else if (cancelled.Result().completionCount != 1)
            findings.Fail(where + ": a cancelled read completed " +
                          std::to_string(cancelled.Result().completionCount) + " times");
    });
}

// A cancelled read is back once, and empty unless it `mayBeFilled`: a
// field had come for it as the cancel was sent.
void ExpectBackOnce(const host::Request& read, bool mayBeFilled, const std::string& what,
                    Findings& findings)
{
    if (!read.Wait(kPatience)) {
        findings.Fail(what + " still pending");
        return;
    }
    const host::RequestResult result = read.Result();
    const ULONG used = read.StreamHeader()->DataUsed;
    if (result.completionCount != 1)
        findings.Fail(what + " completed " + std::to_string(result.completionCount) + " times");
    else if (used != 0 && !mayBeFilled)
        findings.Fail(what + " came back " + StatusName(result.status) + " with DataUsed " +
                      std::to_string(used) + "; the contract wants it back with no data");
}

// Steps fields (bounded) until `read` is back, the others handed over.
void StepUntilBack(Session& session, const std::vector<host::Request>& reads,
                   const host::Request& read, DWORD kind)
{
    const size_t fields = (reads.size() + 2) * 4;
    for (size_t i = 0; i < fields && !read.IsCompleted() && WaitUntilHandedOver(kind, reads); i++)
        session.Field();
}

// Cancels in RUN of a read still queued with the driver (more reads than
// DirectDraw takes at once), of the oldest as a field fills it, and in
// PAUSE; each back once, empty unless filled.
void CheckCancelCases(Session& session, Findings& findings)
{
    for (KSSTATE state : {KSSTATE_RUN, KSSTATE_PAUSE})
        ForEachCaptureStream(session, findings, state,
                             [&](OpenedStreams& streams, const StreamEntry& entry,
                                 host::Stream& stream, const std::vector<uint8_t>& format) {
            const std::string where = StreamName(entry.number) + " in " + StateName(state);
            const DWORD kind = CaptureKind(format);
            const std::vector<host::Request> reads =
                SendReads(stream, format, 3 * kReadsInFlight);
            if (state == KSSTATE_RUN)
                WaitUntilHandedOver(kind, reads);
            const host::Request& queued = reads.back();
            const host::Request& oldest = reads.front();
            if (!session.Adapter()->Cancel(queued)) {
                findings.Fail(where + ": the host could not cancel a pending read: no "
                                      "HwCancelPacket");
                return;
            }
            if (state == KSSTATE_RUN) {
                // The field that fills the oldest read, and its cancel.
                session.Field();
                session.Adapter()->Cancel(oldest);
                StepUntilBack(session, reads, queued, kind);
                ExpectBackOnce(oldest, true,
                               where + ": the oldest read, cancelled as a field came,", findings);
            }
            const std::string what =
                where + ": the newest of " + std::to_string(reads.size()) + " reads, cancelled,";
            if (state == KSSTATE_PAUSE) {
                for (DWORD i = 0; i < kPausedFields && !queued.IsCompleted(); i++)
                    session.Field();
                if (!queued.IsCompleted()) {
                    findings.Warn(what + " waited for STOP; the published rule wants a cancelled "
                                         "request completed without delay");
                    streams.Walk(stream, KSSTATE_STOP);
                }
            }
            ExpectBackOnce(queued, false, what, findings);
        });
}

// Reads waiting in PAUSE time out: the host calls the time-out handler,
// which must complete each or keep it waiting (TimeoutCounter back up).
void CheckReadTimeout(Session& session, Findings& findings)
{
    ForEachCaptureStream(session, findings, KSSTATE_PAUSE,
                         [&](OpenedStreams&, const StreamEntry& entry, host::Stream& stream,
                             const std::vector<uint8_t>& format) {
        const std::string where = StreamName(entry.number);
        const std::vector<host::Request> reads = SendReads(stream, format, kReadsInFlight, 1);
        session.Adapter()->TickOneSecond();
        for (const host::Request& read : reads) {
            if (read.IsCompleted())
                continue;
            const ULONG counter = __atomic_load_n(&read.Srb()->TimeoutCounter, __ATOMIC_RELAXED);
            if (read.Result().timeoutCalls == 0)
                findings.Fail(where + ": a read timed out and no time-out handler was called");
            else if (counter == 0)
                findings.Fail(where + ": the time-out handler neither completed a timed-out "
                                      "read nor set its TimeoutCounter again");
        }
    });
}

}  // namespace

std::vector<Check> CancellationChecks()
{
    return {
        {"cancellation.cancel-read", "cancellation",
         "a read cancelled while DirectDraw holds it comes back, once", CheckCancelRead},
        {"cancellation.cancel-cases", "cancellation",
         "a read cancelled while still queued with the driver, or in PAUSE, comes back once "
         "with no data; one cancelled as a field fills it comes back once",
         CheckCancelCases},
        {"cancellation.read-timeout", "cancellation",
         "a read whose time-out fires is completed or kept waiting by the time-out handler",
         CheckReadTimeout},
    };
}

}  // namespace vexsim::check

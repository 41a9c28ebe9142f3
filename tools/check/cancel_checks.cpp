// Cancellation and time-outs: a cancelled read comes back, once; a read
// whose time-out fires is completed or kept waiting by the driver's
// time-out handler.
#include "tools/check/capture_run.h"
#include "tools/check/capture_streams.h"
#include "tools/check/registry.h"

namespace vexsim::check {
namespace {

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
        {"cancellation.read-timeout", "cancellation",
         "a read whose time-out fires is completed or kept waiting by the time-out handler",
         CheckReadTimeout},
    };
}

}  // namespace vexsim::check

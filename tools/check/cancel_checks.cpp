// Cancellation and time-outs: a cancelled read comes back, once; a read
// whose time-out fires is completed or kept waiting by the driver's
// time-out handler.
#include <chrono>

#include "tools/check/capture_run.h"
#include "tools/check/client.h"
#include "tools/check/opened_streams.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

std::string StreamName(ULONG number)
{
    return "stream " + std::to_string(number);
}

// Each capture stream, open with the video ports running, in `state`, with
// kReadsInFlight reads sent.
template <typename Body>
void ForEachCapture(Session& session, Findings& findings, KSSTATE state, ULONG timeoutSeconds,
                    Body body)
{
    if (!NeedsAdapter(session, findings))
        return;
    OpenedStreams streams(session);
    if (std::string why = streams.StartVideoPorts(); !why.empty()) {
        findings.Fail(why);
        return;
    }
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
        std::vector<host::Request> reads;
        for (size_t i = 0; i < kReadsInFlight; i++) {
            host::DataParameters data;
            data.buffer.assign(FrameBytes(format), 0);
            data.timeoutSeconds = timeoutSeconds;
            reads.push_back(stream->SendDataAsync(SRB_READ_DATA, data));
        }
        body(entry, format, reads);
        streams.Close(stream);
    }
}

// The newest read, handed to DirectDraw in RUN, is cancelled: it must come
// back, once, within the fields that fill every buffer before it.
void CheckCancelRead(Session& session, Findings& findings)
{
    ForEachCapture(session, findings, KSSTATE_RUN, host::kDefaultTimeoutSeconds,
                   [&](const StreamEntry& entry, const std::vector<uint8_t>& format,
                       const std::vector<host::Request>& reads) {
                       const std::string where = StreamName(entry.number);
                       if (!WaitUntilHandedOver(CaptureKind(format), reads)) {
                           findings.Fail(where + ": the driver kept its reads from DirectDraw "
                                                 "in RUN");
                           return;
                       }
                       const host::Request& cancelled = reads.back();
                       if (!session.Adapter()->Cancel(cancelled)) {
                           findings.Fail(where + ": the host could not cancel a pending read: "
                                                 "no HwCancelPacket");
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
                                         std::to_string(cancelled.Result().completionCount) +
                                         " times");
                   });
}

// Reads waiting in PAUSE time out: the host calls the time-out handler,
// which must complete each or keep it waiting (TimeoutCounter back up).
void CheckReadTimeout(Session& session, Findings& findings)
{
    ForEachCapture(session, findings, KSSTATE_PAUSE, 1,
                   [&](const StreamEntry& entry, const std::vector<uint8_t>&,
                       const std::vector<host::Request>& reads) {
                       const std::string where = StreamName(entry.number);
                       session.Adapter()->TickOneSecond();
                       for (const host::Request& read : reads) {
                           if (read.IsCompleted())
                               continue;
                           const ULONG counter = __atomic_load_n(&read.Srb()->TimeoutCounter,
                                                                 __ATOMIC_RELAXED);
                           if (read.Result().timeoutCalls == 0)
                               findings.Fail(where + ": a read timed out and no time-out "
                                                     "handler was called");
                           else if (counter == 0)
                               findings.Fail(where + ": the time-out handler neither completed "
                                                     "a timed-out read nor set its "
                                                     "TimeoutCounter again");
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

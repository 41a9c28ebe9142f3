// Stream states: every transition answered and read back, reads in STOP
// completed at once, reads outstanding in any state given back by STOP and
// by a close, and every read completed exactly once.
#include "tools/check/capture_run.h"
#include "tools/check/capture_streams.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"

namespace vexsim::check {
namespace {

// CheckEveryTransition loops over this list twice, which gives 4 x 3 = 12 ordered pairs once the
// equal ones are skipped. The order decides where a stream ends up: the last pair is RUN to PAUSE,
// so after a full pass without failures it stands in PAUSE.
constexpr KSSTATE kStates[] = {KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN};

// SRB_GET_STREAM_STATE: the state the driver reports, or why it has none.
std::string CheckReadBack(host::Stream& stream, KSSTATE expected)
{
    // An empty string means that the answer fits. Anything else is the reason as text, which the
    // caller puts after the name of the transition.
    const host::Request request = stream.SendControlAsync(SRB_GET_STREAM_STATE);
    if (!request.Wait())
        return "SRB_GET_STREAM_STATE never completed";
    const NTSTATUS status = request.Result().status;
    // A pin in PAUSE may say that it produces no data there; in no other
    // state.
    if (status == STATUS_NO_DATA_DETECTED && expected != KSSTATE_PAUSE)
        return std::string("SRB_GET_STREAM_STATE in ") + StateName(expected) +
               " answered STATUS_NO_DATA_DETECTED, which only PAUSE may";
    if (status != STATUS_SUCCESS && status != STATUS_NO_DATA_DETECTED)
        return std::string("SRB_GET_STREAM_STATE in ") + StateName(expected) + " answered " +
               StatusName(status);
    // The state is compared after STATUS_NO_DATA_DETECTED too: a pin in PAUSE that answers so must
    // still report PAUSE.
    const KSSTATE reported = request.Srb()->CommandData.StreamState;
    if (reported != expected)
        return std::string("SRB_GET_STREAM_STATE in ") + StateName(expected) + " reported " +
               StateName(reported);
    return {};
}

// Every ordered pair of two states, each reached as the host steps there.
void CheckEveryTransition(OpenedStreams& streams, host::Stream& stream, Findings& findings)
{
    const std::string where = StreamName(stream.StreamNumber());
    for (KSSTATE from : kStates) {
        for (KSSTATE to : kStates) {
            if (from == to)
                continue;
            // The previous pair left the stream in its own target state, so it is brought to
            // `from` first. When that fails the remaining pairs have no known starting point and
            // the stream is given up. A failed transition below loses only its own read-back,
            // because the next pair begins with a walk again.
            if (std::string why = streams.Walk(stream, from); !why.empty()) {
                findings.Fail(why);
                return;
            }
            const host::RequestResult result = streams.SetState(stream, to);
            const std::string step = where + " " + StateName(from) + " to " + StateName(to);
            // A request that did not complete counts as a failure whatever its status field holds,
            // so both are tested.
            if (!result.completed || result.status != STATUS_SUCCESS) {
                findings.Fail(step + " answered " + StatusName(result.status));
                continue;
            }
            if (std::string why = CheckReadBack(stream, to); !why.empty())
                findings.Fail(step + ": " + why);
        }
    }
}

void CheckTransitions(Session& session, Findings& findings)
{
    WithVideoPorts(session, findings, [&](OpenedStreams& streams) {
        for (host::Stream* port : streams.VideoPorts()) {
            CheckEveryTransition(streams, *port, findings);
            // The transitions end with RUN to PAUSE, so the port is taken back to RUN before the
            // next port is checked and before the other streams are opened.
            streams.Walk(*port, KSSTATE_RUN);
        }
        for (const StreamEntry& entry : session.GetCatalogue().streams) {
            // The ports were opened by WithVideoPorts and have been through the loop above.
            if (IsVideoPortStream(entry))
                continue;
            std::string why;
            host::Stream* stream = streams.Open(entry.number, &why);
            if (stream == nullptr) {
                findings.Fail(why);
                continue;
            }
            CheckEveryTransition(streams, *stream, findings);
            // Each of these streams is closed before the next one is opened, so only the ports are
            // open beside the stream being checked.
            streams.Close(stream);
        }
    });
}

ULONG ReadBytes(Session& session, ULONG number)
{
    // The reason is not reported: a stream without a usable format of its own gives 0 bytes here
    // and gets a buffer of kFormatBuffer bytes instead, so that a read can be sent to it all the
    // same.
    std::string why;
    const ULONG bytes = FrameBytes(OwnFormat(session, number, 0, &why));
    return bytes != 0 ? bytes : kFormatBuffer;
}

void CheckReadsInStop(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    OpenedStreams streams(session);
    // `numbers` and `reads` grow together, one entry for each stream that opened, so index i names
    // the stream that read i was sent to.
    std::vector<ULONG> numbers;
    std::vector<host::Request> reads;
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        // Only outputs hand data to the client, so only they are sent reads.
        if (entry.info.DataFlow != KSPIN_DATAFLOW_OUT)
            continue;
        std::string why;
        host::Stream* stream = streams.Open(entry.number, &why);
        if (stream == nullptr) {
            findings.Fail(why);
            continue;
        }
        numbers.push_back(entry.number);
        // No state is set between the open and this read: the stream is still in the STOP it
        // starts in.
        reads.push_back(Read(*stream, ReadBytes(session, entry.number)));
    }
    WaitAll(reads, kPatience);
    // The reads are looked at one by one after the common wait, so one that is stuck is reported
    // by name and the others are still judged.
    for (size_t i = 0; i < reads.size(); i++) {
        const std::string where = StreamName(numbers[i]) + ": a read in STOP";
        if (!reads[i].IsCompleted())
            findings.Fail(where + " still pending; the contract wants it completed at once");
        else if (reads[i].StreamHeader()->DataUsed != 0)
            findings.Fail(where + " came back with " +
                          std::to_string(reads[i].StreamHeader()->DataUsed) + " bytes of data");
    }
}

// Reads sent to a capture stream in each state but STOP (handed to
// DirectDraw first in RUN), then the stream stopped, or closed as it is:
// every read must be back when the request is answered.
template <typename End>
void CheckReadsComeBack(Session& session, Findings& findings, const char* ending, End end)
{
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN})
        ForEachCaptureStream(session, findings, state,
                             [&](OpenedStreams& streams, const StreamEntry& entry,
                                 host::Stream& stream, const std::vector<uint8_t>& format) {
            // The reads are sent by ForEachCaptureStream's callback once per state and stream, and
            // `end` then stops or closes the stream. It returns an empty string on success.
            const std::vector<host::Request> reads = SendReads(stream, format, kReadsInFlight);
            // Outside RUN the wait is left out. In RUN it lets the reads get as far as DirectDraw,
            // so that `end` has to fetch them back from there and not just from the driver's own
            // queue.
            if (state == KSSTATE_RUN)
                WaitUntilHandedOver(CaptureKind(format), reads);
            if (const std::string why = end(streams, stream); !why.empty())
                findings.Fail(why);
            // Counted right after `end` returns and with no wait in between: a read that comes
            // back a moment later is already too late for this check.
            size_t pending = 0;
            for (const host::Request& read : reads)
                pending += read.IsCompleted() ? 0 : 1;
            if (pending != 0)
                findings.Fail(StreamName(entry.number) + ": " + std::to_string(pending) + " of " +
                              std::to_string(reads.size()) + " reads sent in " +
                              StateName(state) + " still pending when " + ending +
                              " was answered");
        });
}

void CheckStopReturnsReads(Session& session, Findings& findings)
{
    CheckReadsComeBack(session, findings, "STOP", [](OpenedStreams& streams, host::Stream& stream) {
        return streams.Walk(stream, KSSTATE_STOP);
    });
}

void CheckCloseReturnsReads(Session& session, Findings& findings)
{
    CheckReadsComeBack(session, findings, "the close",
                       [](OpenedStreams& streams, host::Stream& stream) {
        // Taken before the close, because the stream is not touched again afterwards and the
        // message still needs its number.
        const ULONG number = stream.StreamNumber();
        const NTSTATUS status = streams.CloseWithoutStop(&stream);
        return status == STATUS_SUCCESS
                   ? std::string()
                   : StreamName(number) + ": the close answered " + StatusName(status);
    });
}

// Reads in RUN filled field by field, then the rest given back by STOP:
// each completed once.
void CheckCompletedOnce(Session& session, Findings& findings)
{
    ForEachCaptureStream(session, findings, KSSTATE_RUN,
                         [&](OpenedStreams& streams, const StreamEntry& entry,
                             host::Stream& stream, const std::vector<uint8_t>& format) {
        // Twice the usual number of reads, with a limit of 4 * kReadsInFlight fields, which is two
        // fields for each read. The loop ends earlier once WaitUntilHandedOver returns false.
        const std::vector<host::Request> reads = SendReads(stream, format, 2 * kReadsInFlight);
        for (size_t field = 0;
             field < 4 * kReadsInFlight && WaitUntilHandedOver(CaptureKind(format), reads); field++)
            session.Field();
        // Reads that the fields did not fill must come back through this stop. A read that was
        // filled and is then given back as well would show a count of 2.
        streams.Walk(stream, KSSTATE_STOP);
        WaitAll(reads, kPatience);
        for (size_t i = 0; i < reads.size(); i++) {
            // A count of 0 is a read that did not come back within kPatience, and 2 or more is one
            // completed again. Both fail here.
            const unsigned count = reads[i].Result().completionCount;
            if (count != 1)
                findings.Fail(StreamName(entry.number) + ": read " + std::to_string(i + 1) +
                              " completed " + std::to_string(count) + " times");
        }
    });
}

}  // namespace

std::vector<Check> StateChecks()
{
    // Each entry holds the check's name, its group, the rule it verifies and the function that
    // runs it. The rule text has to change together with the function.
    return {
        {"states.transitions", "states",
         "every transition between STOP, ACQUIRE, PAUSE and RUN is answered with success and "
         "SRB_GET_STREAM_STATE reads the new state back (STATUS_NO_DATA_DETECTED in PAUSE "
         "only)",
         CheckTransitions},
        {"states.reads-in-stop", "states",
         "a read on a stopped output stream is completed at once, with no data",
         CheckReadsInStop},
        {"states.stop-returns-reads", "states",
         "reads outstanding in ACQUIRE, PAUSE or RUN are all back when STOP is answered",
         CheckStopReturnsReads},
        {"states.close-returns-reads", "states",
         "reads outstanding in ACQUIRE, PAUSE or RUN are all back when a close without STOP is "
         "answered",
         CheckCloseReturnsReads},
        {"states.reads-completed-once", "states",
         "every read, filled or given back, is completed exactly once", CheckCompletedOnce},
    };
}

}  // namespace vexsim::check

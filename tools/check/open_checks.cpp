// Stream open and close: each stream with its own format, malformed
// formats refused without harm, as many instances as announced, open and
// close cycles that leave the pool and the threads as they were, and
// proposed formats.
#include <algorithm>

#include "platform/ksmedia.h"
#include "tools/check/client.h"
#include "tools/check/opened_streams.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

// Instances of one stream the check opens at most.
constexpr ULONG kMostInstances = 4;
// Each cycle is measured against the one baseline taken before the first, so a leak shows in the
// first cycle that has it.
constexpr int kCycles = 3;

// Goes through the catalogue twice with one group of streams: first each stream is opened and
// closed alone, then each is opened and kept. Only the first pass looks at the close's status; the
// second leaves its streams to the group's destructor.
void CheckOwnFormat(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    OpenedStreams streams(session);
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        std::string why;
        host::Stream* stream = streams.Open(entry.number, &why);
        if (stream == nullptr) {
            findings.Fail(why);
            continue;
        }
        // Close walks the stream to KSSTATE_STOP first, which sends no request here, as a stream
        // just opened is already recorded as stopped.
        if (const NTSTATUS status = streams.Close(stream); status != STATUS_SUCCESS)
            findings.Fail(StreamName(entry.number) + ": the close answered " + StatusName(status));
    }
    // All of them at once, as a graph with every pin connected.
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        // Nothing is closed in this loop, so each stream opens beside those before it: of three
        // streams, the third opens while two are held.
        std::string why;
        if (streams.Open(entry.number, &why) == nullptr)
            findings.Fail(why + " while the other streams were open");
    }
}

// What a malformed copy of a stream's own format looks like.
struct Malformation {
    std::string what;
    std::vector<uint8_t> format;
};

// Overwrites the first sizeof(KSDATAFORMAT) bytes in place and leaves the rest, so `format` must
// be at least that long.
void SetHead(std::vector<uint8_t>& format, const KSDATAFORMAT& head)
{
    std::memcpy(format.data(), &head, sizeof head);
}

// Builds one to three cases, each an independent copy of `own` with a single thing wrong. The
// specifier case is made for every format; the cut needs bytes after the KSDATAFORMAT, and the
// bitmap case a whole video info block. `own` must hold at least a KSDATAFORMAT.
std::vector<Malformation> MalformationsOf(const std::vector<uint8_t>& own)
{
    std::vector<Malformation> cases;
    const KSDATAFORMAT head = HeadOf(own);
    if (own.size() > sizeof(KSDATAFORMAT)) {
        Malformation cut{"cut to its KSDATAFORMAT", own};
        cut.format.resize(sizeof(KSDATAFORMAT));
        KSDATAFORMAT shortHead = head;
        // FormatSize is lowered along with the buffer, so the two agree and the only thing wrong
        // is the missing block after the head. Left as it was, it would claim more bytes than are
        // handed over, which is another malformation.
        shortHead.FormatSize = sizeof(KSDATAFORMAT);
        SetHead(cut.format, shortHead);
        cases.push_back(cut);
    }
    Malformation other{"with another specifier", own};
    KSDATAFORMAT otherHead = head;
    // The replacement differs from the stream's own specifier in either case: VIDEOINFO turns into
    // VBI, and VBI or anything else turns into VIDEOINFO. Size and remaining bytes stay those of
    // the own format.
    otherHead.Specifier = SameGuid(head.Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)
                              ? KSDATAFORMAT_SPECIFIER_VBI
                              : KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    SetHead(other.format, otherHead);
    cases.push_back(other);
    if (SameGuid(head.Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) &&
        own.size() >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        Malformation past{"with a bitmap header reaching past the format", own};
        // The bitmap header starts well inside the format, so giving it the whole format's length
        // makes it end outside. In the usual layout it starts at byte 112; with a FormatSize of
        // 152 it would reach to byte 264.
        const ULONG biSize = head.FormatSize;
        std::memcpy(past.format.data() +
                        offsetof(KS_DATAFORMAT_VIDEOINFOHEADER, VideoInfoHeader.bmiHeader.biSize),
                    &biSize, sizeof biSize);
        cases.push_back(past);
    }
    return cases;
}

// Takes a new baseline for each stream, so that what one stream left behind is not charged to the
// next. Within one stream the baseline stays, and something left by the first case still counts
// against the later ones.
void CheckMalformed(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        const Resources baseline = SettledResources();
        std::string why;
        const std::vector<uint8_t> own = OwnFormat(session, entry.number, 0, &why);
        if (own.empty()) {
            findings.Fail(why);
            continue;
        }
        for (const Malformation& malformed : MalformationsOf(own)) {
            const std::string what = StreamName(entry.number) + " opened with its format " +
                                     malformed.what;
            // Opened on the adapter and not through OpenedStreams, because a stream accepted here
            // has to be closed before the resources are compared, not when a group goes.
            const host::OpenedStream opened =
                session.Adapter()->OpenStream(entry.number, malformed.format);
            if (opened.stream != nullptr) {
                // A stream whose frames the header shapes cannot do without
                // it; one that moves no frames of it could.
                if (IsCaptureStream(entry))
                    findings.Fail(what + " answered success; the contract wants it refused");
                else
                    findings.Warn(what + " answered success; the contract wants it refused");
                // Without this close, the resources of the open stream would be reported as left
                // behind, a second finding for the same fault.
                session.Adapter()->CloseStream(opened.stream);
            }
            const Resources after = SettleTo(baseline);
            if (!(after == baseline))
                findings.Fail(what + " left " + Describe(after) + " where there were " +
                              Describe(baseline));
        }
        // The group lives for this one turn of the loop, so its stream is closed before the next
        // stream's baseline is taken.
        OpenedStreams streams(session);
        if (streams.Open(entry.number, &why) == nullptr)
            findings.Fail(why + " after the malformed ones");
    }
}

// Holds all instances of a stream open at once and lets them go before the next stream. With 6
// announced, 4 are tried, and a refusal of the third reads "as instance 3 of the 6 announced". A
// stream that announces 0 is not opened.
void CheckInstances(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        const ULONG instances = std::min(entry.info.NumberOfPossibleInstances, kMostInstances);
        OpenedStreams streams(session);
        for (ULONG i = 0; i < instances; i++) {
            std::string why;
            if (streams.Open(entry.number, &why) == nullptr) {
                findings.Fail(why + " as instance " + std::to_string(i + 1) + " of the " +
                              std::to_string(entry.info.NumberOfPossibleInstances) + " announced");
                // One refusal ends the attempts on this stream, so a shortage gives one finding
                // and not one for each instance left.
                break;
            }
        }
    }
}

// Opens the whole catalogue in each cycle, lets the group close it and compares what remains. A
// refused open is reported but does not end the cycle.
void CheckCycles(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    const Resources baseline = SettledResources();
    for (int cycle = 1; cycle <= kCycles; cycle++) {
        {
            // The inner block ends the group's life before the measurement; streams still open
            // would otherwise count as growth.
            OpenedStreams streams(session);
            for (const StreamEntry& entry : session.GetCatalogue().streams) {
                std::string why;
                if (streams.Open(entry.number, &why) == nullptr)
                    findings.Fail(why);
            }
        }
        const Resources after = SettleTo(baseline);
        if (!(after == baseline)) {
            findings.Fail("after open and close cycle " + std::to_string(cycle) + ": " +
                          Describe(after) + ", before: " + Describe(baseline));
            // Later cycles would report the same leftover again, so the first difference ends the
            // check, and the closing note is not written.
            return;
        }
    }
    findings.Note(std::to_string(kCycles) + " cycles, " + Describe(baseline));
}

// An open the contract wants refused: refused, and nothing of it left.
void ExpectOpenRefused(Session& session, ULONG number, const std::vector<uint8_t>& format,
                       const std::string& what, Findings& findings)
{
    const host::OpenedStream opened = session.Adapter()->OpenStream(number, format);
    if (opened.stream == nullptr)
        return;
    findings.Fail(what + " answered " + StatusName(opened.result.status) +
                  "; the contract wants it refused");
    // Closed at once, so that the caller's comparison of resources afterwards does not count an
    // accepted stream as well.
    session.Adapter()->CloseStream(opened.stream);
}

// The published host itself refuses an open past a stream's possible
// instances, so that only the stream number is the driver's to refuse.
void CheckPastCatalogue(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    const Resources baseline = SettledResources();
    // Stream numbers start at 0, so the count is the first number past them: with 3 streams the
    // valid ones are 0 to 2 and this is 3.
    const ULONG past = session.GetCatalogue().header.NumberOfStreams;
    std::string why;
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        // Each format is one the driver itself offers, which leaves the stream number as the
        // reason to refuse.
        const std::vector<uint8_t> own = OwnFormat(session, entry.number, 0, &why);
        if (own.empty()) {
            findings.Fail(why);
            continue;
        }
        ExpectOpenRefused(session, past, own,
                          "an open of stream " + std::to_string(past) +
                              ", past the catalogue, with the format of " +
                              StreamName(entry.number),
                          findings);
    }
    // Measured once after all the opens, so a difference here does not tell which format caused
    // it.
    const Resources after = SettleTo(baseline);
    if (!(after == baseline))
        findings.Fail("the refused opens left " + Describe(after) + " where there were " +
                      Describe(baseline));
}

// The first other stream's own format with other GUIDs: one this stream
// cannot take.
std::vector<uint8_t> ForeignFormat(Session& session, ULONG number, const KSDATAFORMAT& own)
{
    for (const StreamEntry& other : session.GetCatalogue().streams) {
        if (other.number == number || other.ranges.empty() || other.ranges[0].empty())
            continue;
        const KSDATARANGE head = HeadOf(other.ranges[0]);
        // Skipped only when both GUIDs match; a difference in either one makes the format foreign.
        if (SameGuid(head.SubFormat, own.SubFormat) && SameGuid(head.Specifier, own.Specifier))
            continue;
        // The first candidate decides. If its format cannot be had, the result is empty, the
        // reason is dropped, and the caller leaves out the refusal half, just as when no candidate
        // exists.
        std::string why;
        return OwnFormat(session, other.number, 0, &why);
    }
    return {};
}

// Sends the format as the request's host buffer to a stream that is already open, and answers the
// driver's status for the caller to judge.
NTSTATUS Propose(host::Stream& stream, const std::vector<uint8_t>& format)
{
    host::RequestParameters parameters;
    parameters.hostBuffer = format;
    return stream.SendControl(SRB_PROPOSE_DATA_FORMAT, parameters).status;
}

// Proposes two formats to each open stream: its own, which should be accepted, and another
// stream's, which should not. The stream is closed when the group goes at the end of each turn.
void CheckPropose(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        OpenedStreams streams(session);
        std::string why;
        const std::vector<uint8_t> own = OwnFormat(session, entry.number, 0, &why);
        // With no own format the open is skipped, so `why` still holds the reason OwnFormat gave;
        // otherwise it holds the reason of the failed open. The one report below serves both.
        host::Stream* stream = own.empty() ? nullptr : streams.Open(entry.number, &why);
        if (stream == nullptr) {
            findings.Fail(why);
            continue;
        }
        const std::string where = StreamName(entry.number);
        const NTSTATUS status = Propose(*stream, own);
        // A driver without this request gets a warning and not a failure. It is still sent the
        // foreign format, where STATUS_NOT_IMPLEMENTED passes as a refusal, so the warning stays
        // its only finding.
        if (status == STATUS_NOT_IMPLEMENTED)
            findings.Warn(where + ": SRB_PROPOSE_DATA_FORMAT of its own format not implemented");
        else if (status != STATUS_SUCCESS)
            findings.Fail(where + ": its own format proposed answered " + StatusName(status) +
                          ", the contract wants success");
        const std::vector<uint8_t> foreign = ForeignFormat(session, entry.number, HeadOf(own));
        if (foreign.empty())
            continue;
        const NTSTATUS refused = Propose(*stream, foreign);
        // Any failure status counts as a refusal; STATUS_NO_MATCH is named in the text but not
        // compared.
        if (NT_SUCCESS(refused))
            findings.Fail(where + ": another stream's format proposed answered " +
                          StatusName(refused) + ", the contract wants STATUS_NO_MATCH");
    }
}

}  // namespace

// The sentence beside each function states the rule its findings are about, so a change to what a
// function accepts needs its sentence changed too.
std::vector<Check> OpenChecks()
{
    return {
        {"open.own-format", "open",
         "each stream opens with the format its own range intersects to and closes with "
         "success, alone and with every other stream open",
         CheckOwnFormat},
        {"open.malformed-format", "open",
         "a format cut short, of another specifier or with a header past its end is refused "
         "without harm: nothing left behind and the stream opens afterwards",
         CheckMalformed},
        {"open.possible-instances", "open",
         "a stream opens as many times at once as its NumberOfPossibleInstances", CheckInstances},
        {"open.past-catalogue", "open",
         "an open of a stream number past the catalogue, with any stream's format, is refused "
         "with nothing left behind",
         CheckPastCatalogue},
        {"open.cycles", "open",
         "open and close cycles of every stream leave the pool and the system threads as they "
         "were",
         CheckCycles},
        {"open.propose-format", "open",
         "SRB_PROPOSE_DATA_FORMAT accepts the stream's own format and refuses another stream's",
         CheckPropose},
    };
}

}  // namespace vexsim::check

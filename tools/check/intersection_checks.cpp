// The data intersection, for every range of every stream: the range with
// itself, the size query, buffers one byte short, streams past the
// catalogue, and ranges that match nothing.
#include <algorithm>

#include "sim/host/intersection.h"
#include "tools/check/client.h"
#include "tools/check/formats.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

// The buffer of exactly 4 bytes with which a client asks only for the size.
constexpr ULONG kSizeQuery = sizeof(ULONG);

// One non-empty range of one stream, copied out of the catalogue, with the words that start its
// findings.
struct RangeCase {
    ULONG stream = 0;
    std::vector<uint8_t> range;
    std::string where;
};

std::vector<RangeCase> RangesOf(Session& session)
{
    std::vector<RangeCase> cases;
    for (const StreamEntry& stream : session.GetCatalogue().streams)
        for (size_t i = 0; i < stream.ranges.size(); i++)
            if (!stream.ranges[i].empty())
                cases.push_back({stream.number, stream.ranges[i],
                                 "stream " + std::to_string(stream.number) + " range " +
                                     std::to_string(i)});
    return cases;
}

// The stream and the range are given separately, so a caller can pair a range with a stream it
// does not belong to, as CheckBadStream does.
host::IntersectionReply Intersect(Session& session, ULONG stream,
                                  const std::vector<uint8_t>& range, ULONG buffer)
{
    return host::SendDataIntersection(*session.Adapter(), stream, range, buffer);
}

// Tells untouched bytes by their value, so it relies on the reply's buffer starting out as zeros.
// `from` is capped at the size, which keeps the iterator inside the vector, and an empty remainder
// counts as untouched; a reply to a 0-byte buffer passes this way.
bool AllZero(const std::vector<uint8_t>& bytes, size_t from = 0)
{
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())),
                       bytes.end(), [](uint8_t byte) { return byte == 0; });
}

// Every range case, and the intersection of the range with itself.
template <typename Body>
void ForEachRange(Session& session, Findings& findings, Body body)
{
    // This must come before any Intersect, which dereferences the session's adapter.
    if (!NeedsAdapter(session, findings))
        return;
    // The body gets the reply whether or not the driver succeeded, so a body that builds on the
    // format has to test the status itself. The request is sent anew for each check that comes
    // through here.
    for (const RangeCase& range : RangesOf(session))
        body(range, Intersect(session, range.stream, range.range, kFormatBuffer));
}

// A refusal: an error status and not a byte written.
void ExpectRefused(const host::IntersectionReply& reply, NTSTATUS wanted,
                   const std::string& what, Findings& findings)
{
    const NTSTATUS status = reply.result.status;
    // NT_SUCCESS is false for warning codes as well as errors, so STATUS_BUFFER_OVERFLOW counts as
    // a refusal here. A refusal with another code than the wanted one is only a warning.
    if (NT_SUCCESS(status))
        findings.Fail(what + " answered " + StatusName(status) + ", the contract wants " +
                      StatusName(wanted));
    else if (status != wanted)
        findings.Warn(what + " answered " + StatusName(status) + " where the contract names " +
                      StatusName(wanted));
    // Tested whatever the status was, so an answer can draw a finding for its code and another for
    // its bytes.
    if (!AllZero(reply.format))
        findings.Fail(what + ": the driver wrote into the buffer it refused");
}

void CheckOwnRange(Session& session, Findings& findings)
{
    ForEachRange(session, findings, [&](const RangeCase& range, const host::IntersectionReply& own) {
        const ULONG bytes = own.result.actualBytesTransferred;
        if (own.result.status != STATUS_SUCCESS) {
            findings.Fail(range.where + " with itself answered " + StatusName(own.result.status) +
                          ", the contract wants success and a format");
            return;
        }
        const ULONG formatSize = HeadOf(own.format).FormatSize;
        // The count has to be plausible and equal to the format's own FormatSize before it is used
        // as the point from which the buffer must still be zero. For a format of 152 bytes,
        // everything from byte 152 on is looked at.
        if (bytes < sizeof(KSDATAFORMAT) || bytes > kFormatBuffer || bytes != formatSize)
            findings.Fail(range.where + ": ActualBytesTransferred " + std::to_string(bytes) +
                          " for a format whose FormatSize is " + std::to_string(formatSize));
        else if (!AllZero(own.format, bytes))
            findings.Fail(range.where + ": the driver wrote past the " + std::to_string(bytes) +
                          " bytes it reported");
    });
}

void CheckSizeQuery(Session& session, Findings& findings)
{
    ForEachRange(session, findings, [&](const RangeCase& range, const host::IntersectionReply& own) {
        const host::IntersectionReply size =
            Intersect(session, range.stream, range.range, kSizeQuery);
        const std::optional<ULONG> value = RecordAt<ULONG>(size.format);
        // The expected size is not computed but taken from the full-size request for the same
        // range, so the two answers are held against each other.
        const ULONG wanted = own.result.actualBytesTransferred;
        // A reply too short to hold a ULONG is read as size 0, both in the comparison and in the
        // message.
        if (size.result.status != STATUS_SUCCESS || size.result.actualBytesTransferred != kSizeQuery ||
            value.value_or(0) != wanted)
            findings.Fail(range.where + ": a 4-byte buffer got " + StatusName(size.result.status) +
                          ", " + std::to_string(size.result.actualBytesTransferred) +
                          " bytes, size " + std::to_string(value.value_or(0)) +
                          "; the contract wants STATUS_SUCCESS, 4 bytes and the format's size " +
                          std::to_string(wanted));
    });
}

// A buffer too small for the format: STATUS_BUFFER_TOO_SMALL, or
// STATUS_BUFFER_OVERFLOW with the format's size, and not a byte written.
void ExpectTooSmall(const host::IntersectionReply& reply, ULONG formatSize,
                    const std::string& what, Findings& findings)
{
    const NTSTATUS status = reply.result.status;
    const ULONG bytes = reply.result.actualBytesTransferred;
    // The byte count matters only with STATUS_BUFFER_OVERFLOW, which has to carry the size the
    // caller should allocate. With STATUS_BUFFER_TOO_SMALL it is not looked at.
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW)
        findings.Fail(what + " answered " + StatusName(status) +
                      ", the contract wants STATUS_BUFFER_TOO_SMALL or STATUS_BUFFER_OVERFLOW");
    else if (status == STATUS_BUFFER_OVERFLOW && bytes != formatSize)
        findings.Fail(what + " answered STATUS_BUFFER_OVERFLOW with " + std::to_string(bytes) +
                      " bytes, the contract wants the format's size " +
                      std::to_string(formatSize));
    if (!AllZero(reply.format))
        findings.Fail(what + ": the driver wrote into the buffer it refused");
}

void CheckShortBuffer(Session& session, Findings& findings)
{
    ForEachRange(session, findings, [&](const RangeCase& range, const host::IntersectionReply& own) {
        const ULONG size = own.result.actualBytesTransferred;
        // For a format of 5 bytes, one byte short would be 4, which is the size query and is meant
        // to succeed. The same bound keeps size - 1 from wrapping at 0. Without a successful
        // format there is no size to fall short of.
        if (own.result.status != STATUS_SUCCESS || size <= kSizeQuery + 1)
            return;
        // A 152-byte format is tried with 151 bytes and with none. ULONG{0} gives both list
        // elements one type, which the loop needs to deduce the list.
        for (ULONG buffer : {size - 1, ULONG{0}})
            ExpectTooSmall(Intersect(session, range.stream, range.range, buffer), size,
                           range.where + " with a " + std::to_string(buffer) + "-byte buffer",
                           findings);
    });
}

void CheckBadStream(Session& session, Findings& findings)
{
    // Streams are numbered from 0, so their count is the first number past the end: with 3
    // streams, 0 to 2 exist and 3 is sent. The range itself stays one the driver announced,
    // leaving the stream number as the only thing to refuse.
    const ULONG past = session.GetCatalogue().header.NumberOfStreams;
    ForEachRange(session, findings, [&](const RangeCase& range, const host::IntersectionReply&) {
        ExpectRefused(Intersect(session, past, range.range, kFormatBuffer), STATUS_NOT_IMPLEMENTED,
                      range.where + " sent for stream " + std::to_string(past), findings);
    });
}

void CheckFormatWithin(Session& session, Findings& findings)
{
    ForEachRange(session, findings, [&](const RangeCase& range, const host::IntersectionReply& own) {
        const ULONG bytes = own.result.actualBytesTransferred;
        // The count is checked against both the smallest format and the bytes received, since it
        // becomes the end of the copy below.
        if (own.result.status != STATUS_SUCCESS || bytes < sizeof(KSDATAFORMAT) ||
            bytes > own.format.size()) {
            findings.Fail(range.where + ": no format to look at (" +
                          StatusName(own.result.status) + ")");
            return;
        }
        // Cut to the reported length, so that the unused rest of the buffer cannot pass for part
        // of the record when CheckFormatInRange reads it.
        const std::vector<uint8_t> format(own.format.begin(), own.format.begin() + bytes);
        CheckFormatInRange(format, range.range, range.where, findings);
    });
}

void CheckForeignRange(Session& session, Findings& findings)
{
    ForEachRange(session, findings, [&](const RangeCase& range, const host::IntersectionReply&) {
        std::vector<uint8_t> foreign = range.range;
        KSDATARANGE head = HeadOf(foreign);
        // XOR with a non-zero constant always changes the value, so the subformat differs from the
        // range's own. The other GUIDs, FormatSize and the bytes after the head stay as announced,
        // which leaves the subformat as the only reason to refuse.
        head.SubFormat.Data1 ^= 0x5A5A5A5Au;
        std::memcpy(foreign.data(), &head, sizeof head);
        ExpectRefused(Intersect(session, range.stream, foreign, kFormatBuffer), STATUS_NO_MATCH,
                      range.where + " with a subformat of no range", findings);
    });
}

}  // namespace

std::vector<Check> IntersectionChecks()
{
    return {
        {"intersection.own-range", "intersection",
         "a range intersects with itself: success, and ActualBytesTransferred is the format's "
         "FormatSize, with nothing written past it",
         CheckOwnRange},
        {"intersection.size-query", "intersection",
         "a 4-byte buffer asks for the size: success, 4 bytes, the format's size",
         CheckSizeQuery},
        {"intersection.short-buffer", "intersection",
         "a buffer one byte short of the format, and one of 0 bytes, are refused "
         "(STATUS_BUFFER_TOO_SMALL, or STATUS_BUFFER_OVERFLOW with the size) with nothing "
         "written",
         CheckShortBuffer},
        {"intersection.bad-stream", "intersection",
         "a stream number past the catalogue is refused with nothing written", CheckBadStream},
        {"intersection.format-in-range", "intersection",
         "the format lies inside its range and its image size matches its dimensions",
         CheckFormatWithin},
        {"intersection.foreign-range", "intersection",
         "a range that matches none of the stream's is refused (STATUS_NO_MATCH) with nothing "
         "written",
         CheckForeignRange},
    };
}

}  // namespace vexsim::check

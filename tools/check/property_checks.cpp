// Properties: every announced get with its size and with less, values
// records against what a get returns, round trips over the announced
// ranges, values outside them, and controls changed while frames flow.
#include <algorithm>

#include "tools/check/control_checks.h"
#include "tools/check/controls.h"
#include "tools/check/property_access.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

// The announced properties with the streams they need open, for a body.
template <typename Body>
void WithProperties(Session& session, Findings& findings, Body body)
{
    // Returns before any stream is opened when there is no adapter to work with.
    if (!NeedsAdapter(session, findings))
        return;
    // Must outlive `properties` and the call of `body`: an AnnouncedProperty of a stream holds a
    // bare pointer to it. A body must therefore not keep properties after it returns.
    OpenedStreams streams(session);
    std::string why;
    const std::vector<AnnouncedProperty> properties = AnnouncedProperties(session, streams, &why);
    // Any problem in gathering the properties ends the check with a failure, even if some were
    // listed, so a body does not run on a partial list.
    if (!why.empty()) {
        findings.Fail(why);
        return;
    }
    body(streams, properties);
}

// Tells a driver that does not serve the request at all from one that turns it down for another
// reason. CheckGetExact warns in both cases, but words the two differently.
bool IsNotServed(NTSTATUS status)
{
    return status == STATUS_NOT_IMPLEMENTED || status == STATUS_INVALID_DEVICE_REQUEST ||
           status == host::kStatusNotFound || status == STATUS_NOT_SUPPORTED;
}

// A property whose data is one published record of a fixed size.
bool IsFixedRecord(const AnnouncedProperty& property)
{
    // DataSize is the longer of the item's MinData and the published record. An item that asks for
    // 48 bytes where the record has 40 is thus not fixed, and its replies are not held to an exact
    // count.
    const auto published = PublishedPropertyRecord(property.set, property.item->PropertyId);
    return published && !published->dataIsList && published->dataSize == DataSize(property);
}

void CheckGetExact(Session& session, Findings& findings)
{
    WithProperties(session, findings, [&](OpenedStreams&, const std::vector<AnnouncedProperty>& properties) {
        size_t gets = 0;
        for (const AnnouncedProperty& property : properties) {
            if (!property.CanGet())
                continue;
            gets++;
            const ULONG size = DataSize(property);
            const std::vector<uint8_t> request = RequestRecord(property, KSPROPERTY_TYPE_GET);
            const host::PropertyReply reply =
                Send(session, property, request, DataBuffer(property, request, size));
            const NTSTATUS status = reply.result.status;
            const ULONG bytes = reply.result.actualBytesTransferred;
            const std::string what =
                property.name + ": a get with " + std::to_string(size) + " bytes";
            // The first branch that fits decides, so a property gets one finding at most. Refusals
            // only warn; a wrong byte count after success fails. With a 40-byte fixed record, 44
            // bytes fail as too many and 36 or 0 fail as not exact, while 0 bytes for a record
            // that is not fixed only warn.
            if (IsNotServed(status))
                findings.Warn(what + " answered " + StatusName(status) +
                              ", though the table announces the get");
            else if (!NT_SUCCESS(status))
                findings.Warn(what + " refused with " + StatusName(status));
            else if (bytes > size)
                findings.Fail(what + " answered " + std::to_string(bytes) +
                              " bytes transferred, more than the buffer holds");
            else if (IsFixedRecord(property) && bytes != size)
                findings.Fail(what + " answered " + std::to_string(bytes) +
                              " bytes transferred; the contract wants the record's " +
                              std::to_string(size));
            else if (bytes == 0)
                findings.Warn(what + " answered success with no data");
        }
        findings.Note(std::to_string(gets) + " gets");
    });
}

void CheckGetShort(Session& session, Findings& findings)
{
    WithProperties(session, findings, [&](OpenedStreams&, const std::vector<AnnouncedProperty>& properties) {
        for (const AnnouncedProperty& property : properties) {
            const ULONG size = DataSize(property);
            // An item of size 0 has no shorter buffer: `size - 1` is unsigned and would wrap to
            // 4294967295.
            if (!property.CanGet() || size == 0)
                continue;
            const std::vector<uint8_t> request = RequestRecord(property, KSPROPERTY_TYPE_GET);
            // Kept in a variable because it serves twice, as the buffer sent and as the copy the
            // reply's data is compared with afterwards.
            const std::vector<uint8_t> data = DataBuffer(property, request, size - 1);
            const host::PropertyReply reply = Send(session, property, request, data);
            const std::string what = property.name + ": a get with " + std::to_string(size - 1) +
                                     " bytes, one less than its least " + std::to_string(size);
            if (NT_SUCCESS(reply.result.status))
                findings.Fail(what + ", answered " + StatusName(reply.result.status) +
                              "; the contract wants it refused");
            // Tested apart from the status, so a driver that refuses the get but has already
            // changed the buffer fails too, and one property can give both findings.
            if (reply.data != data)
                findings.Fail(what + ": the driver wrote into the buffer");
        }
    });
}

void CheckSetShort(Session& session, Findings& findings)
{
    WithProperties(session, findings, [&](OpenedStreams&, const std::vector<AnnouncedProperty>& properties) {
        size_t sets = 0;
        for (const AnnouncedProperty& property : properties) {
            const ULONG size = DataSize(property);
            // Size 0 is left out for the same reason as in CheckGetShort, and such an item does
            // not count towards `sets`.
            if (!property.CanSet() || size == 0)
                continue;
            sets++;
            const std::vector<uint8_t> request = RequestRecord(property, KSPROPERTY_TYPE_SET);
            const host::PropertyReply reply =
                Send(session, property, request, DataBuffer(property, request, size - 1));
            if (NT_SUCCESS(reply.result.status))
                findings.Fail(property.name + ": a set with " + std::to_string(size - 1) +
                              " bytes, one less than its record of " + std::to_string(size) +
                              ", answered " + StatusName(reply.result.status) +
                              "; the contract wants it refused");
        }
        // Without a single set sent there is nothing to judge, so the check is marked as not run.
        if (sets == 0)
            findings.NotRun("no settable property");
    });
}

// Judges each range by itself first, then the default against it, then the current value.
// Properties for which RangeOf gives nothing are skipped and not counted.
void CheckValuesCoherent(Session& session, Findings& findings)
{
    WithProperties(session, findings, [&](OpenedStreams&, const std::vector<AnnouncedProperty>& properties) {
        size_t ranged = 0;
        for (const AnnouncedProperty& property : properties) {
            const std::optional<ValueRange> range = RangeOf(property);
            if (!range)
                continue;
            ranged++;
            const std::string& name = property.name;
            const std::string bounds =
                std::to_string(range->minimum) + " to " + std::to_string(range->maximum);
            // Nothing further is tested on such a range: its span would be negative, and no
            // default or current value could lie inside it.
            if (range->minimum > range->maximum) {
                findings.Fail(name + ": range " + bounds + " upside down");
                continue;
            }
            // Worked out in 64 bits, because the distance between two LONGs can exceed a LONG:
            // from -2147483648 to 2147483647 it is 4294967295.
            const LONGLONG span = LONGLONG{range->maximum} - range->minimum;
            if (range->step == 0)
                findings.Fail(name + ": stepping delta 0");
            else if (range->step > span)
                findings.Warn(name + ": stepping delta " + std::to_string(range->step) +
                              " exceeds the range " + bounds);
            if (range->defaultValue) {
                const LONG value = *range->defaultValue;
                if (value < range->minimum || value > range->maximum)
                    findings.Fail(name + ": default " + std::to_string(value) + " outside " +
                                  bounds);
                else if (range->step != 0 && (value - LONGLONG{range->minimum}) % range->step != 0)
                    findings.Warn(name + ": default " + std::to_string(value) +
                                  " is off the steps of " + std::to_string(range->step) +
                                  " from " + std::to_string(range->minimum));
            }
            if (!property.CanGet())
                continue;
            const ValueReply now = GetValue(session, property);
            // A get that fails leaves `value` empty and is passed over here; CheckGetExact is the
            // one that reports on the status of gets.
            if (now.value && (*now.value < range->minimum || *now.value > range->maximum))
                findings.Fail(name + ": a get returns " + std::to_string(*now.value) +
                              ", outside the announced " + bounds);
        }
        findings.Note(std::to_string(ranged) + " ranged properties");
    });
}

void CheckRoundTrips(Session& session, Findings& findings)
{
    WithProperties(session, findings, [&](OpenedStreams&, const std::vector<AnnouncedProperty>& properties) {
        // Built from the device's and the streams' properties alike, unlike the power check, which
        // hands ControlsOf the device's alone.
        const std::vector<Control> controls = ControlsOf(session, properties);
        for (const Control& control : controls)
            CheckRoundTrip(control, findings);
        findings.Note(std::to_string(controls.size()) + " controls");
    });
}

// Each control is judged on its own by CheckRefusesOutside, which records its findings directly,
// so one bad control does not keep the rest from being tried.
void CheckOutOfRange(Session& session, Findings& findings)
{
    WithProperties(session, findings, [&](OpenedStreams&, const std::vector<AnnouncedProperty>& properties) {
        for (const Control& control : ControlsOf(session, properties))
            CheckRefusesOutside(control, findings);
    });
}

// The one body here that uses the streams it is given: the controls are changed while one of them
// runs, so it needs the same open streams the properties point into. The other bodies leave that
// parameter unnamed, but the streams stay open for them too.
void CheckWhileStreaming(Session& session, Findings& findings)
{
    WithProperties(session, findings,
                   [&](OpenedStreams& streams, const std::vector<AnnouncedProperty>& properties) {
                       CheckControlsWhileStreaming(session, streams, properties, findings);
                   });
}

}  // namespace

// Each entry pairs an id, its group and the rule in words with the function that tests it. The
// functions are not visible outside this file, so a new check takes effect only once it is listed
// here.
std::vector<Check> PropertyChecks()
{
    return {
        {"properties.get-exact", "properties",
         "every announced get with its least size is answered, with no more bytes than the "
         "buffer holds and exactly a fixed record's size",
         CheckGetExact},
        {"properties.get-short", "properties",
         "a get one byte short of its least size is refused with nothing written",
         CheckGetShort},
        {"properties.set-short", "properties",
         "a set one byte short of its record is refused", CheckSetShort},
        {"properties.values-coherent", "properties",
         "values records give ranges in order, with a step and a default inside, and a get "
         "returns a value inside",
         CheckValuesCoherent},
        {"properties.round-trip", "properties",
         "a set of each announced value of a settable property reads back the same",
         CheckRoundTrips},
        {"properties.out-of-range", "properties",
         "a value outside the announced range is refused or leaves the property unchanged, never "
         "silently different",
         CheckOutOfRange},
        {"properties.while-streaming", "properties",
         "controls changed from several threads while a stream runs: no request fails and no "
         "frame is lost",
         CheckWhileStreaming},
    };
}

}  // namespace vexsim::check

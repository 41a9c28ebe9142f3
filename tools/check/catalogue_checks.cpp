// The catalogue: the stream header, each stream's entry, its ranges and
// mediums, the property and event tables, and the topology.
#include "platform/ksmedia.h"
#include "tools/check/formats.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"
#include "tools/check/table_checks.h"

namespace vexsim::check {
namespace {

// The medium set of a pin that connects to anything.
constexpr GUID kStandardMediumSet = {0x4747B320, 0x62CE, 0x11CF,
                                     {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

// The findings are independent, so one header can collect several. A count without its array is a
// failure, because a reader that trusts the count would follow a null pointer; a missing event
// routine is only a warning.
void CheckHeader(Session& session, Findings& findings)
{
    const Catalogue& catalogue = session.GetCatalogue();
    if (!NeedsAdapter(session, findings))
        return;
    const HW_STREAM_HEADER& header = catalogue.header;
    if (header.NumberOfStreams == 0)
        findings.Fail("NumberOfStreams 0: the filter has no pins");
    if (header.NumDevPropArrayEntries != 0 && header.DevicePropertiesArray == nullptr)
        findings.Fail(std::to_string(header.NumDevPropArrayEntries) +
                      " device property sets announced without DevicePropertiesArray");
    if (header.NumDevEventArrayEntries != 0 && header.DeviceEventsArray == nullptr)
        findings.Fail(std::to_string(header.NumDevEventArrayEntries) +
                      " device event sets announced without DeviceEventsArray");
    if (header.NumDevEventArrayEntries != 0 && header.DeviceEventRoutine == nullptr)
        findings.Warn("device events announced without a DeviceEventRoutine");
    findings.Note(std::to_string(header.NumberOfStreams) + " streams");
}

// Tests one entry on its own and goes on after a failure, so that a single pass reports all it
// finds. A missing category fails, while a missing name or a category outside the known pin names
// only warns.
void CheckEntry(const StreamEntry& stream, Findings& findings)
{
    const HW_STREAM_INFORMATION& info = stream.info;
    const std::string where = StreamName(stream.number);
    if (info.NumberOfPossibleInstances == 0)
        findings.Fail(where + ": NumberOfPossibleInstances 0, it can never open");
    if (info.DataFlow != KSPIN_DATAFLOW_IN && info.DataFlow != KSPIN_DATAFLOW_OUT)
        findings.Fail(where + ": DataFlow " + std::to_string(info.DataFlow) +
                      " is neither in (1) nor out (2)");
    // The upper limit matches what ReadCatalogue reads: of 70 announced ranges only the first 64
    // are in the entry, and the other 6 would go unchecked without this failure.
    if (info.NumberOfFormatArrayEntries == 0 || info.StreamFormatsArray == nullptr)
        findings.Fail(where + ": no data ranges");
    else if (info.NumberOfFormatArrayEntries > kMostRanges)
        findings.Fail(where + ": " + std::to_string(info.NumberOfFormatArrayEntries) +
                      " data ranges, more than " + std::to_string(kMostRanges));
    // The null test must stay first, since the next branch dereferences the category.
    if (info.Category == nullptr)
        findings.Fail(where + ": no pin category");
    else if (!IsKnownPinName(*info.Category))
        findings.Warn(where + ": pin category " + GuidText(*info.Category) +
                      " is no pin name of the definitions");
    if (info.Name == nullptr)
        findings.Warn(where + ": no pin name");
    if (info.NumStreamPropArrayEntries != 0 && info.StreamPropertiesArray == nullptr)
        findings.Fail(where + ": property sets announced without StreamPropertiesArray");
    if (info.NumStreamEventArrayEntries != 0 && info.StreamEventsArray == nullptr)
        findings.Fail(where + ": event sets announced without StreamEventsArray");
}

// With no streams this finds nothing; CheckHeader is the one that fails a count of 0.
void CheckStreams(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    for (const StreamEntry& stream : session.GetCatalogue().streams)
        CheckEntry(stream, findings);
}

// Hands each range to CheckRange under its stream and index. Ranges that could not be read are
// passed on as empty vectors and counted in the note as well, so the number printed is the ranges
// looked at and not the ranges found good.
void CheckRanges(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    size_t count = 0;
    for (const StreamEntry& stream : session.GetCatalogue().streams) {
        for (size_t i = 0; i < stream.ranges.size(); i++, count++)
            CheckRange(stream.ranges[i],
                       StreamName(stream.number) + " range " + std::to_string(i), findings);
    }
    findings.Note(std::to_string(count) + " ranges");
}

// A null set counts as standard too, so a pin that leaves its medium zeroed is not searched for a
// partner. The Id plays no part here.
bool IsStandard(const KSPIN_MEDIUM& medium)
{
    return IsNullGuid(medium.Set) || SameGuid(medium.Set, kStandardMediumSet);
}

// Set and Id decide; the medium's Flags are not compared, so two pins that differ only there still
// match.
bool SameMedium(const KSPIN_MEDIUM& a, const KSPIN_MEDIUM& b)
{
    return SameGuid(a.Set, b.Set) && a.Id == b.Id;
}

// A pin with a medium of its own connects only to a pin of the other
// direction with the same medium; one registered here is looked for.
void CheckMediums(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    const std::vector<host::RegisteredFilter> filters = session.Adapter()->Filters();
    // Looks through the registered filters' pins only, not the driver's own streams. The caller
    // passes the direction the partner must have, not that of the pin it is asking for.
    const auto filterPinFits = [&](const KSPIN_MEDIUM& medium, bool output) {
        for (const host::RegisteredFilter& filter : filters)
            for (const host::FilterPin& pin : filter.pins)
                if (pin.output == output && SameMedium(pin.medium, medium))
                    return true;
        return false;
    };
    const Catalogue& catalogue = session.GetCatalogue();
    // Counts both sides: a stream medium and the filter pin it matches add 2, one in each of the
    // two passes below.
    size_t special = 0;
    for (const StreamEntry& stream : catalogue.streams) {
        // Reported before the skip below, which would otherwise pass over a null list in silence.
        if (stream.info.MediumsCount != 0 && stream.info.Mediums == nullptr)
            findings.Fail(StreamName(stream.number) + ": " +
                          std::to_string(stream.info.MediumsCount) +
                          " mediums announced without a list");
        if (stream.info.Mediums == nullptr)
            continue;
        const bool input = stream.info.DataFlow == KSPIN_DATAFLOW_IN;
        for (ULONG i = 0; i < stream.info.MediumsCount; i++) {
            const KSPIN_MEDIUM& medium = stream.info.Mediums[i];
            if (IsStandard(medium))
                continue;
            special++;
            // An input stream needs a pin that outputs, so `input` serves directly as the output
            // flag to look for; for an output stream it is false and finds input pins.
            if (!filterPinFits(medium, input))
                findings.Warn(StreamName(stream.number) + ": medium " + GuidText(medium.Set) +
                              " matches no registered pin of the other direction");
        }
    }
    // The second pass asks the same from the filters' side, which finds registered pins that no
    // stream refers to. A partner may be a pin of another registered filter or one of the streams.
    for (const host::RegisteredFilter& filter : filters) {
        for (size_t pin = 0; pin < filter.pins.size(); pin++) {
            const host::FilterPin& filterPin = filter.pins[pin];
            if (IsStandard(filterPin.medium))
                continue;
            special++;
            bool fits = filterPinFits(filterPin.medium, !filterPin.output);
            // The null test is part of the loop condition because streams without a medium list
            // are not skipped here. A stream fits when its direction differs from the pin's: an
            // OUT stream gives true, an input pin has output false, and true != false holds.
            for (const StreamEntry& stream : catalogue.streams)
                for (ULONG i = 0; stream.info.Mediums != nullptr && i < stream.info.MediumsCount;
                     i++)
                    fits = fits ||
                           (SameMedium(stream.info.Mediums[i], filterPin.medium) &&
                            (stream.info.DataFlow == KSPIN_DATAFLOW_OUT) != filterPin.output);
            // Only a warning, as in the first pass: an unmatched medium leaves the check passing.
            if (!fits)
                findings.Warn("filter " + GuidText(filter.category) + " pin " +
                              std::to_string(pin) + ": medium " +
                              GuidText(filterPin.medium.Set) + " matches no pin here");
        }
    }
    findings.Note(std::to_string(special) + " mediums of their own");
}

// Without a topology there is just a warning and nothing more to test. Otherwise the categories,
// nodes and connections are judged one after the other, and a fault in the categories does not
// keep the connections from being checked.
void CheckTopology(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    const Catalogue& catalogue = session.GetCatalogue();
    const KSTOPOLOGY* topology = catalogue.header.Topology;
    if (topology == nullptr) {
        findings.Warn("no topology: clients cannot tell what kind of filter this is");
        return;
    }
    if (topology->CategoriesCount == 0 || topology->Categories == nullptr)
        findings.Fail("the topology names no category");
    // Repeats the null test because the failure above does not return; a count without a list must
    // not reach the index.
    for (ULONG i = 0; topology->Categories != nullptr && i < topology->CategoriesCount; i++)
        if (!IsKnownFilterCategory(topology->Categories[i]))
            findings.Warn("topology category " + GuidText(topology->Categories[i]) +
                          " is none of the definitions'");
    // The count alone is used from here on, as the limit for node numbers. The node list is tested
    // for null but its contents are not read, which is why a missing list need not end the check.
    const ULONG nodes = topology->TopologyNodesCount;
    if (nodes != 0 && topology->TopologyNodes == nullptr)
        findings.Fail(std::to_string(nodes) + " topology nodes announced without a list");
    // This one has to return, as the loop below reads the connection list.
    if (topology->TopologyConnectionsCount != 0 && topology->TopologyConnections == nullptr) {
        findings.Fail("topology connections announced without a list");
        return;
    }
    const ULONG pins = catalogue.header.NumberOfStreams;
    for (ULONG i = 0; i < topology->TopologyConnectionsCount; i++) {
        const KSTOPOLOGY_CONNECTION& connection = topology->TopologyConnections[i];
        // KSFILTER_NODE stands for the filter itself, whose pins are the stream numbers. With 3
        // streams and 1 node, filter pin 2 and node 0 fit, while filter pin 3 and node 1 do not.
        // For an inner node only its number is tested, not its pin.
        const auto fits = [&](ULONG node, ULONG pin) {
            return node == KSFILTER_NODE ? pin < pins : node < nodes;
        };
        if (!fits(connection.FromNode, connection.FromNodePin) ||
            !fits(connection.ToNode, connection.ToNodePin))
            findings.Fail("topology connection " + std::to_string(i) +
                          " names a node or pin that does not exist");
    }
}

}  // namespace

// Pairs each body with the rule it is reported under. The text is separate from the code, so a
// condition changed in a body needs its sentence changed here as well.
std::vector<Check> CatalogueChecks()
{
    return {
        {"catalogue.header", "catalogue",
         "the stream header gives streams of the host's entry size and the tables it announces",
         CheckHeader},
        {"catalogue.streams", "catalogue",
         "each stream entry: possible instances, a data flow, ranges, pin category and name",
         CheckStreams},
        {"catalogue.format-ranges", "catalogue",
         "every range's FormatSize is its specifier's record, its GUIDs are known and a video "
         "range's caps are coherent (minimum no greater than maximum, steps dividing, frame "
         "intervals ordered)",
         CheckRanges},
        {"catalogue.mediums", "catalogue",
         "mediums announced come with their list, and a pin medium of its own matches a "
         "registered pin of the other direction",
         CheckMediums},
        {"catalogue.property-tables", "catalogue",
         "property sets and ids are unique, each item gets or sets, and its least sizes hold "
         "the published records",
         CheckPropertyTables},
        {"catalogue.event-tables", "catalogue",
         "event sets and ids are unique and each item's DataInput holds a KSEVENTDATA",
         CheckEventTables},
        {"catalogue.topology", "catalogue",
         "the topology names known categories and connects nodes and pins that exist",
         CheckTopology},
    };
}

}  // namespace vexsim::check

/*
 * Checks the property and event tables a driver's catalogue announces, and carries on after a
 * finding so that one run shows as much as it can. CheckPropertyTables walks the device table and
 * then each stream's, going from set to item to the item's values record; CheckEventTables goes
 * from set to event. A null pointer is reported or passed over before anything behind it is read.
 * Failures, warnings and notes all go into the one Findings object handed down, and the tables are
 * left unchanged.
 */
#include "tools/check/table_checks.h"

#include <algorithm>

#include "tools/check/catalogue.h"
#include "tools/check/published.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

std::string ItemName(const std::string& where, const GUID& set, ULONG id)
{
    return where + " " + SetName(set) + " id " + std::to_string(id);
}

// The member lists of a values record hold what their headers say.
void CheckValues(const KSPROPERTY_VALUES& values, const std::string& item, Findings& findings)
{
    // In the general set the type id is a VT_ code. Another set earns a warning, and the checks go
    // on reading the id the same way.
    if (!SameGuid(values.PropTypeSet.Set, KSPROPTYPESETID_General))
        findings.Warn(item + ": value type set " + GuidText(values.PropTypeSet.Set) +
                      " is not KSPROPTYPESETID_General");
    // The loop below indexes MembersList, so a count without a list has to end the check here. A
    // zero count passes with or without a list.
    if (values.MembersListCount != 0 && values.MembersList == nullptr) {
        findings.Fail(item + ": member lists announced without a list");
        return;
    }
    // Element sizes are known here for 32-bit integers, signed or not. For other types the size
    // checks are passed over, while the null and flag checks still apply.
    const bool longValue = values.PropTypeSet.Id == VT_I4 || values.PropTypeSet.Id == VT_UI4;
    for (ULONG i = 0; i < values.MembersListCount; i++) {
        const KSPROPERTY_MEMBERSHEADER& header = values.MembersList[i].MembersHeader;
        const std::string list = item + " member list " + std::to_string(i);
        // An empty member list may leave Members null. One that states a size may not, and the
        // next list is still examined.
        if (header.MembersSize != 0 && values.MembersList[i].Members == nullptr) {
            findings.Fail(list + ": members announced without their values");
            continue;
        }
        switch (header.MembersFlags) {
        case KSPROPERTY_MEMBER_RANGES:
        case KSPROPERTY_MEMBER_STEPPEDRANGES:
            // Both range flags accept either record, the 16-byte stepped range or the 8-byte
            // bounds alone. Two ranges thus pass with 32 or 16 bytes and fail with 24.
            if (longValue &&
                header.MembersSize != header.MembersCount * sizeof(KSPROPERTY_STEPPING_LONG) &&
                header.MembersSize != header.MembersCount * sizeof(KSPROPERTY_BOUNDS_LONG))
                findings.Fail(list + ": " + std::to_string(header.MembersCount) + " ranges in " +
                              std::to_string(header.MembersSize) + " bytes");
            break;
        case KSPROPERTY_MEMBER_VALUES:
            // Plain values are packed LONGs, so three of them must take 12 bytes.
            if (longValue && header.MembersSize != header.MembersCount * sizeof(LONG))
                findings.Fail(list + ": " + std::to_string(header.MembersCount) + " values in " +
                              std::to_string(header.MembersSize) + " bytes");
            break;
        default:
            findings.Fail(list + ": MembersFlags " + std::to_string(header.MembersFlags) +
                          " is no kind of member list");
        }
    }
}

// Tests one property item by itself, then against the published record for its set and id if there
// is one, then its values record. The checks are independent, so one item can yield several
// findings.
void CheckItem(const KSPROPERTY_ITEM& item, const GUID& set, const std::string& where,
               Findings& findings)
{
    const std::string name = ItemName(where, set, item.PropertyId);
    if (item.GetPropertyHandler == nullptr && item.SetPropertyHandler == nullptr)
        findings.Warn(name + ": neither get nor set");
    if (item.MinProperty < sizeof(KSPROPERTY))
        findings.Warn(name + ": MinProperty " + std::to_string(item.MinProperty) +
                      " is less than the KSPROPERTY every request starts with");
    if (const auto published = PublishedPropertyRecord(set, item.PropertyId)) {
        // A MinProperty below the 24 bytes of KSPROPERTY is raised to them, because a request has
        // that much anyway. With MinProperty 0, a 24-byte record draws just the warning above,
        // while a 32-byte record also fails here.
        const ULONG least = std::max<ULONG>(item.MinProperty, sizeof(KSPROPERTY));
        if (least < published->propertySize)
            findings.Fail(name + ": MinProperty " + std::to_string(item.MinProperty) +
                          " lets through requests shorter than their " +
                          std::to_string(published->propertySize) + "-byte record");
        // A record marked dataIsList is exempt, so its MinData may lie below dataSize.
        if (!published->dataIsList && item.MinData < published->dataSize)
            findings.Fail(name + ": MinData " + std::to_string(item.MinData) +
                          " lets through buffers shorter than the " +
                          std::to_string(published->dataSize) + "-byte record");
    }
    if (item.Values != nullptr)
        CheckValues(*item.Values, name, findings);
}

void CheckPropertyTable(const PropertyTable& table, const std::string& where, Findings& findings)
{
    for (ULONG i = 0; i < table.count; i++) {
        const KSPROPERTY_SET& set = table.sets[i];
        // What follows dereferences Set, so a set without a GUID is named by its index and
        // skipped.
        if (set.Set == nullptr) {
            findings.Fail(where + " property set " + std::to_string(i) + " has no GUID");
            continue;
        }
        // Looking back at earlier sets alone reports a pair once, at the later one. A set listed
        // three times gives three findings: one at its second place and two at its third.
        for (ULONG j = 0; j < i; j++)
            if (table.sets[j].Set != nullptr && SameGuid(*table.sets[j].Set, *set.Set))
                findings.Fail(where + " " + SetName(*set.Set) + " announced twice");
        if (set.FastIoCount != 0)
            findings.Warn(where + " " + SetName(*set.Set) +
                          ": fast I/O items, which the host never calls");
        if (set.PropertiesCount != 0 && set.PropertyItem == nullptr) {
            findings.Fail(where + " " + SetName(*set.Set) + ": items announced without a list");
            continue;
        }
        for (ULONG k = 0; k < set.PropertiesCount; k++) {
            const KSPROPERTY_ITEM& item = set.PropertyItem[k];
            for (ULONG m = 0; m < k; m++)
                if (set.PropertyItem[m].PropertyId == item.PropertyId)
                    findings.Fail(ItemName(where, *set.Set, item.PropertyId) + " announced twice");
            CheckItem(item, *set.Set, where, findings);
        }
    }
}

void CheckEventTable(const HW_STREAM_INFORMATION& info, const std::string& where,
                     Findings& findings)
{
    // A null array counts as no event sets, whatever the entry count says, and gives no finding.
    for (ULONG i = 0; info.StreamEventsArray != nullptr && i < info.NumStreamEventArrayEntries;
         i++) {
        const KSEVENT_SET& set = info.StreamEventsArray[i];
        if (set.Set == nullptr) {
            findings.Fail(where + " event set " + std::to_string(i) + " has no GUID");
            continue;
        }
        for (ULONG j = 0; j < i; j++)
            if (info.StreamEventsArray[j].Set != nullptr &&
                SameGuid(*info.StreamEventsArray[j].Set, *set.Set))
                findings.Fail(where + " " + SetName(*set.Set) + " announced twice");
        if (set.EventsCount != 0 && set.EventItem == nullptr) {
            findings.Fail(where + " " + SetName(*set.Set) + ": events announced without a list");
            continue;
        }
        for (ULONG k = 0; k < set.EventsCount; k++) {
            const KSEVENT_ITEM& item = set.EventItem[k];
            const std::string name =
                where + " " + SetName(*set.Set) + " event " + std::to_string(item.EventId);
            for (ULONG m = 0; m < k; m++)
                if (set.EventItem[m].EventId == item.EventId)
                    findings.Fail(name + " announced twice");
            // 0: nothing beyond the KSEVENTDATA every enable carries.
            if (item.DataInput != 0 && item.DataInput < sizeof(KSEVENTDATA))
                findings.Warn(name + ": DataInput " + std::to_string(item.DataInput) +
                              " is less than the KSEVENTDATA every enable carries");
        }
    }
}

}  // namespace

void CheckPropertyTables(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    const Catalogue& catalogue = session.GetCatalogue();
    CheckPropertyTable(DeviceProperties(catalogue), "device", findings);
    for (const StreamEntry& stream : catalogue.streams)
        CheckPropertyTable(StreamProperties(stream), "stream " + std::to_string(stream.number),
                           findings);
}

void CheckEventTables(Session& session, Findings& findings)
{
    if (!NeedsAdapter(session, findings))
        return;
    size_t sets = 0;
    for (const StreamEntry& stream : session.GetCatalogue().streams) {
        CheckEventTable(stream.info, "stream " + std::to_string(stream.number), findings);
        // Counts under the same null test as the loop in CheckEventTable, so the note gives the
        // number of sets walked, those without a GUID included.
        sets += stream.info.StreamEventsArray != nullptr ? stream.info.NumStreamEventArrayEntries
                                                         : 0;
    }
    findings.Note(std::to_string(sets) + " event sets");
}

}  // namespace vexsim::check

/*
 * Turns the driver's property tables into a flat list of announced properties, and builds, sends
 * and decodes the requests for them. Record sizes come from the larger of what the item asks and
 * what the published definitions give, so a table with too small a minimum still gets a full
 * record. GetValue and SetValue chain ValueOffset, RequestRecord, DataBuffer and Send. An
 * AnnouncedProperty points into the driver's table and at an open stream, so it is usable only
 * while the catalogue and the OpenedStreams behind it live.
 */
#include "tools/check/property_access.h"

#include <algorithm>

#include "platform/ksmedia.h"
#include "tools/check/published.h"

namespace vexsim::check {
namespace {

// Adds one entry per item of each set, in table order. The set GUID is copied, but the item stays
// a pointer into the table. Sets without a GUID or an item array are passed over.
void AddTable(const PropertyTable& table, host::Stream* stream, const std::string& where,
              std::vector<AnnouncedProperty>& properties)
{
    for (ULONG i = 0; i < table.count; i++) {
        const KSPROPERTY_SET& set = table.sets[i];
        if (set.Set == nullptr || set.PropertyItem == nullptr)
            continue;
        for (ULONG k = 0; k < set.PropertiesCount; k++)
            properties.push_back({stream, *set.Set, &set.PropertyItem[k],
                                  where + " " + SetName(*set.Set) + " id " +
                                      std::to_string(set.PropertyItem[k].PropertyId)});
    }
}

template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    // A value that does not fit whole is dropped without notice: four bytes at offset 24 need a
    // buffer of at least 28. The copy goes through memcpy because the offset need not be aligned
    // for T.
    if (bytes.size() >= offset + sizeof value)
        std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

std::vector<AnnouncedProperty> AnnouncedDeviceProperties(Session& session)
{
    std::vector<AnnouncedProperty> properties;
    // The null stream is what later makes Send address the adapter instead of a stream.
    AddTable(DeviceProperties(session.GetCatalogue()), nullptr, "device", properties);
    return properties;
}

std::vector<AnnouncedProperty> AnnouncedProperties(Session& session, OpenedStreams& streams,
                                                   std::string* why)
{
    std::vector<AnnouncedProperty> properties = AnnouncedDeviceProperties(session);
    // On failure the list gathered so far is returned, here the device's properties, so callers
    // must test `why` and not whether the list is empty.
    if (*why = streams.StartVideoPorts(); !why->empty())
        return properties;
    for (const StreamEntry& entry : session.GetCatalogue().streams) {
        // A stream without properties is not opened for this list, though a video port is already
        // open by now.
        if (StreamProperties(entry).count == 0)
            continue;
        host::Stream* stream = streams.Find(entry.number);
        // Reuses the instance StartVideoPorts opened, and opens only the streams that have none
        // yet. Those stay in the state they opened in.
        if (stream == nullptr && (stream = streams.Open(entry.number, why)) == nullptr)
            return properties;
        AddTable(StreamProperties(entry), stream, "stream " + std::to_string(entry.number),
                 properties);
    }
    return properties;
}

ULONG DataSize(const AnnouncedProperty& property)
{
    const auto published = PublishedPropertyRecord(property.set, property.item->PropertyId);
    // With no published record the 0 leaves MinData to decide.
    return std::max(property.item->MinData, published ? published->dataSize : 0);
}

std::vector<uint8_t> RequestRecord(const AnnouncedProperty& property, ULONG flags)
{
    const auto published = PublishedPropertyRecord(property.set, property.item->PropertyId);
    // The KSPROPERTY header is the floor: an item that states a MinProperty of 0 still gets a
    // record of 24 bytes, enough for the set, id and flags.
    const size_t size = std::max<size_t>({property.item->MinProperty, sizeof(KSPROPERTY),
                                          published ? published->propertySize : 0});
    std::vector<uint8_t> record =
        host::PropertyRecord(property.set, property.item->PropertyId, flags, size);
    // A pin-info query names a pin: the first input.
    if (SameGuid(property.set, PROPSETID_VIDCAP_CROSSBAR) &&
        property.item->PropertyId == KSPROPERTY_CROSSBAR_PININFO)
        Put(record, offsetof(KSPROPERTY_CROSSBAR_PININFO_S, Direction), ULONG{KSPIN_DATAFLOW_IN});
    return record;
}

std::vector<uint8_t> DataBuffer(const AnnouncedProperty& property,
                                const std::vector<uint8_t>& request, size_t size)
{
    std::vector<uint8_t> data(size, 0);
    const auto published = PublishedPropertyRecord(property.set, property.item->PropertyId);
    // The copy is cut to the shorter of the two, so a buffer deliberately made too small receives
    // just the start of the request.
    if (published && published->dataEchoesProperty)
        std::copy_n(request.begin(), std::min(size, request.size()), data.begin());
    return data;
}

host::PropertyReply Send(Session& session, const AnnouncedProperty& property,
                         const std::vector<uint8_t>& request, const std::vector<uint8_t>& data)
{
    if (property.stream != nullptr)
        return host::SendStreamProperty(*property.stream, request, data);
    return host::SendDeviceProperty(*session.Adapter(), request, data);
}

std::optional<ValueRange> RangeOf(const AnnouncedProperty& property)
{
    const KSPROPERTY_VALUES* values = property.item->Values;
    // Only the two 32-bit types go on, since the members below are read as LONG.
    if (values == nullptr || values->MembersList == nullptr ||
        (values->PropTypeSet.Id != VT_I4 && values->PropTypeSet.Id != VT_UI4))
        return std::nullopt;
    std::optional<ValueRange> range;
    std::optional<LONG> defaultValue;
    for (ULONG i = 0; i < values->MembersListCount; i++) {
        const KSPROPERTY_MEMBERSLIST& list = values->MembersList[i];
        const KSPROPERTY_MEMBERSHEADER& header = list.MembersHeader;
        if (list.Members == nullptr || header.MembersCount == 0)
            continue;
        // The first list that yields a range is kept and later range lists are ignored.
        if ((header.MembersFlags == KSPROPERTY_MEMBER_RANGES ||
             header.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES) && !range) {
            // The layout is told by the byte size, not by the flag. For one member, 16 bytes means
            // bounds with a stepping delta and 8 bytes means bare bounds, which get a step of 1.
            // Another size gives no range. Only the first member is read.
            if (header.MembersSize == header.MembersCount * sizeof(KSPROPERTY_STEPPING_LONG)) {
                const auto& stepping = *static_cast<const KSPROPERTY_STEPPING_LONG*>(list.Members);
                range = ValueRange{stepping.Bounds.SignedMinimum, stepping.Bounds.SignedMaximum,
                                   stepping.SteppingDelta, std::nullopt};
            } else if (header.MembersSize == header.MembersCount * sizeof(KSPROPERTY_BOUNDS_LONG)) {
                const auto& bounds = *static_cast<const KSPROPERTY_BOUNDS_LONG*>(list.Members);
                range = ValueRange{bounds.SignedMinimum, bounds.SignedMaximum, 1, std::nullopt};
            }
        }
        // The default sits in a list of its own that may come before or after the range, so it is
        // held aside and attached once the loop is done. A default without a range is dropped.
        if (header.MembersFlags == KSPROPERTY_MEMBER_VALUES &&
            (header.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) != 0 &&
            header.MembersSize >= sizeof(LONG))
            defaultValue = *static_cast<const LONG*>(list.Members);
    }
    if (range)
        range->defaultValue = defaultValue;
    return range;
}

std::optional<size_t> ValueOffset(const AnnouncedProperty& property)
{
    // The video proc amp record starts with the KSPROPERTY, so its value follows at offset 24. For
    // other sets a MinData of exactly 4 bytes is taken to be the bare value, and a MinData of 8
    // gives no offset.
    if (SameGuid(property.set, PROPSETID_VIDCAP_VIDEOPROCAMP))
        return offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value);
    if (property.item->MinData == sizeof(LONG))
        return 0;
    return std::nullopt;
}

ValueReply GetValue(Session& session, const AnnouncedProperty& property)
{
    ValueReply reply;
    const std::optional<size_t> offset = ValueOffset(property);
    // Nothing is sent in this case, and the reply keeps its initial STATUS_UNSUCCESSFUL and no
    // value.
    if (!offset)
        return reply;
    const std::vector<uint8_t> request = RequestRecord(property, KSPROPERTY_TYPE_GET);
    const host::PropertyReply answer =
        Send(session, property, request, DataBuffer(property, request, DataSize(property)));
    reply.status = answer.result.status;
    if (NT_SUCCESS(reply.status))
        reply.value = RecordAt<LONG>(answer.data, *offset);
    return reply;
}

NTSTATUS SetValue(Session& session, const AnnouncedProperty& property, LONG value)
{
    const std::optional<size_t> offset = ValueOffset(property);
    // This status comes from here and not from the driver, which is not asked.
    if (!offset)
        return STATUS_NOT_SUPPORTED;
    const std::vector<uint8_t> request = RequestRecord(property, KSPROPERTY_TYPE_SET);
    std::vector<uint8_t> data = DataBuffer(property, request, DataSize(property));
    // Written after DataBuffer has filled in the echoed request, so the value lands on top of that
    // copy. A buffer too short for it would be sent without the value.
    Put(data, *offset, value);
    if (SameGuid(property.set, PROPSETID_VIDCAP_VIDEOPROCAMP))
        Put(data, offsetof(KSPROPERTY_VIDEOPROCAMP_S, Flags),
            ULONG{KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL});
    return Send(session, property, request, data).result.status;
}

host::PropertyReply DeviceRequest(Session& session, const GUID& set, ULONG id, ULONG flags,
                                  size_t size, const std::vector<ULONG>& parameters)
{
    // One record serves as both request and data. Parameter i goes to offset 24 + 4 * i, so two
    // parameters take bytes 24 to 31 and need a `size` of 32; those beyond the end are left out by
    // Put.
    std::vector<uint8_t> record = host::PropertyRecord(set, id, flags, size);
    for (size_t i = 0; i < parameters.size(); i++)
        Put(record, sizeof(KSPROPERTY) + i * sizeof(ULONG), parameters[i]);
    return host::SendDeviceProperty(*session.Adapter(), record, record);
}

}  // namespace vexsim::check

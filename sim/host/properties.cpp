// The host's checks of adapter property requests, its own answers to
// set-support and basic-support queries, and the client's property call.
#include "sim/host/properties.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "sim/host/host_state.h"

namespace vexsim::host {
namespace detail {
namespace {

// The value type of an item without a values record.
constexpr ULONG kVtIllegal = 0xFFFF;

// Host blocks are laid out on this boundary.
constexpr size_t kAlignment = 16;

// Rounds up to the next multiple of kAlignment and leaves exact multiples alone: 0 stays 0, 1 and
// 16 give 16, 17 gives 32.
size_t RoundUp(size_t size)
{
    return (size + kAlignment - 1) / kAlignment * kAlignment;
}

// What the host says in the driver's place. AnswerByHost copies both values into the request block
// and into the result, so `bytes` must be the count really written to the client's buffer, and 0
// on failure.
struct HostAnswer {
    NTSTATUS status;
    ULONG bytes;
};

// Finds the adapter's own property table through the catalogue header. A null `sets` in the result
// means there is nothing to check against, and AnswerDevicePropertyRequest then lets the request
// through.
PropertyTable TableOf(AdapterState& adapter)
{
    // Bytes count as a catalogue only when they hold its entries; it is
    // written once, before the client has the adapter.
    if (CatalogueEntry(adapter, 0)) {
        HW_STREAM_HEADER header;
        // The catalogue is held as raw bytes, so the header is copied out rather than read through
        // a cast pointer.
        std::memcpy(&header, adapter.catalogue.data(), sizeof header);
        if (header.DevicePropertiesArray != nullptr)
            return PropertyTable{header.DevicePropertiesArray, header.NumDevPropArrayEntries};
    }
    return PropertyTable{};
}

// Linear search in which the first set with an equal GUID wins. `index` is written only on a
// match, and Check later hands it to the driver as PropertySetID. The loop trusts `count`, so a
// table with null `sets` must carry a count of 0.
const KSPROPERTY_SET* FindSet(const PropertyTable& table, const GUID& set, ULONG* index)
{
    for (ULONG i = 0; i < table.count; ++i) {
        if (std::memcmp(table.sets[i].Set, &set, sizeof(GUID)) == 0) {
            *index = i;
            return &table.sets[i];
        }
    }
    return nullptr;
}

// Returns the first item with this id, or null. PropertyId is compared rather than used as an
// index, so items may stand in any order and their ids may have gaps.
const KSPROPERTY_ITEM* FindItem(const KSPROPERTY_SET& set, ULONG id)
{
    for (ULONG i = 0; i < set.PropertiesCount; ++i)
        if (set.PropertyItem[i].PropertyId == id)
            return &set.PropertyItem[i];
    return nullptr;
}

// The access flags alone, or the description and, when the buffer holds
// them, its member lists.
HostAnswer BasicSupport(const KSPROPERTY_ITEM& item, void* buffer, ULONG size)
{
    // The get and set flags follow from which handlers the item names, so this query and the
    // handler tests in Check cannot disagree about what is supported.
    const ULONG access = KSPROPERTY_TYPE_BASICSUPPORT |
                         (item.GetPropertyHandler != nullptr ? KSPROPERTY_TYPE_GET : 0) |
                         (item.SetPropertyHandler != nullptr ? KSPROPERTY_TYPE_SET : 0);
    // Only an exact 4-byte buffer selects the short form. An empty buffer, which may come with a
    // null pointer, falls through to the size test below and is refused before anything is
    // written.
    if (size == sizeof(ULONG)) {
        std::memcpy(buffer, &access, sizeof access);
        return {STATUS_SUCCESS, sizeof access};
    }
    if (size < sizeof(KSPROPERTY_DESCRIPTION))
        return {STATUS_BUFFER_TOO_SMALL, 0};

    const KSPROPERTY_VALUES* values = item.Values;
    const ULONG lists = values != nullptr ? values->MembersListCount : 0;
    // The size of the full answer: the description, then for each list a header and its
    // MembersSize bytes. Two lists of 8 and 12 bytes thus add two headers and 20 bytes. The copy
    // loop at the end must advance by the same amounts, or it would run past the buffer that was
    // checked against this total.
    ULONG total = sizeof(KSPROPERTY_DESCRIPTION);
    for (ULONG i = 0; i < lists; ++i)
        total +=
            sizeof(KSPROPERTY_MEMBERSHEADER) + values->MembersList[i].MembersHeader.MembersSize;

    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags = access;
    // DescriptionSize is the full total even when only the description fits, so a client can ask
    // once with a small buffer, read the size it needs and ask again.
    description.DescriptionSize = total;
    if (values != nullptr) {
        description.PropTypeSet = values->PropTypeSet;
    } else {
        description.PropTypeSet.Set = KSPROPTYPESETID_General;
        description.PropTypeSet.Id = kVtIllegal;
    }
    description.MembersListCount = lists;
    auto* at = static_cast<uint8_t*>(buffer);
    std::memcpy(at, &description, sizeof description);
    if (size < total)
        return {STATUS_SUCCESS, sizeof description};

    // From here the buffer is known to hold `total` bytes. Each header is followed directly by its
    // members with no padding, so `at` may be unaligned and everything is written with memcpy.
    at += sizeof description;
    for (ULONG i = 0; i < lists; ++i) {
        const KSPROPERTY_MEMBERSLIST& list = values->MembersList[i];
        std::memcpy(at, &list.MembersHeader, sizeof list.MembersHeader);
        at += sizeof list.MembersHeader;
        std::memcpy(at, list.Members, list.MembersHeader.MembersSize);
        at += list.MembersHeader.MembersSize;
    }
    return {STATUS_SUCCESS, total};
}

// The host's answer, or none when the request goes to the driver.
std::optional<HostAnswer> Check(const PropertyTable& table, SRB_COMMAND command,
                                STREAM_PROPERTY_DESCRIPTOR* descriptor)
{
    // The pointers are tested before anything reads through them. A null data pointer is accepted
    // only with a size of 0, which BasicSupport relies on.
    if (descriptor == nullptr ||
        (descriptor->PropertyInfo == nullptr && descriptor->PropertyOutputSize != 0))
        return HostAnswer{STATUS_INVALID_PARAMETER, 0};
    if (descriptor->Property == nullptr || descriptor->PropertyInputSize < sizeof(KSPROPERTY))
        return HostAnswer{STATUS_BUFFER_TOO_SMALL, 0};
    KSPROPERTY property;
    std::memcpy(&property, descriptor->Property, sizeof property);

    ULONG index = 0;
    const KSPROPERTY_SET* set = FindSet(table, property.Set, &index);
    if (set == nullptr)
        return HostAnswer{kStatusNotFound, 0};
    // The topology flag may accompany a request and does not alter its kind. The rest is compared
    // as a whole value, so get and set flags together match no case below and end in the default.
    const ULONG type = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    // Set support concerns the set alone, so it is answered before the item lookup and succeeds
    // even for an id the set does not have.
    if (type == KSPROPERTY_TYPE_SETSUPPORT)
        return HostAnswer{STATUS_SUCCESS, 0};
    const KSPROPERTY_ITEM* item = FindItem(*set, property.Id);
    if (item == nullptr)
        return HostAnswer{kStatusNotFound, 0};
    if (descriptor->PropertyInputSize < item->MinProperty)
        return HostAnswer{STATUS_BUFFER_TOO_SMALL, 0};

    // The get and set cases break out to the MinData check, while basic support returns from here.
    // Its buffer is therefore measured by BasicSupport and not against the item's MinData.
    switch (type) {
        case KSPROPERTY_TYPE_BASICSUPPORT:
            return BasicSupport(*item, descriptor->PropertyInfo, descriptor->PropertyOutputSize);
        case KSPROPERTY_TYPE_GET:
            if (command != SRB_GET_DEVICE_PROPERTY && command != SRB_GET_STREAM_PROPERTY)
                return HostAnswer{STATUS_INVALID_PARAMETER, 0};
            if (item->GetPropertyHandler == nullptr)
                return HostAnswer{STATUS_INVALID_DEVICE_REQUEST, 0};
            break;
        case KSPROPERTY_TYPE_SET:
            if (command != SRB_SET_DEVICE_PROPERTY && command != SRB_SET_STREAM_PROPERTY)
                return HostAnswer{STATUS_INVALID_PARAMETER, 0};
            if (item->SetPropertyHandler == nullptr)
                return HostAnswer{STATUS_INVALID_DEVICE_REQUEST, 0};
            break;
        default:
            return HostAnswer{STATUS_INVALID_PARAMETER, 0};
    }
    if (descriptor->PropertyOutputSize < item->MinData)
        return HostAnswer{STATUS_BUFFER_TOO_SMALL, 0};
    // Written only once every check has passed; a request the host answers itself keeps its old
    // PropertySetID.
    descriptor->PropertySetID = index;
    return std::nullopt;
}

// Returns true when the host has completed the request, which includes successful set-support and
// basic-support answers and not just refusals. The caller must then not dispatch it. False leaves
// the request open for the driver.
bool AnswerIfRefused(RequestState& request, const PropertyTable& table)
{
    const std::optional<HostAnswer> answer =
        Check(table, request.command, request.srb->CommandData.PropertyInfo);
    if (!answer)
        return false;
    AnswerByHost(request, answer->status, answer->bytes);
    return true;
}

// A property call as the client makes it, on the adapter or on `stream`.
PropertyReply SendProperty(const std::shared_ptr<AdapterState>& state,
                           const std::shared_ptr<StreamState>& stream,
                           const std::vector<uint8_t>& property, const std::vector<uint8_t>& data)
{
    // A record shorter than a KSPROPERTY is copied as far as it goes and the rest stays zero.
    // Flags that were cut off read as 0, so such a request goes out as a get.
    KSPROPERTY header{};
    std::copy_n(property.begin(), std::min(property.size(), sizeof header),
                reinterpret_cast<uint8_t*>(&header));
    const bool set = (header.Flags & KSPROPERTY_TYPE_SET) != 0;
    const SRB_COMMAND command = stream != nullptr
                                    ? (set ? SRB_SET_STREAM_PROPERTY : SRB_GET_STREAM_PROPERTY)
                                    : (set ? SRB_SET_DEVICE_PROPERTY : SRB_GET_DEVICE_PROPERTY);

    // One host block: the descriptor, then the record, then the data.
    const size_t propertyAt = RoundUp(sizeof(STREAM_PROPERTY_DESCRIPTOR));
    // The data starts on a 16-byte boundary after the record: a 24-byte record takes 32 bytes of
    // the block. The data comes last without rounding, so the block ends with its last byte.
    const size_t dataAt = propertyAt + RoundUp(property.size());
    RequestParameters parameters;
    parameters.hostBuffer.assign(dataAt + data.size(), 0);
    auto request = std::make_shared<RequestState>(state, command, parameters);
    auto* base = static_cast<uint8_t*>(request->buffer.get());
    std::copy(property.begin(), property.end(), base + propertyAt);
    std::copy(data.begin(), data.end(), base + dataAt);
    auto* descriptor = reinterpret_cast<STREAM_PROPERTY_DESCRIPTOR*>(base);
    // Empty vectors become null pointers with size 0, so the client's missing record or buffer is
    // seen as missing and not as a pointer into the block.
    descriptor->Property =
        property.empty() ? nullptr : reinterpret_cast<PKSPROPERTY>(base + propertyAt);
    descriptor->PropertyInfo = data.empty() ? nullptr : base + dataAt;
    descriptor->PropertyInputSize = static_cast<ULONG>(property.size());
    descriptor->PropertyOutputSize = static_cast<ULONG>(data.size());

    if (stream != nullptr) {
        // This comes first because AnswerStreamPropertyRequest reads the stream's number from the
        // request to find its catalogue entry.
        MakeStreamRequest(*request, stream);
        if (!AnswerStreamPropertyRequest(*request))
            Dispatch(request, stream->object->ReceiveControlPacket);
    } else if (!AnswerDevicePropertyRequest(*request)) {
        Dispatch(request, state->registration.HwReceivePacket);
    }
    PropertyReply reply;
    // Both paths meet here. If the host answered, the result is already marked completed;
    // otherwise this waits for the driver, up to kDefaultWait.
    reply.result = AwaitResult(request, kDefaultWait);
    // Without a completion the driver may still be using the block, so it is not read and both
    // vectors stay empty.
    if (reply.result.completed) {
        reply.property.assign(base + propertyAt, base + propertyAt + property.size());
        reply.data.assign(base + dataAt, base + dataAt + data.size());
    }
    return reply;
}

}  // namespace

// Completes a request on the calling thread without the driver. The result is filled in under the
// adapter's lock and the waiter is woken last, so it finds the whole result.
void AnswerByHost(RequestState& request, NTSTATUS status, ULONG bytes)
{
    request.srb->Status = status;
    request.srb->ActualBytesTransferred = bytes;
    AdapterState& adapter = *request.adapter;
    std::lock_guard guard(adapter.lock);
    RequestResult& result = request.result;
    result.completed = true;
    result.answeredByHost = true;
    result.status = status;
    result.actualBytesTransferred = bytes;
    result.completingThread = std::this_thread::get_id();
    request.done.Wake();
}

// Returns false both for commands that are not device property requests and for an adapter without
// a table, so the caller can dispatch on false in either case.
bool AnswerDevicePropertyRequest(RequestState& request)
{
    if (request.command != SRB_GET_DEVICE_PROPERTY && request.command != SRB_SET_DEVICE_PROPERTY)
        return false;
    const PropertyTable table = TableOf(*request.adapter);
    if (table.sets == nullptr)
        return false;
    return AnswerIfRefused(request, table);
}

// A stream's table is the one its catalogue entry names; an entry that
// names none leaves every set unknown.
bool AnswerStreamPropertyRequest(RequestState& request)
{
    if (request.command != SRB_GET_STREAM_PROPERTY && request.command != SRB_SET_STREAM_PROPERTY)
        return false;
    const std::optional<HW_STREAM_INFORMATION> entry =
        CatalogueEntry(*request.adapter, request.stream->number);
    if (!entry)
        return false;
    // The count is forced to 0 when the array is null, because FindSet goes by the count alone and
    // would otherwise index a null array.
    const PropertyTable table{entry->StreamPropertiesArray,
                              entry->StreamPropertiesArray != nullptr
                                  ? entry->NumStreamPropArrayEntries
                                  : 0};
    return AnswerIfRefused(request, table);
}

}  // namespace detail

// The null stream makes SendProperty choose the device commands and the adapter's HwReceivePacket.
PropertyReply SendDeviceProperty(Adapter& adapter, const std::vector<uint8_t>& property,
                                 const std::vector<uint8_t>& data)
{
    return detail::SendProperty(detail::FindAdapter(adapter.PhysicalDeviceObject()), nullptr,
                                property, data);
}

// The stream refers to its adapter weakly; lock() takes shared ownership that lasts for the whole
// call.
PropertyReply SendStreamProperty(Stream& stream, const std::vector<uint8_t>& property,
                                 const std::vector<uint8_t>& data)
{
    const std::shared_ptr<detail::StreamState> state = detail::StateOf(stream);
    return detail::SendProperty(state->adapter.lock(), state, property, data);
}

// A `size` below that of a KSPROPERTY cuts the record short, which gives a caller a request that
// fails the length check: 8 yields just the first 8 bytes of the set's GUID.
std::vector<uint8_t> PropertyRecord(const GUID& set, ULONG id, ULONG flags, size_t size)
{
    KSPROPERTY property{};
    property.Set = set;
    property.Id = id;
    property.Flags = flags;
    std::vector<uint8_t> record(size, 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&property);
    std::copy_n(bytes, std::min(size, sizeof property), record.begin());
    return record;
}

}  // namespace vexsim::host

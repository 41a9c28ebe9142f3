/*
 * Reads and writes the adapter's device properties by name. Properties lists each one with its
 * value type and whether it can be set; AddressOf maps the name to a property set, id and record
 * size. Access picks the record for the type, sends it and turns the reply into named fields.
 * SetAndReadBack joins a set, a get and a read of the values record into one outcome with an error
 * text. Each request is reported, once answered, to one observer shared by the process.
 */
#include "client/properties.h"

#include <cstring>
#include <functional>

#include "platform/ksmedia.h"
#include "sim/host/properties.h"
#include "client/cli_values.h"
#include "client/names.h"

namespace vexsim::tool {
namespace {

constexpr ULONG kNoValueType = 0xFFFF;  // VT_ILLEGAL: no values record
constexpr ULONG kNoPin = 0xFFFFFFFF;     // a pin with no related pin

// The static is built on first use and shared by all callers. No lock guards it, so the observer
// must not be replaced while another thread sends a request.
std::function<void(const std::string&)>& Observer()
{
    static std::function<void(const std::string&)> observer;
    return observer;
}

void Observe(const std::string& request)
{
    // Calling an empty std::function throws, and it is empty until an observer is set.
    if (Observer())
        Observer()(request);
}

// Sends a record and takes the answer back into the same object. The record is copied as raw
// bytes, so it must be trivially copyable, and it needs a Property member for the request's
// header.
template <class Record>
NTSTATUS Send(host::Adapter& adapter, Record* record, ULONG flags)
{
    record->Property.Flags = flags;
    std::vector<uint8_t> bytes(sizeof(Record));
    std::memcpy(bytes.data(), record, sizeof(Record));
    // The same bytes serve as the request and as its data, so a set carries its new value and a
    // get offers room for exactly one record.
    const host::PropertyReply reply = host::SendDeviceProperty(adapter, bytes, bytes);
    // Only a reply of the record's full size is copied back. Otherwise the record keeps what was
    // sent, so the status has to be checked before its fields are used.
    if (reply.data.size() == sizeof(Record))
        std::memcpy(record, reply.data.data(), sizeof(Record));
    return reply.result.status;
}

template <class Record>
Record Make(const GUID& set, ULONG id)
{
    // The braces zero the whole record, so a field the caller doesn't fill goes out as 0.
    Record record{};
    record.Property.Set = set;
    record.Property.Id = id;
    return record;
}

// Where a property lives in the adapter's sets, and the size of its record.
struct Address {
    // Points at one of the platform's GUID constants and is not owned.
    const GUID* set;
    ULONG id;
    size_t recordSize;
};

const struct {
    const char* name;
    ULONG id;
} kProcAmp[] = {
    {"procamp.brightness", KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS},
    {"procamp.contrast", KSPROPERTY_VIDEOPROCAMP_CONTRAST},
    {"procamp.hue", KSPROPERTY_VIDEOPROCAMP_HUE},
    {"procamp.saturation", KSPROPERTY_VIDEOPROCAMP_SATURATION},
};

// An empty result tells AddressOf to go on to the other names.
std::optional<ULONG> ProcAmpId(const std::string& name)
{
    for (const auto& item : kProcAmp)
        if (name == item.name)
            return item.id;
    return std::nullopt;
}

Address AddressOf(const std::string& name)
{
    if (const auto id = ProcAmpId(name))
        return {&PROPSETID_VIDCAP_VIDEOPROCAMP, *id, sizeof(KSPROPERTY_VIDEOPROCAMP_S)};
    if (name == "crossbar.route")
        return {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE,
                sizeof(KSPROPERTY_CROSSBAR_ROUTE_S)};
    if (name == "crossbar.caps")
        return {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS,
                sizeof(KSPROPERTY_CROSSBAR_CAPS_S)};
    // A match on the start of the name: the three pininfo entries share one address, and the pin
    // is chosen later by the direction and index in the record.
    if (name.rfind("crossbar.pininfo.", 0) == 0)
        return {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO,
                sizeof(KSPROPERTY_CROSSBAR_PININFO_S)};
    if (name == "decoder.caps")
        return {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS,
                sizeof(KSPROPERTY_VIDEODECODER_CAPS_S)};
    if (name == "decoder.status")
        return {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS,
                sizeof(KSPROPERTY_VIDEODECODER_STATUS_S)};
    if (name == "decoder.standard")
        return {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                sizeof(KSPROPERTY_VIDEODECODER_S)};
    // The rest is taken as decoder.output_enable without a check. Names must therefore come from
    // Properties, and a new property needs its own branch above.
    return {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE,
            sizeof(KSPROPERTY_VIDEODECODER_S)};
}

// The value is widened to long long so that signed and unsigned record fields both keep their
// number, -5 as well as 4294967295.
PropertyField Field(const char* key, long long value, std::string named = {})
{
    return PropertyField{key, value, std::move(named)};
}

// Input 1 gives "1 (ramp)"; an index past the board's inputs, such as 5, gives "5 (none)".
std::string InputText(long long input)
{
    return std::to_string(input) + " (" + InputName(static_cast<int>(input)) + ")";
}

// Serves both get and set. A get passes 0 as the value, which the reply then overwrites in the
// record.
PropertyResult Access(host::Adapter& adapter, const PropertyInfo& property, bool set,
                      long long value)
{
    const std::string name = property.name;
    const ULONG flags = set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
    const Address at = AddressOf(name);
    PropertyResult result;
    result.name = name;
    switch (property.type) {
    case ValueType::Long: {
        auto record = Make<KSPROPERTY_VIDEOPROCAMP_S>(*at.set, at.id);
        // The cast narrows without a check, so the value must already be in range, as ParseValue
        // sees to for typed text.
        record.Value = static_cast<LONG>(value);
        record.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        result.status = Send(adapter, &record, flags);
        result.fields = {Field("value", record.Value),
                         Field("flags", record.Flags, ProcAmpFlagNames(record.Flags))};
        break;
    }
    case ValueType::Input: {
        auto record = Make<KSPROPERTY_CROSSBAR_ROUTE_S>(*at.set, at.id);
        record.IndexInputPin = static_cast<ULONG>(value);
        // Both directions work on output pin 0, the one output that Properties lists.
        record.IndexOutputPin = 0;
        result.status = Send(adapter, &record, flags);
        result.fields = {Field("input", record.IndexInputPin, InputText(record.IndexInputPin)),
                         Field("output", record.IndexOutputPin)};
        break;
    }
    // Both types use the same record with one number. They differ only in the text: a standard is
    // named, a bool prints as its number.
    case ValueType::Standard:
    case ValueType::Bool: {
        auto record = Make<KSPROPERTY_VIDEODECODER_S>(*at.set, at.id);
        record.Value = static_cast<ULONG>(value);
        result.status = Send(adapter, &record, flags);
        result.fields = {Field("value", record.Value,
                               property.type == ValueType::Standard ? StandardNames(record.Value)
                                                                    : std::string())};
        break;
    }
    // These records are told apart by name, and the value argument is not used for them.
    case ValueType::Record:
        if (name == "crossbar.caps") {
            auto record = Make<KSPROPERTY_CROSSBAR_CAPS_S>(*at.set, at.id);
            result.status = Send(adapter, &record, flags);
            result.fields = {Field("inputs", record.NumberOfInputs),
                             Field("outputs", record.NumberOfOutputs)};
        } else if (name == "decoder.caps") {
            auto record = Make<KSPROPERTY_VIDEODECODER_CAPS_S>(*at.set, at.id);
            result.status = Send(adapter, &record, flags);
            result.fields = {
                Field("standards", record.StandardsSupported,
                      StandardNames(record.StandardsSupported)),
                Field("capabilities", record.Capabilities,
                      DecoderCapabilityNames(record.Capabilities)),
                Field("settling_time", record.SettlingTime),
                Field("hsync_per_vsync", record.HSyncPerVSync)};
        } else if (name == "decoder.status") {
            auto record = Make<KSPROPERTY_VIDEODECODER_STATUS_S>(*at.set, at.id);
            result.status = Send(adapter, &record, flags);
            result.fields = {Field("lines", record.NumberOfLines),
                             Field("locked", record.SignalLocked)};
        } else {
            // crossbar.pininfo.in0, .in1, .out0
            const std::string pin = name.substr(std::strlen("crossbar.pininfo."));
            // The direction decides how many letters to skip: "in1" leaves "1" and "out0" leaves
            // "0". std::stoul throws without digits, so a pin name in the table has to end in a
            // number.
            const bool input = pin.rfind("in", 0) == 0;
            auto record = Make<KSPROPERTY_CROSSBAR_PININFO_S>(*at.set, at.id);
            record.Direction = input ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
            record.Index = static_cast<ULONG>(std::stoul(pin.substr(input ? 2 : 3)));
            result.status = Send(adapter, &record, flags);
            // The empty text for a pin that has a related one makes FieldsText print its number.
            result.fields = {Field("pin_type", record.PinType, PinTypeName(record.PinType)),
                             Field("related_pin", record.RelatedPinIndex,
                                   record.RelatedPinIndex == kNoPin ? "none" : "")};
        }
        break;
    }
    // After a failed get the record may still hold the zeros that were sent, and after a set it
    // doesn't show what the driver now holds. Clearing the fields keeps either from passing for a
    // reading.
    if (set || result.status != STATUS_SUCCESS)
        result.fields.clear();
    Observe((set ? "set " + name + "=" + std::to_string(value) : "get " + name) + ": " +
            StatusName(result.status));
    return result;
}

}  // namespace

void ObservePropertyRequests(std::function<void(const std::string&)> observer)
{
    // Replaces the earlier observer; an empty function turns the reports off.
    Observer() = std::move(observer);
}

const std::vector<PropertyInfo>& Properties()
{
    // Built once and never changed, so the pointers from FindProperty stay valid and ShortName can
    // tell entries apart by address. The order is the one used for listing and searching.
    static const std::vector<PropertyInfo> properties = {
        {"crossbar.caps", ValueType::Record, false},
        {"crossbar.pininfo.in0", ValueType::Record, false},
        {"crossbar.pininfo.in1", ValueType::Record, false},
        {"crossbar.pininfo.out0", ValueType::Record, false},
        {"crossbar.route", ValueType::Input, true},
        {"procamp.brightness", ValueType::Long, true},
        {"procamp.contrast", ValueType::Long, true},
        {"procamp.hue", ValueType::Long, true},
        {"procamp.saturation", ValueType::Long, true},
        {"decoder.caps", ValueType::Record, false},
        {"decoder.standard", ValueType::Standard, true},
        {"decoder.status", ValueType::Record, false},
        {"decoder.output_enable", ValueType::Bool, true},
    };
    return properties;
}

std::string ShortName(const PropertyInfo& property)
{
    const std::string name = property.name;
    // Cuts after the first dot: "procamp.hue" gives "hue". Without a dot, npos + 1 wraps to 0 and
    // the whole name remains.
    const std::string tail = name.substr(name.find('.') + 1);
    if (!property.settable)
        return {};
    // The short form must be unique among all properties, the read-only ones included, or it would
    // not say which one is meant.
    for (const PropertyInfo& other : Properties()) {
        const std::string otherName = other.name;
        // Compares addresses, so the argument must be an element of Properties itself. A copy
        // would clash with its own original and get no short name.
        if (&other != &property && otherName.substr(otherName.find('.') + 1) == tail)
            return {};
    }
    return tail;
}

const PropertyInfo* FindProperty(const std::string& name)
{
    // Read-only properties have an empty short name; without the test for an empty name, "" would
    // find the first of them.
    for (const PropertyInfo& property : Properties())
        if (name == property.name || (!name.empty() && name == ShortName(property)))
            return &property;
    return nullptr;
}

std::string PropertyNames()
{
    std::string names;
    for (const PropertyInfo& property : Properties()) {
        // A property with a short form is listed with it, as in "crossbar.route (route)".
        const std::string alias = ShortName(property);
        names += (names.empty() ? "" : ", ") + std::string(property.name) +
                 (alias.empty() ? "" : " (" + alias + ")");
    }
    return names;
}

std::string PropertyName(const GUID& set, ULONG id)
{
    for (const PropertyInfo& property : Properties()) {
        const Address address = AddressOf(property.name);
        // An id is unique only within its set, so both have to match.
        if (address.id != id || std::memcmp(address.set, &set, sizeof set) != 0)
            continue;
        const std::string name = property.name;
        // The first pininfo entry matches for any pin, since set and id don't tell the pins apart,
        // so only the shared part of the name is returned.
        return name.rfind("crossbar.pininfo.", 0) == 0 ? "crossbar.pininfo" : name;
    }
    return {};
}

const char* TypeName(ValueType type)
{
    switch (type) {
    case ValueType::Long:
        return "long";
    case ValueType::Input:
        return "input";
    case ValueType::Standard:
        return "standard";
    case ValueType::Bool:
        return "bool";
    default:
        return "record";
    }
}

// Returns an empty string when the text is accepted, else a message for the user. The value is for
// use only after an empty return.
std::string ParseValue(const PropertyInfo& property, const std::string& text, long long* value)
{
    const std::string what = std::string(property.name) + "=" + text + ": ";
    switch (property.type) {
    case ValueType::Long:
        // The limits are those of a LONG, so the later cast in Access can't change the number.
        if (!ParseInteger(text, -2147483648LL, 2147483647LL, value).empty())
            return what + "not a 32-bit signed number (-2147483648 to 2147483647)";
        return {};
    case ValueType::Input: {
        const int input = InputByName(text);
        // Names and the board's own numbers come first. Any other 32-bit number is let through
        // below, so "7" is accepted and the driver gives the answer.
        if (input >= 0) {
            *value = input;
            return {};
        }
        if (ParseInteger(text, 0, 0xFFFFFFFFLL, value).empty())
            return {};
        return what + "not an input: 0 (bars), 1 (ramp) or another pin number";
    }
    case ValueType::Standard:
        if (const auto standard = StandardByName(text)) {
            *value = *standard;
            return {};
        }
        // A number isn't checked to be a single known standard: "3" passes and sends two bits.
        if (ParseInteger(text, 0, 0xFFFFFFFFLL, value).empty())
            return {};
        return what + "not a video standard: ntsc-m, pal-b, ... or its bit as a number";
    case ValueType::Bool:
        if (ParseInteger(text, 0, 1, value).empty())
            return {};
        return what + "not 0 or 1";
    // Record properties are turned away here; Access itself doesn't check whether a property can
    // be set.
    default:
        return std::string(property.name) + " is read-only";
    }
}

std::optional<long long> PropertyResult::Current() const
{
    // Only the settable types produce one of these keys. A record property, a set or a failed get
    // has neither, which gives an empty result.
    for (const PropertyField& field : fields)
        if (field.key == "value" || field.key == "input")
            return field.value;
    return std::nullopt;
}

std::string PropertyResult::FieldsText() const
{
    std::string text;
    // A name takes the place of its number, as in "value=10 flags=manual"; fields without one
    // print the number.
    for (const PropertyField& field : fields)
        text += (text.empty() ? "" : " ") + field.key + "=" +
                (field.named.empty() ? std::to_string(field.value) : field.named);
    return text;
}

PropertyResult GetProperty(host::Adapter& adapter, const PropertyInfo& property)
{
    return Access(adapter, property, false, 0);
}

PropertyResult SetProperty(host::Adapter& adapter, const PropertyInfo& property, long long value)
{
    return Access(adapter, property, true, value);
}

SetOutcome SetAndReadBack(host::Adapter& adapter, const PropertyInfo& property, long long value)
{
    SetOutcome outcome;
    outcome.set = SetProperty(adapter, property, value);
    // Read even when the set was refused, so that the error can say what the property holds now.
    outcome.after = GetProperty(adapter, property);
    const std::string asked = std::string(property.name) + "=" + std::to_string(value);
    const std::string now =
        outcome.after.Ok() ? "; it reads " + outcome.after.FieldsText() : std::string();
    // Two cases count as errors: a refusal, and a success that a good reading contradicts, say 300
    // asked and 255 read. If the set succeeds but the reading fails, the error stays empty and the
    // failure shows only in the second result.
    if (!outcome.set.Ok())
        outcome.error = "the driver refused " + asked + ": " + StatusName(outcome.set.status) + now;
    else if (outcome.after.Ok() && outcome.after.Current() != value)
        outcome.error = "the driver answered " + asked + " with STATUS_SUCCESS but left it" + now;
    // Requested on every call, also without an error, so an observer sees three requests for each
    // set. The range is added to the message only when both ends are known.
    const ValuesRecord record = ReadValuesRecord(adapter, property);
    if (!outcome.error.empty() && record.minimum && record.maximum)
        outcome.error += " (its values record: " + std::to_string(*record.minimum) + " to " +
                         std::to_string(*record.maximum) + ")";
    return outcome;
}

ValuesRecord ReadValuesRecord(host::Adapter& adapter, const PropertyInfo& property)
{
    // Asks for the property's basic support: a description followed by lists of members, each with
    // its own header. 512 bytes are offered for the answer.
    const Address at = AddressOf(property.name);
    const host::PropertyReply reply = host::SendDeviceProperty(
        adapter, host::PropertyRecord(*at.set, at.id, KSPROPERTY_TYPE_BASICSUPPORT, at.recordSize),
        std::vector<uint8_t>(512));
    Observe("basic-support " + std::string(property.name) + ": " +
            StatusName(reply.result.status));
    ValuesRecord values;
    values.status = reply.result.status;
    // Set before the first return, so a failed or short answer is marked as having no values
    // record and leaves the limits empty.
    values.valueType = kNoValueType;
    KSPROPERTY_DESCRIPTION description;
    if (values.status != STATUS_SUCCESS || reply.data.size() < sizeof description)
        return values;
    std::memcpy(&description, reply.data.data(), sizeof description);
    values.access = description.AccessFlags;
    values.valueType = description.PropTypeSet.Id;
    size_t offset = sizeof description;
    // The smaller of the size the description claims and the bytes that arrived: a claim of 600
    // with 104 bytes received ends at 104, so the loop never reads past the reply.
    const size_t end = std::min<size_t>(description.DescriptionSize, reply.data.size());
    for (ULONG list = 0; list < description.MembersListCount; list++) {
        KSPROPERTY_MEMBERSHEADER header;
        // A header or list that doesn't fit ends the walk, and what was read before it is kept.
        if (offset + sizeof header > end)
            break;
        std::memcpy(&header, reply.data.data() + offset, sizeof header);
        offset += sizeof header;
        if (offset + header.MembersSize > end)
            break;
        const uint8_t* members = reply.data.data() + offset;
        // Moved on before the kind of list is looked at, so an unknown list is skipped and the
        // next header is still found.
        offset += header.MembersSize;
        if ((header.MembersFlags == KSPROPERTY_MEMBER_RANGES ||
             header.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES) &&
            header.MembersSize >= sizeof(KSPROPERTY_STEPPING_LONG)) {
            KSPROPERTY_STEPPING_LONG range;
            // Only the first range of a list is read, as signed numbers; a later list of ranges
            // would replace it. The copy avoids reading a struct from bytes that may not be
            // aligned for it.
            std::memcpy(&range, members, sizeof range);
            values.minimum = range.Bounds.SignedMinimum;
            values.maximum = range.Bounds.SignedMaximum;
            values.step = range.SteppingDelta;
        } else if (header.MembersFlags == KSPROPERTY_MEMBER_VALUES &&
                   (header.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) &&
                   header.MembersSize >= sizeof(LONG)) {
            // A list of values counts only when its header marks it as the default, and its first
            // number is taken.
            LONG value;
            std::memcpy(&value, members, sizeof value);
            values.defaultValue = value;
        }
    }
    return values;
}

}  // namespace vexsim::tool

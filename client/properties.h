// The adapter's properties by name: crossbar, proc-amp and decoder sets,
// got and set through the host as a client's property calls arrive, each
// value parsed as its property's type.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/host/adapter.h"

namespace vexsim::tool {

// What a property's value is, for parsing and printing.
enum class ValueType {
    Long,      // a 32-bit signed number (the proc-amp's VT_I4)
    Input,     // a crossbar input: its number or its name
    Standard,  // one analog video standard bit: its number or its name
    Bool,      // 0 or 1
    Record,    // read-only: several fields
};

struct PropertyInfo {
    const char* name;
    ValueType type;
    bool settable;
};

// Every property, in the order `props` lists them.
const std::vector<PropertyInfo>& Properties();
// By its name, or a control by the name users type ("brightness").
const PropertyInfo* FindProperty(const std::string& name);
// A control's name without its set ("brightness"), where that is unique;
// else empty.
std::string ShortName(const PropertyInfo& property);
// Every name, the short ones beside theirs, for an error that lists them.
std::string PropertyNames();
// The name of the adapter's property of that set and id ("procamp.hue";
// "crossbar.pininfo" for the pin records), or empty.
std::string PropertyName(const GUID& set, ULONG id);
const char* TypeName(ValueType type);

// Parses `text` as the property's value; empty, or why it is not one.
std::string ParseValue(const PropertyInfo& property, const std::string& text, long long* value);

struct PropertyField {
    std::string key;
    long long value = 0;
    std::string named;  // the value by name where it has one ("manual")
};

struct PropertyResult {
    std::string name;
    NTSTATUS status = 0;
    std::vector<PropertyField> fields;  // of a get

    bool Ok() const { return status == STATUS_SUCCESS; }
    // The field a set changes ("value" or "input").
    std::optional<long long> Current() const;
    // "value=128 flags=manual"
    std::string FieldsText() const;
};

PropertyResult GetProperty(host::Adapter& adapter, const PropertyInfo& property);
PropertyResult SetProperty(host::Adapter& adapter, const PropertyInfo& property, long long value);

// A set and what the property reads after it.
struct SetOutcome {
    PropertyResult set;
    PropertyResult after;
    // Why the set failed (refused, or the value left unchanged), or empty.
    std::string error;
};
SetOutcome SetAndReadBack(host::Adapter& adapter, const PropertyInfo& property, long long value);

// What the driver's values record says of a property, through the host's
// basic-support answer.
struct ValuesRecord {
    NTSTATUS status = 0;
    ULONG access = 0;     // KSPROPERTY_TYPE_GET | _SET | _BASICSUPPORT
    ULONG valueType = 0;  // VT_I4, ...; VT_ILLEGAL (0xFFFF) without a record
    std::optional<long long> minimum, maximum, step, defaultValue;
};
ValuesRecord ReadValuesRecord(host::Adapter& adapter, const PropertyInfo& property);

// From now on `observer` sees each property request sent to the driver,
// with the driver's answer ("set procamp.hue=100: STATUS_SUCCESS").
void ObservePropertyRequests(std::function<void(const std::string&)> observer);

}  // namespace vexsim::tool

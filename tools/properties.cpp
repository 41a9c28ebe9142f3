/*
 * Turns a property's name into the kernel-streaming record for it, sends that record to the
 * adapter and unpacks the reply into named values. GetProperty and SetProperty both go through
 * Access, which matches the name, builds a record with Make, sends it with Send and stores the
 * status with Finish. A false return speaks only of the name; a request the driver refuses still
 * returns true, with the refusal in the result's status.
 */
#include "tools/properties.h"

#include <cstring>

#include "platform/ksmedia.h"
#include "sim/host/properties.h"
#include "tools/engine.h"

namespace vexsim::tool {
namespace {

// Sends one record and copies the answer back over it. Record must be plain bytes with a Property
// header, since it is moved with memcpy. A reply of any other size is ignored and the record keeps
// what the caller put there, so a failed get can show the values sent, such as 0.
template <class Record>
NTSTATUS Send(host::Adapter& adapter, Record* record, ULONG flags)
{
    record->Property.Flags = flags;
    std::vector<uint8_t> bytes(sizeof(Record));
    std::memcpy(bytes.data(), record, sizeof(Record));
    const host::PropertyReply reply = host::SendDeviceProperty(adapter, bytes, bytes);
    if (reply.data.size() == sizeof(Record))
        std::memcpy(record, reply.data.data(), sizeof(Record));
    return reply.result.status;
}

// The record starts zeroed, so a field the caller does not fill goes out as 0.
template <class Record>
Record Make(const GUID& set, ULONG id)
{
    Record record{};
    record.Property.Set = set;
    record.Property.Id = id;
    return record;
}

struct ProcAmpItem {
    const char* name;
    ULONG id;
};
// Access, PropertyNames and IsSettable all walk this table, so a new row is at once listed,
// readable and settable.
const ProcAmpItem kProcAmp[] = {
    {"procamp.brightness", KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS},
    {"procamp.contrast", KSPROPERTY_VIDEOPROCAMP_CONTRAST},
    {"procamp.hue", KSPROPERTY_VIDEOPROCAMP_HUE},
    {"procamp.saturation", KSPROPERTY_VIDEOPROCAMP_SATURATION},
};

struct DecoderValueItem {
    const char* name;
    ULONG id;
};
// Access and IsSettable walk this table, but PropertyNames spells out the decoder names itself to
// keep its order, so a new row needs a line there too.
const DecoderValueItem kDecoderValues[] = {
    {"decoder.standard", KSPROPERTY_VIDEODECODER_STANDARD},
    {"decoder.output_enable", KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE},
};

void Finish(PropertyResult* result, const std::string& name, NTSTATUS status)
{
    result->name = name;
    result->status = StatusName(status);
}

// The settable names come first and serve both directions; the read-only ones follow the check on
// `set`. For a get, `value` is still placed in the record and the reply overwrites it.
bool Access(host::Adapter& adapter, const std::string& name, bool set, long value,
            PropertyResult* result)
{
    const ULONG flags = set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
    for (const ProcAmpItem& item : kProcAmp) {
        if (name != item.name)
            continue;
        auto record = Make<KSPROPERTY_VIDEOPROCAMP_S>(PROPSETID_VIDCAP_VIDEOPROCAMP, item.id);
        record.Value = static_cast<LONG>(value);
        record.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        Finish(result, name, Send(adapter, &record, flags));
        // Filled in from the reply for a get only; after a set, `values` stays as the caller
        // passed it.
        if (!set)
            result->values = {{"value", record.Value}, {"flags", record.Flags}};
        return true;
    }
    for (const DecoderValueItem& item : kDecoderValues) {
        if (name != item.name)
            continue;
        auto record = Make<KSPROPERTY_VIDEODECODER_S>(PROPSETID_VIDCAP_VIDEODECODER, item.id);
        record.Value = static_cast<ULONG>(value);
        Finish(result, name, Send(adapter, &record, flags));
        if (!set)
            result->values = {{"value", record.Value}};
        return true;
    }
    if (name == "crossbar.route") {
        auto record = Make<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR,
                                                        KSPROPERTY_CROSSBAR_ROUTE);
        record.IndexInputPin = static_cast<ULONG>(value);
        // The value names the input and the output is fixed at pin 0: setting crossbar.route to 1
        // asks for input 1 on output 0.
        record.IndexOutputPin = 0;
        Finish(result, name, Send(adapter, &record, flags));
        if (!set)
            result->values = {{"input", record.IndexInputPin}, {"output", record.IndexOutputPin}};
        return true;
    }
    // Everything below can only be read, so a set that has matched nothing so far ends here before
    // any record is sent.
    if (set)
        return false;
    if (name == "crossbar.caps") {
        auto record = Make<KSPROPERTY_CROSSBAR_CAPS_S>(PROPSETID_VIDCAP_CROSSBAR,
                                                       KSPROPERTY_CROSSBAR_CAPS);
        Finish(result, name, Send(adapter, &record, flags));
        // Stored whatever the status says: when no full-size reply came back, these are the zeros
        // from Make, so check the status before using them.
        result->values = {{"inputs", record.NumberOfInputs}, {"outputs", record.NumberOfOutputs}};
        return true;
    }
    if (name.rfind("crossbar.pininfo.", 0) == 0) {
        // crossbar.pininfo.in0, .in1, .out0
        const std::string pin = name.substr(17);
        // The prefix is 17 characters long, which leaves "in1" or "out0". The direction comes from
        // the letters and the index from what follows them: "in1" gives input pin 1, "out0" output
        // pin 0. A bare "in" is too short and counts as unknown.
        const bool input = pin.rfind("in", 0) == 0;
        if ((!input && pin.rfind("out", 0) != 0) || pin.size() < 3)
            return false;
        auto record = Make<KSPROPERTY_CROSSBAR_PININFO_S>(PROPSETID_VIDCAP_CROSSBAR,
                                                          KSPROPERTY_CROSSBAR_PININFO);
        record.Direction = input ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
        record.Index = static_cast<ULONG>(std::stoul(pin.substr(input ? 2 : 3)));
        Finish(result, name, Send(adapter, &record, flags));
        result->values = {{"pin_type", record.PinType}, {"related_pin", record.RelatedPinIndex}};
        return true;
    }
    if (name == "decoder.caps") {
        auto record = Make<KSPROPERTY_VIDEODECODER_CAPS_S>(PROPSETID_VIDCAP_VIDEODECODER,
                                                           KSPROPERTY_VIDEODECODER_CAPS);
        Finish(result, name, Send(adapter, &record, flags));
        result->values = {{"standards", record.StandardsSupported},
                          {"capabilities", record.Capabilities},
                          {"settling_time", record.SettlingTime},
                          {"hsync_per_vsync", record.HSyncPerVSync}};
        return true;
    }
    if (name == "decoder.status") {
        auto record = Make<KSPROPERTY_VIDEODECODER_STATUS_S>(PROPSETID_VIDCAP_VIDEODECODER,
                                                             KSPROPERTY_VIDEODECODER_STATUS);
        Finish(result, name, Send(adapter, &record, flags));
        result->values = {{"lines", record.NumberOfLines}, {"locked", record.SignalLocked}};
        return true;
    }
    return false;
}

}  // namespace

// The order here is the order callers see. Each name must be one that Access recognises.
std::vector<std::string> PropertyNames()
{
    std::vector<std::string> names = {"crossbar.caps", "crossbar.pininfo.in0",
                                      "crossbar.pininfo.in1", "crossbar.pininfo.out0",
                                      "crossbar.route"};
    for (const ProcAmpItem& item : kProcAmp)
        names.push_back(item.name);
    names.push_back("decoder.caps");
    names.push_back("decoder.standard");
    names.push_back("decoder.status");
    names.push_back("decoder.output_enable");
    return names;
}

bool IsSettable(const std::string& name)
{
    if (name == "crossbar.route")
        return true;
    for (const ProcAmpItem& item : kProcAmp)
        if (name == item.name)
            return true;
    for (const DecoderValueItem& item : kDecoderValues)
        if (name == item.name)
            return true;
    return false;
}

bool GetProperty(host::Adapter& adapter, const std::string& name, PropertyResult* result)
{
    return Access(adapter, name, false, 0, result);
}

bool SetProperty(host::Adapter& adapter, const std::string& name, long value,
                 PropertyResult* result)
{
    // False both for an unknown name and for a read-only one; in either case nothing is sent to
    // the adapter.
    return IsSettable(name) && Access(adapter, name, true, value, result);
}

}  // namespace vexsim::tool

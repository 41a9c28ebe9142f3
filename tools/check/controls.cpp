/*
 * Turns announced properties into Control records: a get and a set closure that send the property
 * requests, and sample values drawn from what the driver reports. ControlsOf runs three builders
 * that append to one list, and a builder adds nothing for a control whose properties are not
 * announced as it needs them. The crossbar and decoder builders already send get requests while
 * they build. The closures hold the session by reference, so a control must not be used after its
 * session is gone.
 */
#include "tools/check/controls.h"

#include <limits>

#include "platform/ksmedia.h"
#include "tools/check/published.h"

namespace vexsim::check {
namespace {

constexpr size_t kCapsSize = sizeof(KSPROPERTY_CROSSBAR_CAPS_S);
constexpr size_t kRouteSize = sizeof(KSPROPERTY_CROSSBAR_ROUTE_S);
constexpr size_t kDecoderSize = sizeof(KSPROPERTY_VIDEODECODER_S);
constexpr size_t kDecoderValueAt = offsetof(KSPROPERTY_VIDEODECODER_S, Value);

// Considers only properties that belong to no stream, because the callers go on to use
// DeviceRequest. The pointer leads into `properties`; null means not announced.
const AnnouncedProperty* Find(const std::vector<AnnouncedProperty>& properties, const GUID& set,
                              ULONG id)
{
    for (const AnnouncedProperty& property : properties)
        if (property.stream == nullptr && SameGuid(property.set, set) &&
            property.item->PropertyId == id)
            return &property;
    return nullptr;
}

// Accepts null, so a result of Find can be passed in unchecked.
bool GetsAndSets(const AnnouncedProperty* property)
{
    return property != nullptr && property->CanGet() && property->CanSet();
}

// The offset counts from the start of the whole property structure, not from the end of its
// KSPROPERTY. A request that did not succeed gives none, so callers need no status check of their
// own.
std::optional<ULONG> Field(const host::PropertyReply& reply, size_t offset)
{
    if (reply.result.status != STATUS_SUCCESS)
        return std::nullopt;
    return RecordAt<ULONG>(reply.data, offset);
}

void AddRanged(Session& session, const AnnouncedProperty& property, std::vector<Control>& controls)
{
    const std::optional<ValueRange> range = RangeOf(property);
    if (!property.CanGet() || !property.CanSet() || !range || !ValueOffset(property) ||
        range->minimum > range->maximum)
        return;
    // The closures copy the property, since the reference leads into the caller's list, which may
    // be gone when the control is used. Both ends of the range start the valid list.
    Control control{property.name,
                    [&session, property] { return GetValue(session, property).value; },
                    [&session, property](LONG value) { return SetValue(session, property, value); },
                    {range->minimum, range->maximum},
                    {}};
    // A default outside the announced range is left out. One equal to an end is added again, so
    // the list can hold a value twice.
    if (range->defaultValue && *range->defaultValue >= range->minimum &&
        *range->defaultValue <= range->maximum)
        control.valid.push_back(*range->defaultValue);
    // Taken in 64 bits, as a range over all of LONG spans 4294967295, which a LONG cannot hold.
    const LONGLONG span = LONGLONG{range->maximum} - range->minimum;
    // Adds the first value above the minimum when whole steps lead to the maximum: 0 to 255 by 5
    // adds 5. By 10 it adds nothing, since 255 is not a multiple. A step as large as the span
    // would only repeat the maximum.
    if (range->step > 0 && range->step < span && span % range->step == 0)
        control.valid.push_back(range->minimum + static_cast<LONG>(range->step));
    // For 0 to 255 the outside values are -1 and 256. An end already at the limit of LONG has no
    // neighbour beyond it, and computing one would overflow.
    if (range->minimum > std::numeric_limits<LONG>::min())
        control.invalid.push_back(range->minimum - 1);
    if (range->maximum < std::numeric_limits<LONG>::max())
        control.invalid.push_back(range->maximum + 1);
    controls.push_back(control);
}

// The route of output 0: the inputs the crossbar can route there, and the
// input past the last one.
void AddRoute(Session& session, const std::vector<AnnouncedProperty>& properties,
              std::vector<Control>& controls)
{
    const GUID& set = PROPSETID_VIDCAP_CROSSBAR;
    if (!GetsAndSets(Find(properties, set, KSPROPERTY_CROSSBAR_ROUTE)) ||
        !Find(properties, set, KSPROPERTY_CROSSBAR_CAPS) ||
        !Find(properties, set, KSPROPERTY_CROSSBAR_CAN_ROUTE))
        return;
    const std::optional<ULONG> inputs =
        Field(DeviceRequest(session, set, KSPROPERTY_CROSSBAR_CAPS, KSPROPERTY_TYPE_GET,
                            kCapsSize, {}),
              offsetof(KSPROPERTY_CROSSBAR_CAPS_S, NumberOfInputs));
    if (!inputs)
        return;
    Control control{
        "device crossbar route of output 0",
        [&session]() -> std::optional<LONG> {
            // The two numbers after the KSPROPERTY are the input and the output. The get asks
            // about output 0, and the input sent is a placeholder for the one read from the reply.
            const std::optional<ULONG> input =
                Field(DeviceRequest(session, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE,
                                    KSPROPERTY_TYPE_GET, kRouteSize, {0, 0}),
                      offsetof(KSPROPERTY_CROSSBAR_ROUTE_S, IndexInputPin));
            return input ? std::optional<LONG>(static_cast<LONG>(*input)) : std::nullopt;
        },
        [&session](LONG input) {
            return DeviceRequest(session, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE,
                                 KSPROPERTY_TYPE_SET, kRouteSize, {static_cast<ULONG>(input), 0})
                .result.status;
        },
        {},
        {static_cast<LONG>(*inputs)}};
    // Inputs count from 0, so with four of them 0 to 3 are asked about and 4 is the outside value
    // set above. An input that cannot be routed, or whose request fails, goes in neither list.
    for (ULONG input = 0; input < *inputs; input++) {
        const std::optional<ULONG> can =
            Field(DeviceRequest(session, set, KSPROPERTY_CROSSBAR_CAN_ROUTE, KSPROPERTY_TYPE_GET,
                                kRouteSize, {input, 0}),
                  offsetof(KSPROPERTY_CROSSBAR_ROUTE_S, CanRoute));
        if (can.value_or(0) != 0)
            control.valid.push_back(static_cast<LONG>(input));
    }
    controls.push_back(control);
}

// Leaves both value lists empty for the caller to fill, as the two decoder properties share the
// record layout but not the values.
Control DecoderValue(Session& session, ULONG id, const char* name)
{
    return Control{
        name,
        [&session, id]() -> std::optional<LONG> {
            const std::optional<ULONG> value =
                Field(DeviceRequest(session, PROPSETID_VIDCAP_VIDEODECODER, id,
                                    KSPROPERTY_TYPE_GET, kDecoderSize, {}),
                      kDecoderValueAt);
            return value ? std::optional<LONG>(static_cast<LONG>(*value)) : std::nullopt;
        },
        [&session, id](LONG value) {
            return DeviceRequest(session, PROPSETID_VIDCAP_VIDEODECODER, id, KSPROPERTY_TYPE_SET,
                                 kDecoderSize, {static_cast<ULONG>(value)})
                .result.status;
        },
        {},
        {}};
}

// The decoder's output enable (off and on) and its video standard (each
// standard its caps name; the first they do not).
void AddDecoder(Session& session, const std::vector<AnnouncedProperty>& properties,
                std::vector<Control>& controls)
{
    const GUID& set = PROPSETID_VIDCAP_VIDEODECODER;
    if (GetsAndSets(Find(properties, set, KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE))) {
        Control output =
            DecoderValue(session, KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, "device decoder output");
        output.valid = {0, 1};
        controls.push_back(output);
    }
    if (!GetsAndSets(Find(properties, set, KSPROPERTY_VIDEODECODER_STANDARD)) ||
        !Find(properties, set, KSPROPERTY_VIDEODECODER_CAPS))
        return;
    const std::optional<ULONG> standards =
        Field(DeviceRequest(session, set, KSPROPERTY_VIDEODECODER_CAPS, KSPROPERTY_TYPE_GET,
                            sizeof(KSPROPERTY_VIDEODECODER_CAPS_S), {}),
              offsetof(KSPROPERTY_VIDEODECODER_CAPS_S, StandardsSupported));
    if (!standards || *standards == 0)
        return;
    Control standard =
        DecoderValue(session, KSPROPERTY_VIDEODECODER_STANDARD, "device decoder standard");
    // Tries one bit at a time from the lowest. For caps of 5, bit 1 is valid, bit 2 becomes the
    // invalid value, bit 4 is valid and later clear bits are skipped because an invalid one is
    // already held. If no bit is clear, the invalid list stays empty. The test for zero ends the
    // loop should the shift run off the top.
    for (ULONG bit = 1; bit != 0 && bit <= static_cast<ULONG>(KS_AnalogVideo_PAL_N_COMBO); bit <<= 1) {
        if ((*standards & bit) != 0)
            standard.valid.push_back(static_cast<LONG>(bit));
        else if (standard.invalid.empty())
            standard.invalid.push_back(static_cast<LONG>(bit));
    }
    controls.push_back(standard);
}

}  // namespace

std::vector<Control> ControlsOf(Session& session, const std::vector<AnnouncedProperty>& properties)
{
    std::vector<Control> controls;
    // Ranged controls come from the device's and the streams' properties alike; the two builders
    // after this loop look up device properties themselves and so run once.
    for (const AnnouncedProperty& property : properties)
        AddRanged(session, property, controls);
    AddRoute(session, properties, controls);
    AddDecoder(session, properties, controls);
    return controls;
}

}  // namespace vexsim::check

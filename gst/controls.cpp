/*
 * Gives the board's controls as numbered GObject properties backed by one table. A control's
 * number is its row in kTable, its slot in ControlValues and its offset from the first property
 * id, so the three have to stay in step. A value set goes into ControlValues first and then, if
 * there is an adapter, to the driver; ApplyControls later hands on what was kept without one. The
 * table's channel labels also give the colour balance list, which hangs on the element until
 * FreeBalanceChannels.
 */
#include "gst/controls.h"

#include "client/names.h"
#include "client/properties.h"

namespace vexsim::gst {

using namespace vexsim::tool;

namespace {

struct Control {
    const char* name;
    const char* property;  // the driver's, by the client's name
    const char* nick;
    const char* blurb;
    const char* channel;  // the colour balance's label, or null
};

// The row order is also the order in which ApplyControls sets the values.
constexpr Control kTable[kControls] = {
    {"input", "crossbar.route", "Input", "The crossbar input routed to the decoder (0 or 1)",
     nullptr},
    {"brightness", "procamp.brightness", "Brightness", "The proc-amp's brightness",
     "BRIGHTNESS"},
    {"contrast", "procamp.contrast", "Contrast", "The proc-amp's contrast", "CONTRAST"},
    {"saturation", "procamp.saturation", "Saturation", "The proc-amp's saturation",
     "SATURATION"},
    {"hue", "procamp.hue", "Hue", "The proc-amp's hue", "HUE"},
    {"standard", "decoder.standard", "Standard",
     "The decoder's video standard by name (ntsc-m, pal-b, ...)", nullptr},
};
// The row of "standard" in kTable, and the one control that is a string property; the others go
// through int GValues.
constexpr unsigned kStandard = 5;
const char* const kChannelsKey = "vexsrc-balance-channels";

std::string Apply(host::Adapter& adapter, unsigned control, long long value)
{
    const PropertyInfo* property = FindProperty(kTable[control].property);
    if (property == nullptr)
        return std::string("no property ") + kTable[control].property;
    const SetOutcome outcome = SetAndReadBack(adapter, *property, value);
    return outcome.error.empty() ? std::string()
                                 : std::string(kTable[control].name) + ": " + outcome.error;
}

}  // namespace

void InstallControls(GObjectClass* object, unsigned first)
{
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                GST_PARAM_MUTABLE_PLAYING);
    for (unsigned i = 0; i < kControls; i++) {
        const Control& c = kTable[i];
        // For the int controls -1 is both the lowest value and the default, and stands for no
        // value set.
        GParamSpec* spec =
            i == kStandard
                ? g_param_spec_string(c.name, c.nick, c.blurb, "", flags)
                : g_param_spec_int(c.name, c.nick, c.blurb, -1, G_MAXINT, -1, flags);
        g_object_class_install_property(object, first + i, spec);
    }
}

const char* ControlName(unsigned control)
{
    return kTable[control].name;
}

std::string SetControl(host::Adapter* adapter, ControlValues* values, unsigned control,
                       const GValue* value)
{
    long long number = 0;
    if (control == kStandard) {
        const char* name = g_value_get_string(value);
        const std::optional<ULONG> standard = StandardByName(name ? name : "");
        if (!standard)
            return std::string("no video standard is named \"") + (name ? name : "") + "\"";
        number = *standard;
    } else {
        number = g_value_get_int(value);
        if (number < 0)
            return {};  // the board's own value
    }
    (*values)[control] = number;
    // The value is already kept at this point, so one the driver refuses is tried again by the
    // next ApplyControls.
    return adapter ? Apply(*adapter, control, number) : std::string();
}

void GetControl(host::Adapter* adapter, const ControlValues& values, unsigned control,
                GValue* value)
{
    // Starts from the kept value, which a driver read that worked then replaces; with neither, the
    // result is -1 or an empty string.
    std::optional<long long> current = values[control];
    if (adapter != nullptr)
        if (const PropertyInfo* property = FindProperty(kTable[control].property)) {
            const PropertyResult got = GetProperty(*adapter, *property);
            if (got.Ok())
                current = got.Current();
        }
    if (control == kStandard)
        g_value_set_string(value,
                           current ? StandardNames(static_cast<ULONG>(*current)).c_str() : "");
    else
        g_value_set_int(value, current ? static_cast<gint>(*current) : -1);
}

std::string ApplyControls(host::Adapter& adapter, const ControlValues& values)
{
    // Stops at the first refusal; the rows after it are then not applied.
    for (unsigned i = 0; i < kControls; i++)
        if (values[i])
            if (std::string error = Apply(adapter, i, *values[i]); !error.empty())
                return error;
    return {};
}

const GList* BalanceChannels(GObject* element, host::Adapter* adapter)
{
    // An empty list is a null pointer, so if no channel could be made the next call tries again.
    if (auto* made = static_cast<GList*>(g_object_get_data(element, kChannelsKey)))
        return made;
    if (adapter == nullptr)
        return nullptr;
    GList* channels = nullptr;
    for (const Control& c : kTable) {
        if (c.channel == nullptr)
            continue;
        const ValuesRecord record = ReadValuesRecord(*adapter, *FindProperty(c.property));
        if (!record.minimum || !record.maximum)
            continue;
        auto* channel = GST_COLOR_BALANCE_CHANNEL(g_object_new(GST_TYPE_COLOR_BALANCE_CHANNEL, nullptr));
        channel->label = g_strdup(c.channel);
        channel->min_value = static_cast<gint>(*record.minimum);
        channel->max_value = static_cast<gint>(*record.maximum);
        channels = g_list_append(channels, channel);
    }
    g_object_set_data(element, kChannelsKey, channels);
    return channels;
}

void FreeBalanceChannels(GObject* element)
{
    // Stealing takes the list off the element before it is freed, so a second call finds null and
    // frees nothing.
    auto* channels = static_cast<GList*>(g_object_steal_data(element, kChannelsKey));
    g_list_free_full(channels, g_object_unref);
}

int ControlOfChannel(GstColorBalanceChannel* channel)
{
    // Matched by label, not by pointer; rows without a label are passed over.
    for (unsigned i = 0; i < kControls; i++)
        if (kTable[i].channel && g_strcmp0(kTable[i].channel, channel->label) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace vexsim::gst

// The board's controls as element properties: the crossbar's input, the
// proc-amp's picture controls and the decoder's video standard, each set
// through the driver's property sets by name. Values set before the board
// is up are kept and handed to the driver when it comes up.
#pragma once

// The platform's declarations before GLib's, whose TRUE and FALSE give
// way to them.
#include "sim/host/adapter.h"

#include <gst/video/colorbalance.h>

#include <array>
#include <optional>
#include <string>

namespace vexsim::gst {

inline constexpr unsigned kControls = 6;
using ControlValues = std::array<std::optional<long long>, kControls>;

// Installs the properties as ids first .. first + kControls - 1.
void InstallControls(GObjectClass* object, unsigned first);
const char* ControlName(unsigned control);  // "brightness", ...

// Empty, or why the driver refused the value (kept either way).
std::string SetControl(host::Adapter* adapter, ControlValues* values, unsigned control,
                       const GValue* value);
// The driver's value when the board is up, else the one kept.
void GetControl(host::Adapter* adapter, const ControlValues& values, unsigned control,
                GValue* value);
// Every kept value to the driver.
std::string ApplyControls(host::Adapter& adapter, const ControlValues& values);

// The proc-amp's channels of an element, ranges from the driver's values
// records (once the board is up), made once per element.
const GList* BalanceChannels(GObject* element, host::Adapter* adapter);
void FreeBalanceChannels(GObject* element);
// The control a channel stands for, or -1.
int ControlOfChannel(GstColorBalanceChannel* channel);

}  // namespace vexsim::gst

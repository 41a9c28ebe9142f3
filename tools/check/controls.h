// The settable properties whose meaning the definitions fix, each as a
// value to read and write: a property whose values record gives a range,
// the crossbar's route of output 0, the decoder's output enable and video
// standard. The property, round-trip, streaming and power checks share
// them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/check/property_access.h"

namespace vexsim::check {

struct Control {
    std::string name;
    std::function<std::optional<LONG>()> get;  // none when the get failed
    std::function<NTSTATUS(LONG)> set;
    std::vector<LONG> valid;    // values within what the driver announces
    std::vector<LONG> invalid;  // values outside it
};

// The controls among `properties` (the device's and the open streams').
std::vector<Control> ControlsOf(Session& session, const std::vector<AnnouncedProperty>& properties);

}  // namespace vexsim::check

// The adapter's properties by name: crossbar, proc-amp and decoder sets,
// got and set through the host as a client's property calls arrive.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/host/adapter.h"

namespace vexsim::tool {

struct PropertyResult {
    std::string name;
    std::string status;  // by name
    std::vector<std::pair<std::string, long long>> values;
};

// Every property name `Get` and `Set` accept.
std::vector<std::string> PropertyNames();
bool IsSettable(const std::string& name);

// False when the name is unknown.
bool GetProperty(host::Adapter& adapter, const std::string& name, PropertyResult* result);
bool SetProperty(host::Adapter& adapter, const std::string& name, long value,
                 PropertyResult* result);

}  // namespace vexsim::tool

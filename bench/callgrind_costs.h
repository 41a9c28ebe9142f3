// The instructions of one object's own code in a callgrind dump: the sum
// of the self costs of every function of that object (what it calls in
// other objects not included).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vexbench {

struct DumpCost {
    std::string trigger;        // the name given to the dump
    uint64_t objectCost = 0;    // of the object asked for
    uint64_t totalCost = 0;     // of the whole process
    // Every object's own, by its file name without the directory.
    std::map<std::string, uint64_t> byObject;
};

// Reads the dump at `path`; `object` is matched against the end of each
// object's file name. Nothing when the file cannot be read.
std::optional<DumpCost> ReadDumpCost(const std::string& path, const std::string& object);

}  // namespace vexbench

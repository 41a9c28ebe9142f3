// The process's memory mappings, as /proc/self/maps lists them when read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace petest {

struct Mapping {
    uint64_t begin;
    uint64_t end;
    std::string protection;  // "r-x", "rw-", "r--", "---", ...

    bool operator==(const Mapping& other) const
    {
        return begin == other.begin && end == other.end && protection == other.protection;
    }
};

void PrintTo(const Mapping& mapping, std::ostream* os);

class ProcessMaps {
public:
    ProcessMaps();  // reads them

    // The protection of the page holding `address`; empty when nothing
    // maps it.
    std::string ProtectionAt(const void* address) const;
    // The mappings that overlap [begin, begin + length).
    std::vector<Mapping> Overlapping(const void* begin, size_t length) const;
    uint64_t MappedBytes() const;

private:
    std::vector<Mapping> mappings_;
};

}  // namespace petest

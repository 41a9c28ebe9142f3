/*
 * Parses /proc/self/maps in the constructor into a list that the queries then scan, so an object
 * is a snapshot: a mapping made or removed later shows only in an object constructed afterwards.
 * Ranges are half-open, begin included and end not, and a line that does not parse throws instead
 * of being skipped.
 */
#include "tests/pe/process_maps.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace petest {

void PrintTo(const Mapping& mapping, std::ostream* os)
{
    *os << std::hex << mapping.begin << "-" << mapping.end << std::dec << " " << mapping.protection;
}

ProcessMaps::ProcessMaps()
{
    std::ifstream in("/proc/self/maps");
    if (!in)
        throw std::runtime_error("cannot read /proc/self/maps");
    // Each line: begin-end perms offset device inode [path]
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Mapping mapping{};
        char dash = 0;
        std::string permissions;
        fields >> std::hex >> mapping.begin >> dash >> mapping.end >> permissions;
        if (!fields || dash != '-' || permissions.size() < 3)
            throw std::runtime_error("unexpected line in /proc/self/maps: " + line);
        // Drops the fourth flag, which tells private from shared, so "r-xp" is kept as "r-x".
        mapping.protection = permissions.substr(0, 3);
        mappings_.push_back(mapping);
    }
}

std::string ProcessMaps::ProtectionAt(const void* address) const
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const Mapping& mapping : mappings_) {
        if (at >= mapping.begin && at < mapping.end)
            return mapping.protection;
    }
    return {};
}

std::vector<Mapping> ProcessMaps::Overlapping(const void* begin, size_t length) const
{
    const uint64_t first = reinterpret_cast<uintptr_t>(begin);
    const uint64_t last = first + length;
    std::vector<Mapping> overlapping;
    for (const Mapping& mapping : mappings_) {
        // Both comparisons are strict, so a mapping that only touches the range is left out: for
        // [0x2000, 0x3000), one that ends at 0x2000 fails the second test.
        if (mapping.begin < last && mapping.end > first)
            overlapping.push_back(mapping);
    }
    return overlapping;
}

uint64_t ProcessMaps::MappedBytes() const
{
    uint64_t bytes = 0;
    for (const Mapping& mapping : mappings_)
        bytes += mapping.end - mapping.begin;
    return bytes;
}

}  // namespace petest

// The stream catalogue a driver returned at SRB_GET_STREAM_INFO, as the
// checks read it: the header, each stream's entry and the bytes of each of
// its data ranges. The entries point into the driver's own tables, which
// the checks read in place, as the host does.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/ks.h"
#include "platform/stream_class.h"

namespace vexsim::check {

// A range is read only when its FormatSize lies between a KSDATARANGE and
// this many bytes.
inline constexpr ULONG kLargestRange = 64 * 1024;
// Ranges read of one stream at most.
inline constexpr ULONG kMostRanges = 64;

struct StreamEntry {
    ULONG number = 0;
    HW_STREAM_INFORMATION info{};
    // Each range's FormatSize bytes; empty when the entry's pointer is null
    // or its FormatSize is out of bounds.
    std::vector<std::vector<uint8_t>> ranges;
};

struct Catalogue {
    // Why the bytes are no catalogue; empty when they are one.
    std::string problem;
    HW_STREAM_HEADER header{};
    std::vector<StreamEntry> streams;
};

// `bytes`: the SRB_GET_STREAM_INFO buffer.
Catalogue ReadCatalogue(const std::vector<uint8_t>& bytes);

// The record at the start of `bytes`, when they hold all of it.
template <typename T>
std::optional<T> RecordAt(const std::vector<uint8_t>& bytes, size_t offset = 0)
{
    if (bytes.size() < offset + sizeof(T))
        return std::nullopt;
    T record;
    std::memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
}

// The bytes of a record, as a client puts it in a buffer.
template <typename T>
std::vector<uint8_t> BytesOf(const T& record)
{
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// "stream 2".
std::string StreamName(ULONG number);

// The KSDATARANGE head of a range or format (zeros when too short).
KSDATARANGE HeadOf(const std::vector<uint8_t>& bytes);

// A stream's property and event tables, as its entry names them.
struct PropertyTable {
    const KSPROPERTY_SET* sets = nullptr;
    ULONG count = 0;
};
PropertyTable DeviceProperties(const Catalogue& catalogue);
PropertyTable StreamProperties(const StreamEntry& stream);

}  // namespace vexsim::check

// The stream catalogue a driver returned at SRB_GET_STREAM_INFO, read back
// by the host for each stream's property and event tables.
#include <cstring>

#include "sim/host/host_state.h"

namespace vexsim::host::detail {

// A catalogue counts as one only when its header announces entries of the
// host's own record size and the bytes hold them all; the host then trusts
// the tables the entries point at, as a real host does.
std::optional<HW_STREAM_INFORMATION> CatalogueEntry(const AdapterState& adapter, ULONG number)
{
    // Written once at start-up, before the client has the adapter.
    const std::vector<uint8_t>& bytes = adapter.catalogue;
    if (bytes.size() < sizeof(HW_STREAM_HEADER))
        return std::nullopt;
    HW_STREAM_HEADER header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.SizeOfHwStreamInformation != sizeof(HW_STREAM_INFORMATION) ||
        number >= header.NumberOfStreams)
        return std::nullopt;
    const size_t at = sizeof(HW_STREAM_HEADER) + size_t{number} * sizeof(HW_STREAM_INFORMATION);
    if (bytes.size() < at + sizeof(HW_STREAM_INFORMATION))
        return std::nullopt;
    HW_STREAM_INFORMATION entry;
    std::memcpy(&entry, bytes.data() + at, sizeof entry);
    return entry;
}

}  // namespace vexsim::host::detail

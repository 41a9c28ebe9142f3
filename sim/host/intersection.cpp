// The client's data intersection: the host's check of the range and the
// request that carries it to the driver.
#include "sim/host/intersection.h"

#include <cstring>

#include "sim/host/host_state.h"

namespace vexsim::host {
namespace {

// Passes a client's data range to the driver and returns the format buffer that comes back. The
// request owns copies of the range and the buffer, and the info record points at those copies. A
// range that fails the size check is answered by the host instead, and both paths end in the same
// wait.
bool RangeHoldsItsSize(const std::vector<uint8_t>& range)
{
    if (range.size() < sizeof(KSDATARANGE))
        return false;
    ULONG formatSize = 0;
    // The range is plain bytes with no promised alignment, so FormatSize is copied out rather than
    // read through a cast pointer.
    std::memcpy(&formatSize, range.data() + offsetof(KSDATARANGE, FormatSize), sizeof formatSize);
    return formatSize >= sizeof(KSDATARANGE) && formatSize <= range.size();
}

}  // namespace

IntersectionReply SendDataIntersection(Adapter& adapter, ULONG streamNumber,
                                       const std::vector<uint8_t>& range, ULONG bufferSize)
{
    const auto state = detail::FindAdapter(adapter.PhysicalDeviceObject());
    RequestParameters parameters;
    parameters.hostBuffer.assign(sizeof(STREAM_DATA_INTERSECT_INFO), 0);
    auto request =
        std::make_shared<detail::RequestState>(state, SRB_GET_DATA_INTERSECTION, parameters);
    request->blocks.emplace_back(range.size());
    request->blocks.emplace_back(bufferSize);
    // Taken only after both emplace_back calls, as adding a block may move the earlier ones.
    const detail::HostBlock& rangeCopy = request->blocks[0];
    const detail::HostBlock& buffer = request->blocks[1];
    if (!range.empty())
        std::memcpy(rangeCopy.get(), range.data(), range.size());

    auto* info = static_cast<STREAM_DATA_INTERSECT_INFO*>(request->buffer.get());
    info->StreamNumber = streamNumber;
    info->DataRange = static_cast<PKSDATARANGE>(rangeCopy.get());
    info->DataFormatBuffer = buffer.get();
    info->SizeOfDataFormatBuffer = bufferSize;

    if (RangeHoldsItsSize(range))
        detail::Dispatch(request, state->registration.HwReceivePacket);
    else
        detail::AnswerByHost(*request, STATUS_INVALID_PARAMETER, 0);
    IntersectionReply reply;
    reply.result = detail::AwaitResult(request, kDefaultWait);
    // Without completion the driver may still be writing to the buffer, so the format stays empty.
    if (reply.result.completed && bufferSize != 0) {
        const auto* bytes = static_cast<const uint8_t*>(buffer.get());
        reply.format.assign(bytes, bytes + bufferSize);
    }
    return reply;
}

}  // namespace vexsim::host

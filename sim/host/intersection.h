// The data intersection as a client's request reaches the host: the host
// hands the driver one of the client's data ranges and a buffer for the
// format it makes of it (SRB_GET_DATA_INTERSECTION with a
// STREAM_DATA_INTERSECT_INFO). The range and the buffer are host copies of
// exactly the sizes given, so a driver that reads or writes past either is
// caught. A range shorter than a KSDATARANGE, or whose FormatSize is below
// that or beyond the bytes given, is refused by the host itself with
// STATUS_INVALID_PARAMETER (RequestResult::answeredByHost): the driver may
// rely on the range holding FormatSize bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stream_class.h"
#include "sim/host/adapter.h"

namespace vexsim::host {

struct IntersectionReply {
    RequestResult result;
    std::vector<uint8_t> format;  // the format buffer as the driver left it
};

// Sends the intersection for stream `streamNumber` with a format buffer of
// `bufferSize` bytes (none for 0) and waits for the answer.
IntersectionReply SendDataIntersection(Adapter& adapter, ULONG streamNumber,
                                       const std::vector<uint8_t>& range, ULONG bufferSize);

}  // namespace vexsim::host

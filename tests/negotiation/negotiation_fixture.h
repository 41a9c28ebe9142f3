// The driver in the host with one board, and the client's view of the
// capture filter's catalogue: the stream entries the host kept and the
// ranges they offer, read as a client reads them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ksmedia.h"
#include "sim/host/intersection.h"
#include "tests/scenario/driver_fixture.h"
#include "tests/support/records.h"

namespace negotiation {

using vextest::BytesOf;
using vextest::SameGuid;
using vextest::RecordOf;

class NegotiationTest : public vextest::DriverTest {
protected:
    void SetUp() override;

    HW_STREAM_HEADER Header() const;
    HW_STREAM_INFORMATION Entry(ULONG stream) const;
    // The stream's one range, its FormatSize bytes.
    std::vector<uint8_t> RangeOf(ULONG stream) const;
    KS_DATARANGE_VIDEO CaptureRange() const { return RecordOf<KS_DATARANGE_VIDEO>(RangeOf(0)); }

    vexsim::host::IntersectionReply Intersect(ULONG stream, const std::vector<uint8_t>& range,
                                              ULONG bufferSize);
    // The format the intersection makes of the stream's own range.
    std::vector<uint8_t> FormatOf(ULONG stream);

    vexsim::host::Adapter* adapter = nullptr;
};

}  // namespace negotiation

// The driver in the host with a board and the DirectDraw model, streams
// opened with the formats the intersection gives, and a client that sends
// stream property records as an application's property calls arrive.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ksmedia.h"
#include "sim/ddraw/ddraw.h"
#include "sim/host/properties.h"
#include "tests/scenario/driver_fixture.h"
#include "tests/support/records.h"

namespace streamprops {

using vextest::BytesOf;
using vextest::SameGuid;
using vextest::RecordOf;

using vexsim::host::PropertyReply;
using vexsim::host::Stream;

template <class Record>
struct Reply {
    vexsim::host::RequestResult result;
    Record record{};
};

// A board whose decoder reports this revision.
vextest::BoardSpec BoardOfRevision(int revision);

class StreamPropertyTest : public vextest::DriverTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts an adapter on a new board and makes it the one the test uses.
    void StartAdapter(const vextest::BoardSpec& spec = vextest::BoardSpec());

    // Opens the stream with the format the intersection makes of its own
    // range; the capture stream with a picture of width x height.
    Stream& Open(ULONG number);
    Stream& OpenCapture(LONG width, LONG height);

    // A property request of `flags` with a record of `propertySize` bytes
    // (the KSPROPERTY, then zeros) and `data` as the data buffer.
    PropertyReply Send(Stream& stream, const GUID& set, ULONG id, ULONG flags,
                       const std::vector<uint8_t>& data,
                       size_t propertySize = sizeof(KSPROPERTY));

    // A get whose data buffer is a Record filled with `fill`.
    template <class Record>
    Reply<Record> Get(Stream& stream, const GUID& set, ULONG id, uint8_t fill = 0,
                      size_t propertySize = sizeof(KSPROPERTY))
    {
        const PropertyReply reply = Send(stream, set, id, KSPROPERTY_TYPE_GET,
                                         std::vector<uint8_t>(sizeof(Record), fill), propertySize);
        return {reply.result, RecordOf<Record>(reply.data)};
    }

    // A set of one 32-bit value.
    NTSTATUS SetValue(Stream& stream, const GUID& set, ULONG id, ULONG value);

    // A DirectDraw object and a video port of the client, handed to the
    // driver through a video-port stream's properties.
    struct Client {
        DWORD directDraw = 0;
        vexsim::ddraw::VideoPortRef port;
    };
    Client HandOverDirectDraw(Stream& videoPort);

    vexsim::host::Adapter* adapter = nullptr;
};

}  // namespace streamprops

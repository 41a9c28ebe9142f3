// The host checks each stream property request against the stream's own
// table before the driver sees it, and answers what the table refuses.
#include <gtest/gtest.h>

#include "tests/stream_properties/stream_property_fixture.h"

namespace streamprops {
namespace {

using vexsim::host::kStatusNotFound;

const ULONG kGet = KSPROPERTY_TYPE_GET;
const ULONG kSet = KSPROPERTY_TYPE_SET;

// Adds nothing to the fixture; it gives these tests a suite of their own.
class HostChecks : public StreamPropertyTest {};

TEST_F(HostChecks, EachStreamAnswersOnlyTheSetsOfItsTable)
{
    // Opened in ascending order, so that the index into this array is the stream number a case
    // names. They stay open throughout, and each case is independent of the others.
    Stream* streams[] = {&Open(0), &Open(1), &Open(2), &Open(3), &Open(4)};
    struct Case {
        ULONG stream;
        GUID set;
        ULONG id;
        ULONG flags;
        size_t propertySize;
        size_t dataSize;
        NTSTATUS status;
    };
    // In each size row only one of the two sizes is short, usually by a single byte, so the status
    // can be blamed on that size. Dropped frames, for example, gets a 47-byte record with a full
    // 48-byte buffer, while the data info gets a full 24-byte record with a buffer of 79 bytes
    // where 80 are needed.
    const Case cases[] = {
        // Sets the stream does not carry, and items its sets do not have.
        {1, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, kGet, 24, 24,
         kStatusNotFound},
        {1, PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, kGet, 48, 48,
         kStatusNotFound},
        {0, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_NUMCONNECTINFO, kGet, 24, 4, kStatusNotFound},
        {3, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_NUMCONNECTINFO, kGet, 24, 4, kStatusNotFound},
        {1, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_NUMCONNECTINFO, kGet, 24, 4,
         kStatusNotFound},
        {4, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, kGet, 24, 24,
         kStatusNotFound},
        {0, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, kGet, 24, 24, kStatusNotFound},
        {1, KSPROPSETID_VPConfig, 16, kGet, 24, 80, kStatusNotFound},
        // A direction the item does not support.
        {0, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, kSet, 24, 24,
         STATUS_INVALID_DEVICE_REQUEST},
        {1, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_DDRAWHANDLE, kGet, 24, 4,
         STATUS_INVALID_DEVICE_REQUEST},
        {3, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_VPDATAINFO, kSet, 24, 80,
         STATUS_INVALID_DEVICE_REQUEST},
        // Records and buffers below the item's least sizes.
        {0, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, kGet, 24, 23,
         STATUS_BUFFER_TOO_SMALL},
        {2, PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, kGet, 47, 48,
         STATUS_BUFFER_TOO_SMALL},
        {1, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_GETCONNECTINFO, kGet, 31, 32,
         STATUS_BUFFER_TOO_SMALL},
        {1, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_VPDATAINFO, kGet, 24, 79,
         STATUS_BUFFER_TOO_SMALL},
        {3, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_SURFACEPARAMS, kSet, 24, 11,
         STATUS_BUFFER_TOO_SMALL},
        {1, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_MAXPIXELRATE, kGet, 31, 16,
         STATUS_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stream " << c.stream << ", id " << c.id);
        // The data is all zeros, since only its length matters to these checks.
        const PropertyReply reply = Send(*streams[c.stream], c.set, c.id, c.flags,
                                         std::vector<uint8_t>(c.dataSize, 0), c.propertySize);
        // The status alone would not tell who refused: the driver too can answer
        // STATUS_BUFFER_TOO_SMALL, as it does for short record replies on the video-port streams.
        EXPECT_TRUE(reply.result.answeredByHost);
        EXPECT_EQ(reply.result.status, c.status);
    }
}

// Basic support is the host's answer, from the item's table entry.
TEST_F(HostChecks, BasicSupportComesFromTheTable)
{
    Stream& videoPort = Open(1);
    struct Case {
        ULONG id;
        ULONG access;
    };
    // One item for each mix of directions: both, get only and set only.
    for (const Case& c : {Case{KSPROPERTY_VPCONFIG_SCALEFACTOR, kGet | kSet},
                          Case{KSPROPERTY_VPCONFIG_VPDATAINFO, kGet},
                          Case{KSPROPERTY_VPCONFIG_SURFACEPARAMS, kSet}}) {
        // Four bytes hold just the access flags, so no item data is asked for, and even the
        // set-only item can be queried.
        const PropertyReply reply = Send(videoPort, KSPROPSETID_VPConfig, c.id,
                                         KSPROPERTY_TYPE_BASICSUPPORT, std::vector<uint8_t>(4, 0));
        EXPECT_TRUE(reply.result.answeredByHost);
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
        // The reply carries the basic-support bit beside the directions. For the scale factor that
        // is 0x1 | 0x2 | 0x200 = 0x203.
        EXPECT_EQ(RecordOf<ULONG>(reply.data), c.access | KSPROPERTY_TYPE_BASICSUPPORT);
    }
}

// A request that passes reaches the stream's control path and is answered
// by the driver.
TEST_F(HostChecks, ARequestThatPassesReachesTheDriver)
{
    Stream& videoPort = Open(1);
    // The same item is refused on streams 0 and 3 when asked through this set, so the stream and
    // the set have to match for it to pass.
    const auto reply = Get<ULONG>(videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_NUMCONNECTINFO);
    EXPECT_FALSE(reply.result.answeredByHost);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    // The driver must complete the request exactly once; a second completion would show here as 2.
    EXPECT_EQ(reply.result.completionCount, 1u);
    EXPECT_EQ(reply.record, 1u);
}

}  // namespace
}  // namespace streamprops

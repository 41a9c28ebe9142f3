/*
 * Starts the driver and reads the catalogue bytes the host kept as one header followed by an array
 * of stream entries. An entry leads to the stream's range, and sending that range back through the
 * host's intersection yields a concrete format. SetUp must have run first, since the other methods
 * go through the adapter it sets.
 */
#include "tests/negotiation/negotiation_fixture.h"

namespace negotiation {

void NegotiationTest::SetUp()
{
    DriverTest::SetUp();
    adapter = &Start();
    ASSERT_TRUE(adapter->IsInitialized());
    ASSERT_GE(adapter->StreamCatalogue().size(), sizeof(HW_STREAM_HEADER));
}

HW_STREAM_HEADER NegotiationTest::Header() const
{
    return RecordOf<HW_STREAM_HEADER>(adapter->StreamCatalogue());
}

HW_STREAM_INFORMATION NegotiationTest::Entry(ULONG stream) const
{
    const std::vector<uint8_t>& catalogue = adapter->StreamCatalogue();
    const size_t at = sizeof(HW_STREAM_HEADER) + stream * sizeof(HW_STREAM_INFORMATION);
    HW_STREAM_INFORMATION entry{};
    // A stream past the catalogue fails the test but still returns a zeroed entry, which RangeOf
    // turns into an empty range.
    EXPECT_GE(catalogue.size(), at + sizeof entry);
    if (catalogue.size() >= at + sizeof entry)
        std::memcpy(&entry, catalogue.data() + at, sizeof entry);
    return entry;
}

std::vector<uint8_t> NegotiationTest::RangeOf(ULONG stream) const
{
    const HW_STREAM_INFORMATION entry = Entry(stream);
    if (entry.NumberOfFormatArrayEntries == 0 || entry.StreamFormatsArray == nullptr)
        return {};
    const auto* range = reinterpret_cast<const uint8_t*>(entry.StreamFormatsArray[0]);
    return std::vector<uint8_t>(range, range + entry.StreamFormatsArray[0]->FormatSize);
}

vexsim::host::IntersectionReply NegotiationTest::Intersect(ULONG stream,
                                                           const std::vector<uint8_t>& range,
                                                           ULONG bufferSize)
{
    return vexsim::host::SendDataIntersection(*adapter, stream, range, bufferSize);
}

std::vector<uint8_t> NegotiationTest::FormatOf(ULONG stream)
{
    auto reply = Intersect(stream, RangeOf(stream), 4096);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    // The reply buffer is 4096 bytes long, so it is cut to the bytes the driver reported.
    reply.format.resize(reply.result.actualBytesTransferred);
    return reply.format;
}

}  // namespace negotiation

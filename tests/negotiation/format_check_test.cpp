// Whether a format belongs to a stream, as a client proposes formats to the
// open streams (SRB_PROPOSE_DATA_FORMAT): only the format's GUIDs decide.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "tests/negotiation/negotiation_fixture.h"

namespace negotiation {
namespace {

using vexsim::host::RequestParameters;
using vexsim::host::Stream;

class FormatCheck : public NegotiationTest {
protected:
    void SetUp() override
    {
        NegotiationTest::SetUp();
        for (ULONG number = 0; number < 5; ++number) {
            formats.push_back(FormatOf(number));
            const auto opened = adapter->OpenStream(number, formats.back());
            ASSERT_EQ(opened.result.status, STATUS_SUCCESS) << number;
            streams.push_back(opened.stream);
        }
    }

    // The proposal's answer on stream `number`.
    NTSTATUS Propose(ULONG number, const std::vector<uint8_t>& format)
    {
        RequestParameters parameters;
        parameters.hostBuffer = format;
        return streams[number]->SendControl(SRB_PROPOSE_DATA_FORMAT, parameters).status;
    }

    std::vector<std::vector<uint8_t>> formats;
    std::vector<Stream*> streams;
};

// Each stream takes its own kind of format and no other.
TEST_F(FormatCheck, EachStreamTakesOnlyItsOwnFormat)
{
    for (ULONG stream = 0; stream < 5; ++stream) {
        for (ULONG kind = 0; kind < 5; ++kind) {
            SCOPED_TRACE(testing::Message() << "stream " << stream << ", format of " << kind);
            EXPECT_EQ(Propose(stream, formats[kind]), stream == kind ? STATUS_SUCCESS : STATUS_NO_MATCH);
        }
    }
}

// Sizes, dimensions and rates are not looked at.
TEST_F(FormatCheck, OnlyTheGuidsDecide)
{
    auto format = RecordOf<KS_DATAFORMAT_VIDEOINFOHEADER>(formats[0]);
    format.DataFormat.FormatSize = 4000;
    format.DataFormat.SampleSize = 1;
    format.VideoInfoHeader.bmiHeader.biWidth = 4096;
    format.VideoInfoHeader.bmiHeader.biHeight = -3;
    format.VideoInfoHeader.AvgTimePerFrame = 1;
    EXPECT_EQ(Propose(0, BytesOf(format)), STATUS_SUCCESS);

    for (size_t guid : {offsetof(KSDATAFORMAT, MajorFormat), offsetof(KSDATAFORMAT, SubFormat),
                        offsetof(KSDATAFORMAT, Specifier)}) {
        std::vector<uint8_t> other = formats[0];
        other[guid + sizeof(GUID) - 1] ^= 0x80;
        EXPECT_EQ(Propose(0, other), STATUS_NO_MATCH);
    }
}

}  // namespace
}  // namespace negotiation

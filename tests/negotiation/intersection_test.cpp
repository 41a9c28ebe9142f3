// The data intersection through the host: a client's range becomes the
// stream's concrete format, its size alone, or a refusal. The host copies
// the range and the format buffer at exactly the sizes given, so reading
// or writing past either fails under the address sanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <vector>

#include "tests/negotiation/negotiation_fixture.h"

namespace negotiation {
namespace {

const ULONG kVideoFormatSize = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);  // 152
const ULONG kVbiFormatSize = sizeof(KS_DATAFORMAT_VBIINFOHEADER);      // 112

class Intersection : public NegotiationTest {
protected:
    // The capture range asking for a picture of its own.
    std::vector<uint8_t> CaptureRangeFor(LONG width, LONG height, WORD bitCount)
    {
        KS_DATARANGE_VIDEO range = CaptureRange();
        range.VideoInfoHeader.bmiHeader.biWidth = width;
        range.VideoInfoHeader.bmiHeader.biHeight = height;
        range.VideoInfoHeader.bmiHeader.biBitCount = bitCount;
        return BytesOf(range);
    }
};

TEST_F(Intersection, TheCaptureRangeGivesItsVideoInfoFormat)
{
    const KS_DATARANGE_VIDEO range = CaptureRange();
    const auto reply = Intersect(0, BytesOf(range), 400);

    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.result.actualBytesTransferred, kVideoFormatSize);
    const auto format = RecordOf<KS_DATAFORMAT_VIDEOINFOHEADER>(reply.format);
    EXPECT_EQ(format.DataFormat.FormatSize, kVideoFormatSize);
    EXPECT_EQ(format.DataFormat.Flags, 0u);
    EXPECT_EQ(format.DataFormat.SampleSize, 153600u);
    EXPECT_TRUE(SameGuid(format.DataFormat.MajorFormat, KSDATAFORMAT_TYPE_VIDEO));
    EXPECT_TRUE(SameGuid(format.DataFormat.SubFormat, KSDATAFORMAT_SUBTYPE_YUY2));
    EXPECT_TRUE(SameGuid(format.DataFormat.Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO));
    EXPECT_EQ(std::memcmp(&format.VideoInfoHeader, &range.VideoInfoHeader, sizeof range.VideoInfoHeader), 0);
    // Nothing past the format.
    EXPECT_EQ(std::vector<uint8_t>(reply.format.begin() + kVideoFormatSize, reply.format.end()),
              std::vector<uint8_t>(400 - kVideoFormatSize, 0));
}

// The client chooses the frame: lines of whole 32-bit words, as many as the
// height's magnitude.
TEST_F(Intersection, TheImageSizeFollowsTheRequestedPicture)
{
    struct Case {
        LONG width;
        LONG height;
        WORD bitCount;
        ULONG size;
    };
    const Case cases[] = {
        {320, 240, 16, 153600},    {80, 60, 16, 9600},   {320, -240, 16, 153600},
        {321, 240, 24, 231360},    {1, 1, 1, 4},         {0, 240, 16, 0},
        {2000, 2000, 16, 8000000},  // beyond ConfigCaps: not tested against it
        {65535, 32767, 16, 4294836224u},  // the largest that fits in 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitCount);
        const auto reply = Intersect(0, CaptureRangeFor(c.width, c.height, c.bitCount),
                                     kVideoFormatSize);
        ASSERT_EQ(reply.result.status, STATUS_SUCCESS);
        const auto format = RecordOf<KS_DATAFORMAT_VIDEOINFOHEADER>(reply.format);
        EXPECT_EQ(format.DataFormat.SampleSize, c.size);
        EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biSizeImage, c.size);
        EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biWidth, c.width);
        EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biHeight, c.height);
    }
}

// A picture whose size has no 32-bit sample size, or a negative width, has
// no format.
TEST_F(Intersection, PicturesWithoutA32BitSizeAreRefused)
{
    struct Case {
        LONG width;
        LONG height;
        WORD bitCount;
    };
    const Case cases[] = {
        {65535, 32768, 16},  // exactly 2^32 bytes
        {65535, -32768, 16},
        {INT32_MAX, 240, 32},
        {1, INT32_MIN, 8},
        {INT32_MAX, INT32_MIN, 0xFFFF},
        {-320, 240, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitCount);
        for (ULONG bufferSize : {ULONG{4}, kVideoFormatSize}) {
            const auto reply = Intersect(0, CaptureRangeFor(c.width, c.height, c.bitCount),
                                         bufferSize);
            EXPECT_EQ(reply.result.status, STATUS_NO_MATCH);
            EXPECT_EQ(reply.result.actualBytesTransferred, 0u);
        }
    }
}

// The copied bitmap header is as long as its biSize; only one that holds its
// own fields and ends inside the client's range is taken.
TEST_F(Intersection, ABitmapHeaderThatDoesNotFitTheRangeIsRefused)
{
    for (DWORD biSize : {0u, 24u, 39u, 41u, 296u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(biSize);
        KS_DATARANGE_VIDEO range = CaptureRange();
        range.VideoInfoHeader.bmiHeader.biSize = biSize;
        const auto reply = Intersect(0, BytesOf(range), 4096);
        EXPECT_EQ(reply.result.status, STATUS_NO_MATCH);
        EXPECT_EQ(reply.format, std::vector<uint8_t>(4096, 0));
    }
}

// The flags and every byte of ConfigCaps must equal the stream's own.
TEST_F(Intersection, ARangeThatDiffersInItsCapabilitiesIsRefused)
{
    const size_t caps = offsetof(KS_DATARANGE_VIDEO, ConfigCaps);
    const size_t offsets[] = {
        offsetof(KS_DATARANGE_VIDEO, bFixedSizeSamples),
        offsetof(KS_DATARANGE_VIDEO, bTemporalCompression),
        offsetof(KS_DATARANGE_VIDEO, StreamDescriptionFlags),
        offsetof(KS_DATARANGE_VIDEO, MemoryAllocationFlags),
        caps,
        caps + offsetof(KS_VIDEO_STREAM_CONFIG_CAPS, MaxOutputSize),
        caps + sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) - 1,
    };
    for (size_t at : offsets) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> range = RangeOf(0);
        range[at] ^= 0x01;
        EXPECT_EQ(Intersect(0, range, kVideoFormatSize).result.status, STATUS_NO_MATCH);
    }
    std::vector<uint8_t> vbi = RangeOf(2);
    vbi[offsetof(KS_DATARANGE_VIDEO_VBI, ConfigCaps) + 30] ^= 0x01;
    EXPECT_EQ(Intersect(2, vbi, kVbiFormatSize).result.status, STATUS_NO_MATCH);
}

TEST_F(Intersection, ARangeOfAnotherStreamOrSizeIsRefused)
{
    // Another stream's range.
    EXPECT_EQ(Intersect(1, RangeOf(0), 4096).result.status, STATUS_NO_MATCH);
    EXPECT_EQ(Intersect(3, RangeOf(1), 4096).result.status, STATUS_NO_MATCH);
    // Another subformat.
    KS_DATARANGE_VIDEO range = CaptureRange();
    range.DataRange.SubFormat.Data1 ^= 1;
    EXPECT_EQ(Intersect(0, BytesOf(range), 4096).result.status, STATUS_NO_MATCH);
    // The stream's range in a larger record.
    std::vector<uint8_t> longer = RangeOf(0);
    longer.resize(longer.size() + 8, 0);
    const ULONG size = static_cast<ULONG>(longer.size());
    std::memcpy(longer.data(), &size, sizeof size);
    EXPECT_EQ(Intersect(0, longer, 4096).result.status, STATUS_NO_MATCH);
}

TEST_F(Intersection, TheFormatSizeAloneFitsInFourBytes)
{
    struct Case {
        ULONG stream;
        ULONG size;
    };
    for (const Case& c : {Case{0, kVideoFormatSize}, Case{1, sizeof(KSDATAFORMAT)},
                          Case{2, kVbiFormatSize}, Case{3, sizeof(KSDATAFORMAT)},
                          Case{4, sizeof(KS_DATARANGE_ANALOGVIDEO)}}) {
        SCOPED_TRACE(c.stream);
        const auto reply = Intersect(c.stream, RangeOf(c.stream), sizeof(ULONG));
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(ULONG));
        EXPECT_EQ(RecordOf<ULONG>(reply.format), c.size);
    }
}

TEST_F(Intersection, ABufferSmallerThanTheFormatIsTooSmall)
{
    for (ULONG size : {0u, 1u, 5u, 100u, kVideoFormatSize - 1}) {
        SCOPED_TRACE(size);
        const auto reply = Intersect(0, RangeOf(0), size);
        EXPECT_EQ(reply.result.status, STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(reply.result.actualBytesTransferred, 0u);
        EXPECT_EQ(reply.format, std::vector<uint8_t>(size, 0));
    }
    EXPECT_EQ(Intersect(2, RangeOf(2), kVbiFormatSize - 1).result.status, STATUS_BUFFER_TOO_SMALL);
}

TEST_F(Intersection, TheVbiRangeGivesItsVbiInfoFormat)
{
    const auto range = RecordOf<KS_DATARANGE_VIDEO_VBI>(RangeOf(2));
    const auto reply = Intersect(2, RangeOf(2), kVbiFormatSize);

    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.result.actualBytesTransferred, kVbiFormatSize);
    const auto format = RecordOf<KS_DATAFORMAT_VBIINFOHEADER>(reply.format);
    KSDATAFORMAT head = range.DataRange;
    head.FormatSize = kVbiFormatSize;
    EXPECT_EQ(std::memcmp(&format.DataFormat, &head, sizeof head), 0);
    EXPECT_EQ(std::memcmp(&format.VBIInfoHeader, &range.VBIInfoHeader, sizeof range.VBIInfoHeader), 0);
}

// The video-port streams and the analog input answer with their own range.
TEST_F(Intersection, TheOtherStreamsGiveTheirOwnRange)
{
    for (ULONG stream : {1u, 3u, 4u}) {
        SCOPED_TRACE(stream);
        const std::vector<uint8_t> range = RangeOf(stream);
        const auto reply = Intersect(stream, range, static_cast<ULONG>(range.size()));
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.result.actualBytesTransferred, range.size());
        EXPECT_EQ(reply.format, range);
    }
}

TEST_F(Intersection, AStreamBeyondTheFilterIsNotImplemented)
{
    for (ULONG stream : {5u, 0xFFFFFFFFu}) {
        const auto reply = Intersect(stream, RangeOf(0), kVideoFormatSize);
        EXPECT_EQ(reply.result.status, STATUS_NOT_IMPLEMENTED);
        EXPECT_FALSE(reply.result.answeredByHost);
    }
}

// The host refuses a range that does not hold its own FormatSize; the
// driver never sees it.
TEST_F(Intersection, TheHostRefusesARangeShorterThanItSays)
{
    std::vector<uint8_t> range = RangeOf(0);
    range.resize(range.size() - 1);
    for (const std::vector<uint8_t>& bad : {range, std::vector<uint8_t>(sizeof(KSDATARANGE) - 1, 0)}) {
        const auto reply = Intersect(0, bad, kVideoFormatSize);
        EXPECT_TRUE(reply.result.answeredByHost);
        EXPECT_EQ(reply.result.status, STATUS_INVALID_PARAMETER);
    }
}

}  // namespace
}  // namespace negotiation

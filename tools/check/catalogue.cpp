/*
 * Turns the driver's raw stream information into a Catalogue, checking sizes before anything is
 * read at an offset. ReadCatalogue fills in the header, then the entries and their range bytes;
 * the small accessors below let callers walk the property tables without testing for null
 * themselves.
 */
#include "tools/check/catalogue.h"

namespace vexsim::check {
namespace {

// FormatSize comes from the driver and decides how much is copied, so it is checked first. Both
// bounds are allowed: 65536 bytes are copied, 65537 give an empty vector.
std::vector<uint8_t> RangeBytes(const KSDATARANGE* range)
{
    if (range == nullptr)
        return {};
    ULONG size = 0;
    std::memcpy(&size, &range->FormatSize, sizeof size);
    if (size < sizeof(KSDATARANGE) || size > kLargestRange)
        return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(range);
    return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace

// The tests build on each other: the header must fit before its fields are used, and the entry
// size must match before it is multiplied by the count. On a problem the streams stay empty,
// though the header is kept once it could be read. Bytes beyond those needed are accepted.
Catalogue ReadCatalogue(const std::vector<uint8_t>& bytes)
{
    Catalogue catalogue;
    const std::optional<HW_STREAM_HEADER> header = RecordAt<HW_STREAM_HEADER>(bytes);
    if (!header) {
        catalogue.problem = "the stream information holds " + std::to_string(bytes.size()) +
                            " bytes, less than a HW_STREAM_HEADER";
        return catalogue;
    }
    catalogue.header = *header;
    if (header->SizeOfHwStreamInformation != sizeof(HW_STREAM_INFORMATION)) {
        catalogue.problem = "SizeOfHwStreamInformation is " +
                            std::to_string(header->SizeOfHwStreamInformation) + ", the entry has " +
                            std::to_string(sizeof(HW_STREAM_INFORMATION)) + " bytes";
        return catalogue;
    }
    const size_t needed =
        sizeof(HW_STREAM_HEADER) + size_t{header->NumberOfStreams} * sizeof(HW_STREAM_INFORMATION);
    if (bytes.size() < needed) {
        catalogue.problem = std::to_string(header->NumberOfStreams) + " streams need " +
                            std::to_string(needed) + " bytes, the StreamDescriptorSize gave " +
                            std::to_string(bytes.size());
        return catalogue;
    }
    for (ULONG number = 0; number < header->NumberOfStreams; number++) {
        StreamEntry& stream = catalogue.streams.emplace_back();
        stream.number = number;
        // The size test above covers this offset for every number in the loop, so the optional
        // holds a value.
        stream.info = *RecordAt<HW_STREAM_INFORMATION>(
            bytes, sizeof(HW_STREAM_HEADER) + size_t{number} * sizeof(HW_STREAM_INFORMATION));
        if (stream.info.StreamFormatsArray == nullptr)
            continue;
        // An unreadable range still takes its place as an empty vector, so an index here is also
        // the index in the driver's array.
        for (ULONG i = 0; i < stream.info.NumberOfFormatArrayEntries && i < kMostRanges; i++)
            stream.ranges.push_back(RangeBytes(stream.info.StreamFormatsArray[i]));
    }
    return catalogue;
}

std::string StreamName(ULONG number)
{
    return "stream " + std::to_string(number);
}

KSDATARANGE HeadOf(const std::vector<uint8_t>& bytes)
{
    return RecordAt<KSDATARANGE>(bytes).value_or(KSDATARANGE{});
}

PropertyTable DeviceProperties(const Catalogue& catalogue)
{
    // A null array gives count 0 whatever the header announces, so a loop over the count does not
    // touch the pointer.
    const HW_STREAM_HEADER& header = catalogue.header;
    if (header.DevicePropertiesArray == nullptr)
        return {};
    return {header.DevicePropertiesArray, header.NumDevPropArrayEntries};
}

PropertyTable StreamProperties(const StreamEntry& stream)
{
    if (stream.info.StreamPropertiesArray == nullptr)
        return {};
    return {stream.info.StreamPropertiesArray, stream.info.NumStreamPropArrayEntries};
}

}  // namespace vexsim::check

/*
 * Copies the driver's stream catalogue out of its raw bytes and derives from the capture stream's
 * first range which sizes and rates can be asked for. ReadCatalogue feeds CoverageOf, whose result
 * CheckCapture compares with a request and quotes in its refusal. Streams are looked up by their
 * position in the list, which equals their number because reading stops at the first incomplete
 * entry and skips none.
 */
#include "client/catalogue.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "streams/stream_extension.h"

namespace vexsim::tool {
namespace {

// 100 ns units.
constexpr double kSecond = 1e7;
constexpr double kLongestFrame = 10 * kSecond;

std::string Rate(double fps)
{
    // Four significant digits: 59.9402 prints as 59.94, and 0.1 stays 0.1.
    std::ostringstream text;
    text.precision(4);
    text << fps;
    return text.str();
}

}  // namespace

template <typename Record>
std::optional<Record> RangeRecord(const std::vector<uint8_t>& range)
{
    if (range.size() < sizeof(Record))
        return std::nullopt;
    // Copied rather than cast, since a byte vector promises no record type at its address. Bytes
    // beyond the record are ignored.
    Record record;
    std::memcpy(&record, range.data(), sizeof record);
    return record;
}

// The template's body is visible here alone, so a record type used by another source file needs
// its own line in this list to link.
template std::optional<KSDATARANGE> RangeRecord(const std::vector<uint8_t>&);
template std::optional<KS_DATARANGE_VIDEO> RangeRecord(const std::vector<uint8_t>&);
template std::optional<KS_DATARANGE_VIDEO_VBI> RangeRecord(const std::vector<uint8_t>&);
template std::optional<KS_DATARANGE_ANALOGVIDEO> RangeRecord(const std::vector<uint8_t>&);

Catalogue ReadCatalogue(host::Adapter& adapter)
{
    Catalogue catalogue;
    const std::vector<uint8_t>& bytes = adapter.StreamCatalogue();
    if (bytes.size() < sizeof(HW_STREAM_HEADER))
        return catalogue;
    std::memcpy(&catalogue.header, bytes.data(), sizeof catalogue.header);
    for (ULONG number = 0; number < catalogue.header.NumberOfStreams; number++) {
        const size_t at = sizeof(HW_STREAM_HEADER) + number * sizeof(HW_STREAM_INFORMATION);
        // A header that announces more streams than the bytes hold gives a shorter list, not an
        // error.
        if (bytes.size() < at + sizeof(HW_STREAM_INFORMATION))
            break;
        CatalogueStream stream;
        stream.number = number;
        std::memcpy(&stream.info, bytes.data() + at, sizeof stream.info);
        for (ULONG i = 0; i < stream.info.NumberOfFormatArrayEntries; i++) {
            const KSDATARANGE* range = stream.info.StreamFormatsArray[i];
            const auto* bytes = reinterpret_cast<const uint8_t*>(range);
            // FormatSize covers the whole range, including what follows the common KSDATARANGE
            // part, so RangeRecord can later read the larger video records from this copy.
            stream.ranges.emplace_back(bytes, bytes + range->FormatSize);
        }
        catalogue.streams.push_back(stream);
    }
    return catalogue;
}

std::string CaptureCoverage::Text() const
{
    return std::to_string(minWidth) + "x" + std::to_string(minHeight) + " to " +
           std::to_string(maxWidth) + "x" + std::to_string(maxHeight) + ", " + Rate(minFps) +
           " to " + Rate(maxFps) + " frames a second";
}

std::optional<CaptureCoverage> CoverageOf(const Catalogue& catalogue)
{
    if (catalogue.streams.size() <= STREAM_CAPTURE ||
        catalogue.streams[STREAM_CAPTURE].ranges.empty())
        return std::nullopt;
    const auto range = RangeRecord<KS_DATARANGE_VIDEO>(catalogue.streams[STREAM_CAPTURE].ranges[0]);
    if (!range)
        return std::nullopt;
    const KS_VIDEO_STREAM_CONFIG_CAPS& caps = range->ConfigCaps;
    CaptureCoverage coverage;
    coverage.minWidth = caps.MinOutputSize.cx;
    coverage.minHeight = caps.MinOutputSize.cy;
    coverage.maxWidth = caps.InputSize.cx;
    // An input size of 240 lines allows frames of 480.
    coverage.maxHeight = 2 * caps.InputSize.cy;
    coverage.maxFps = kSecond / static_cast<double>(caps.MinFrameInterval);
    // Intervals and rates run opposite ways: the least interval, say 166833, gives the highest
    // rate, 59.94. A greatest interval above ten seconds is cut to 1e8 units, so the lowest rate
    // does not fall under 0.1.
    coverage.minFps = kSecond / std::min(kLongestFrame, static_cast<double>(caps.MaxFrameInterval));
    return coverage;
}

std::string CheckCapture(const CaptureCoverage& coverage, int width, int height, double fps)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width < coverage.minWidth || width > coverage.maxWidth || height < coverage.minHeight ||
        height > coverage.maxHeight)
        return "the capture stream does not take " + size + ": it takes " + coverage.Text();
    if (fps > coverage.maxFps || fps < coverage.minFps)
        return "the capture stream does not take " + Rate(fps) + " frames a second: it takes " +
               coverage.Text();
    return {};
}

}  // namespace vexsim::tool

// The driver's stream catalogue as a client reads it: the header, each
// stream's entry with its format ranges, and what the capture stream's
// range covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ksmedia.h"
#include "sim/host/adapter.h"

namespace vexsim::tool {

struct CatalogueStream {
    ULONG number = 0;
    HW_STREAM_INFORMATION info{};
    std::vector<std::vector<uint8_t>> ranges;  // each range's bytes, FormatSize long
};

struct Catalogue {
    HW_STREAM_HEADER header{};
    std::vector<CatalogueStream> streams;
};

Catalogue ReadCatalogue(host::Adapter& adapter);

// A record at the start of a range, when the range holds one.
template <typename Record>
std::optional<Record> RangeRecord(const std::vector<uint8_t>& range);

// The capture sizes and rates the tool takes from the capture stream's
// range: from its least output size up to its input size, two fields high
// (the decoder scales a line down to any width, and a frame taller than a
// field is woven from two), at frame intervals from the range's least (one
// field) to ten seconds.
struct CaptureCoverage {
    int minWidth = 0, maxWidth = 0;
    int minHeight = 0, maxHeight = 0;
    double minFps = 0, maxFps = 0;

    std::string Text() const;  // "80x60 to 720x480, 0.1 to 59.94 frames a second"
};
std::optional<CaptureCoverage> CoverageOf(const Catalogue& catalogue);

// Why the capture stream does not take that size or rate, or empty.
std::string CheckCapture(const CaptureCoverage& coverage, int width, int height, double fps);

// The lines a field carries at most: a taller frame is two fields.
inline constexpr int kFieldLines = 240;

}  // namespace vexsim::tool

// Y4M streams of the driver's YUY2 frames, written frame by frame as 4:2:2
// planar, and the frame rates of the video port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexsim::tool {

// A frame rate as a ratio, frames per second.
struct FrameRate {
    unsigned numerator = 30000;
    unsigned denominator = 1001;

    double PerSecond() const { return double(numerator) / denominator; }
    std::string Text() const;  // "30000/1001"
};

// The rate of frames `fields` fields long at the port's 60000/1001 fields a
// second.
FrameRate RateOfFields(unsigned fields);

// A frame in the driver's buffer: pixels, lines and the bytes of a line
// (the line length the negotiated format gives, which may hold more than
// width pixels).
struct FrameLayout {
    int width = 0;
    int height = 0;
    size_t stride = 0;
};

// Interlaced frames are the board's weave of two fields, the earlier on
// the odd lines: bottom field first.
std::string Y4mHeader(const FrameLayout& layout, FrameRate rate, bool interlaced);
// "FRAME\n", then the Y, U and V planes of one YUY2 frame of `bytes` bytes;
// a chroma line holds (width + 1) / 2 samples. Lines the buffer does not
// hold are black.
void AppendY4mFrame(const uint8_t* yuy2, size_t bytes, const FrameLayout& layout,
                    std::string* out);

}  // namespace vexsim::tool

// Brightness, contrast, saturation and hue on the decoder's output.
#include "sim/board/picture_controls.h"

#include <algorithm>
#include <cmath>

namespace vexsim::board {
namespace {

constexpr int kUnityContrast = 216;
constexpr int kUnityU = 254;
constexpr int kUnityV = 180;
// Sine and cosine are kept as integers with 14 fraction bits, so Apply needs no floating point.
constexpr int kOne = 1 << 14;

uint8_t Clamp(int value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// a / b rounded to the nearest, halves away from zero (b > 0).
int RoundedDivide(long long a, long long b)
{
    return static_cast<int>(a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b));
}

int Fixed(double value)
{
    return static_cast<int>(std::lround(value * kOne));
}

}  // namespace

PictureControls::PictureControls(const DecoderSettings& settings, bool monochrome)
    : brightness_(settings.brightness),
      contrast_(static_cast<int>(settings.contrast)),
      gainU_(static_cast<int>(settings.saturationU)),
      gainV_(static_cast<int>(settings.saturationV)),
      monochrome_(monochrome)
{
    const double radians = settings.hue * (90.0 / 128.0) * (M_PI / 180.0);
    // A hue of 64 is 45 degrees, and both factors become 11585.
    cosine_ = Fixed(std::cos(radians));
    sine_ = Fixed(std::sin(radians));
}

Yuv PictureControls::Apply(Yuv pixel) const
{
    Yuv out;
    // Contrast scales the distance from black at 16, so black stays put: y 235 at contrast 108
    // gives 219 / 2, rounded to 110, and so 126 before brightness.
    out.y = Clamp(16 + RoundedDivide((pixel.y - 16) * contrast_, kUnityContrast) + brightness_);
    if (monochrome_)
        return out;
    // U and V stay signed and unclamped until after the rotation, so a gain that overshoots a byte
    // is cut only in the final result.
    const long long u = RoundedDivide((pixel.cb - 128) * gainU_, kUnityU);
    const long long v = RoundedDivide((pixel.cr - 128) * gainV_, kUnityV);
    out.cb = Clamp(128 + RoundedDivide(u * cosine_ - v * sine_, kOne));
    out.cr = Clamp(128 + RoundedDivide(u * sine_ + v * cosine_, kOne));
    return out;
}

}  // namespace vexsim::board

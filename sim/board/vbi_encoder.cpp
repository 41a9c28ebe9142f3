// The blanking lines and the line 21 caption waveform.
#include "sim/board/vbi_encoder.h"

#include <cmath>
#include <cstring>

namespace vexsim::board {
namespace {

constexpr int kDataBits = 16;
constexpr int kWaveformBits = kCaptionFramingBits + kDataBits;
// Each edge between bits takes this part of a bit, shaped as half a cosine.
constexpr double kEdge = 0.2;

// Bit k after the run-in (0 to 18): the framing bits, then the bytes.
int BitAfterRunIn(int k, uint8_t firstByte, uint8_t secondByte)
{
    if (k < 0 || k >= kWaveformBits)
        return 0;
    if (k < kCaptionFramingBits)
        return k == kCaptionFramingBits - 1;
    const int data = k - kCaptionFramingBits;
    const uint8_t byte = data < 8 ? firstByte : secondByte;
    return (byte >> (data % 8)) & 1;
}

// The waveform's height at `bits` bit periods after the run-in starts, 0
// (blanking) to 1 (50 IRE).
double Height(double bits, uint8_t firstByte, uint8_t secondByte)
{
    if (bits < 0)
        return 0;
    if (bits < kCaptionRunInCycles)
        return (1 - std::cos(2 * M_PI * bits)) / 2;
    const double after = bits - kCaptionRunInCycles;
    const int k = static_cast<int>(std::floor(after));
    const double into = after - k;
    const int now = BitAfterRunIn(k, firstByte, secondByte);
    const int before = BitAfterRunIn(k - 1, firstByte, secondByte);
    if (into >= kEdge || now == before)
        return now;
    return before + (now - before) * (1 - std::cos(M_PI * into / kEdge)) / 2;
}

}  // namespace

void WriteBlankingLine(uint8_t* samples, size_t count)
{
    std::memset(samples, kVbiBlankingLevel, count);
}

void WriteCaptionWaveform(uint8_t firstByte, uint8_t secondByte, uint8_t* samples, size_t count)
{
    for (size_t n = 0; n < count; ++n) {
        const double bits = (static_cast<double>(n) - kCaptionRunInStart) / kCaptionBitSamples;
        const double height = Height(bits, firstByte, secondByte);
        samples[n] = static_cast<uint8_t>(
            std::lround(kVbiBlankingLevel + height * (kCaptionHighLevel - kVbiBlankingLevel)));
    }
}

void WriteCaptionPair(const CaptionPair& pair, uint8_t* samples, size_t count)
{
    WriteCaptionWaveform(WithOddParity(pair.first), WithOddParity(pair.second), samples, count);
}

}  // namespace vexsim::board

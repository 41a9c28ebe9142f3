// Slicing line 21 and following caption channel 1.
#include "sim/board/caption_decoder.h"

#include <algorithm>
#include <cmath>

#include "sim/board/vbi_encoder.h"

namespace vexsim::board {
namespace {

// Less swing than this between the line's lowest and highest samples is no
// waveform at all.
constexpr int kMinimumSwing = 20;
// A run-in cycle may be this part of a bit away from where the bit rate
// puts it.
constexpr double kCycleTolerance = 0.15;

double SampleAt(const uint8_t* samples, size_t count, double position)
{
    if (position <= 0)
        return samples[0];
    const size_t at = static_cast<size_t>(position);
    if (at + 1 >= count)
        return samples[count - 1];
    const double into = position - at;
    return samples[at] * (1 - into) + samples[at + 1] * into;
}

// Where the run-in starts, from the rising crossings of its seven cycles
// through `slice` (each a quarter cycle into its cycle); negative when the
// line has no run-in.
double FindRunIn(const uint8_t* samples, size_t count, double slice)
{
    double crossings[kCaptionRunInCycles];
    int found = 0;
    for (size_t n = 1; n < count && found < kCaptionRunInCycles; ++n) {
        if (samples[n - 1] < slice && samples[n] >= slice)
            crossings[found++] = (n - 1) + (slice - samples[n - 1]) / (samples[n] - samples[n - 1]);
    }
    if (found < kCaptionRunInCycles)
        return -1;
    double start = 0;
    for (int k = 0; k < kCaptionRunInCycles; ++k) {
        if (k > 0) {
            const double cycle = (crossings[k] - crossings[k - 1]) / kCaptionBitSamples;
            if (std::fabs(cycle - 1) > kCycleTolerance)
                return -1;
        }
        start += crossings[k] - (k + 0.25) * kCaptionBitSamples;
    }
    return start / kCaptionRunInCycles;
}

// UTF-8 for the codes of the basic caption set that are not ASCII.
const char* BasicCharacter(uint8_t code)
{
    switch (code) {
    case 0x2A: return "\u00E1";
    case 0x5C: return "\u00E9";
    case 0x5E: return "\u00ED";
    case 0x5F: return "\u00F3";
    case 0x60: return "\u00FA";
    case 0x7B: return "\u00E7";
    case 0x7C: return "\u00F7";
    case 0x7D: return "\u00D1";
    case 0x7E: return "\u00F1";
    case 0x7F: return "\u2588";
    default: return nullptr;
    }
}

// The special characters, second byte 0x30 to 0x3F after 0x11.
const char* const kSpecialCharacters[16] = {
    "\u00AE", "\u00B0", "\u00BD", "\u00BF", "\u2122", "\u00A2", "\u00A3", "\u266A",
    "\u00E0", " ",      "\u00E8", "\u00E2", "\u00EA", "\u00EE", "\u00F4", "\u00FB",
};

}  // namespace

DecodedLine DecodeCaptionLine(const uint8_t* samples, size_t count)
{
    DecodedLine line;
    if (count < 2)
        return line;
    const auto [low, high] = std::minmax_element(samples, samples + count);
    if (*high - *low < kMinimumSwing)
        return line;
    const double slice = (*low + *high) / 2.0;
    const double start = FindRunIn(samples, count, slice);
    if (start < 0)
        return line;

    const auto bit = [&](int k) {
        const double centre = start + (kCaptionRunInCycles + k + 0.5) * kCaptionBitSamples;
        return SampleAt(samples, count, centre) > slice ? 1 : 0;
    };
    if (bit(0) != 0 || bit(1) != 0 || bit(2) != 1) {
        line.error = CaptionLineError::Framing;
        return line;
    }
    uint8_t bytes[2] = {0, 0};
    for (int k = 0; k < 16; ++k)
        bytes[k / 8] |= static_cast<uint8_t>(bit(kCaptionFramingBits + k) << (k % 8));
    if (!HasOddParity(bytes[0]) || !HasOddParity(bytes[1])) {
        line.error = CaptionLineError::Parity;
        return line;
    }
    line.error = CaptionLineError::None;
    line.pair = {static_cast<uint8_t>(bytes[0] & 0x7F), static_cast<uint8_t>(bytes[1] & 0x7F)};
    return line;
}

void Cc1Decoder::Push(const CaptionPair& pair)
{
    if (pair.first >= 0x10 && pair.first <= 0x1F) {
        // The second of a doubled code changes nothing.
        if (lastWasControl_ && pair == lastControl_) {
            lastWasControl_ = false;
            return;
        }
        lastWasControl_ = true;
        lastControl_ = pair;
        channel_ = pair.first & 0x08 ? 2 : 1;
        if (channel_ == 1)
            Control(pair);
        return;
    }
    lastWasControl_ = false;
    if (channel_ != 1)
        return;
    Character(pair.first);
    Character(pair.second);
}

void Cc1Decoder::Control(const CaptionPair& pair)
{
    const uint8_t first = pair.first;
    const uint8_t second = pair.second;
    if (second >= 0x40) {
        // A preamble address code: the text goes on on a new row.
        if (!pending_.empty() && pending_.back() != '\n')
            pending_ += '\n';
        return;
    }
    if (first == 0x11 && second >= 0x30) {
        pending_ += kSpecialCharacters[second - 0x30];
        return;
    }
    if (first == 0x11 && second >= 0x20) {
        pending_ += ' ';
        return;
    }
    if (first != kControlChannel1)
        return;
    switch (second) {
    case kResumeCaptionLoading:
        mode_ = Mode::PopOn;
        break;
    case kRollUp2:
    case kRollUp3:
    case kRollUp4:
        mode_ = Mode::RollUp;
        break;
    case kResumeDirectCaptioning:
        mode_ = Mode::PaintOn;
        break;
    case kBackspace:
        // Drop the last character, with every byte of its UTF-8 form.
        while (!pending_.empty() && (static_cast<uint8_t>(pending_.back()) & 0xC0) == 0x80)
            pending_.pop_back();
        if (!pending_.empty())
            pending_.pop_back();
        break;
    case kEraseNonDisplayedMemory:
        if (mode_ == Mode::PopOn)
            pending_.clear();
        break;
    case kEndOfCaption:
        Complete();
        break;
    case kCarriageReturn:
        if (mode_ != Mode::PopOn)
            Complete();
        break;
    default:
        break;
    }
}

void Cc1Decoder::Character(uint8_t code)
{
    if (code < 0x20)
        return;
    if (const char* text = BasicCharacter(code))
        pending_ += text;
    else
        pending_ += static_cast<char>(code);
}

void Cc1Decoder::Complete()
{
    while (!pending_.empty() && pending_.back() == '\n')
        pending_.pop_back();
    if (!pending_.empty())
        captions_.push_back(pending_);
    pending_.clear();
}

}  // namespace vexsim::board

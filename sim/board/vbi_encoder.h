// The vertical blanking lines as the decoder samples them: 8-bit samples at
// 28,636,363 Hz (eight times the colour subcarrier), 1600 a line, lines 10
// to 21 of each field. The first sample of a line is taken 7.80 us after
// the leading edge of horizontal sync.
//
// Line 21 of field 1 carries the caption waveform: 7 cycles of clock
// run-in starting 10.5 us after sync, then the framing bits 0, 0, 1 and
// the 16 bits of the byte pair, first byte first and each least
// significant bit first, all at 32 times the line rate (56.875 samples a
// bit), NRZ between blanking and 50 IRE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/board/captions.h"

namespace vexsim::board {

inline constexpr unsigned kVbiSamplingFrequency = 28'636'363;
inline constexpr unsigned kVbiSamplesPerLine = 1600;
inline constexpr unsigned kVbiFirstLine = 10;
inline constexpr unsigned kVbiLastLine = 21;
inline constexpr unsigned kCaptionLine = 21;

// Sample levels: blanking (0 IRE) and the caption's high level (50 IRE).
inline constexpr uint8_t kVbiBlankingLevel = 60;
inline constexpr uint8_t kCaptionHighLevel = 130;

// One caption bit in samples: the sampling rate is 1820 times the line
// rate, the bit rate 32 times.
inline constexpr double kCaptionBitSamples = 1820.0 / 32.0;
// Where the clock run-in starts, in samples from the line's first sample:
// (10.5 us - 7.80 us) at the sampling rate.
inline constexpr double kCaptionRunInStart = 2.70e-6 * kVbiSamplingFrequency;
inline constexpr int kCaptionRunInCycles = 7;
inline constexpr int kCaptionFramingBits = 3;  // 0, 0, 1

// A line at blanking level.
void WriteBlankingLine(uint8_t* samples, size_t count);

// The caption waveform of the two bytes exactly as given (bit 7 is the
// parity bit and is sent as it stands) into `count` samples; those after
// the waveform sit at blanking.
void WriteCaptionWaveform(uint8_t firstByte, uint8_t secondByte, uint8_t* samples, size_t count);

// The waveform of a pair, each byte sent with odd parity.
void WriteCaptionPair(const CaptionPair& pair, uint8_t* samples, size_t count);

}  // namespace vexsim::board

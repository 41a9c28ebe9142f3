// Closed captions as line 21 of field 1 carries them: one pair of 7-bit
// bytes a field (each sent with odd parity in bit 7). Pairs whose first
// byte is 0x10 to 0x1F are control codes (0x10-0x17 for caption channel 1,
// 0x18-0x1F for channel 2), sent twice in a row so that a receiver that
// loses one still acts once; other pairs carry up to two characters, and
// 0x00 fills a pair with nothing to say.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vexsim::board {

struct CaptionPair {
    uint8_t first = 0;   // 7-bit, without parity
    uint8_t second = 0;

    bool operator==(const CaptionPair& other) const
    {
        return first == other.first && second == other.second;
    }
};

// The byte as sent: bit 7 set or cleared so that the eight bits hold an
// odd number of ones.
uint8_t WithOddParity(uint8_t byte);
bool HasOddParity(uint8_t byte);

// Channel 1 control codes (the second byte, after 0x14).
inline constexpr uint8_t kControlChannel1 = 0x14;
inline constexpr uint8_t kResumeCaptionLoading = 0x20;
inline constexpr uint8_t kRollUp2 = 0x25;
inline constexpr uint8_t kRollUp3 = 0x26;
inline constexpr uint8_t kRollUp4 = 0x27;
inline constexpr uint8_t kResumeDirectCaptioning = 0x29;
inline constexpr uint8_t kBackspace = 0x21;
inline constexpr uint8_t kEraseDisplayedMemory = 0x2C;
inline constexpr uint8_t kCarriageReturn = 0x2D;
inline constexpr uint8_t kEraseNonDisplayedMemory = 0x2E;
inline constexpr uint8_t kEndOfCaption = 0x2F;

// The preamble address code that starts row 1 to 15 in white at the left.
CaptionPair RowAddress(int row);

// A pop-on caption in channel 1: resume caption loading, erase the memory
// being loaded, each line of `text` ('\n' between lines) on its own row
// down to row 15, end of caption (each control code twice), then
// `pauseFields` null pairs. The text uses the characters the caption set
// shares with ASCII (0x20-0x7E except * \ ^ _ ` { | } ~).
std::vector<CaptionPair> PopOnCaption(std::string_view text, int pauseFields = 8);

// What the board's sources carry unless told otherwise.
inline constexpr std::string_view kDefaultCaptionText = "VEX CAPTURE TEST";
std::vector<CaptionPair> DefaultCaption();

}  // namespace vexsim::board

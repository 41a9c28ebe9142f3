// The signals on the board's video inputs, as a camera or test generator
// would send them: 525-line video, 720 samples across the active line and
// 480 active frame lines (240 in each field). Fields of polarity 0 (even
// field numbers) carry the even frame lines (0, 2, 4, ...), the others the
// odd ones. A frame is two fields, its odd lines first: frame k is field
// 2k - 1, then field 2k, so it is complete at its even-numbered field
// (field 0 is the end of frame 0, whose first field came before the port
// counted). Each field is a moment of its own: what moves in the picture
// moves between the two fields of a frame too.
//
// Every pixel depends only on the pattern, its position and the frame, so
// the same inputs always give the same picture.
#pragma once

#include <cstdint>

namespace vexsim::board {

inline constexpr int kSourceWidth = 720;
inline constexpr int kSourceFrameLines = 480;
inline constexpr int kSourceFieldLines = kSourceFrameLines / 2;

// One pixel in the decoder's output coding: luma 16 (black) to 235
// (white), colour differences centred on 128.
struct Yuv {
    uint8_t y = 16;
    uint8_t cb = 128;
    uint8_t cr = 128;

    bool operator==(const Yuv& other) const
    {
        return y == other.y && cb == other.cb && cr == other.cr;
    }
};

inline constexpr Yuv kBlack{16, 128, 128};

enum class VideoPattern {
    // No signal on the input.
    None,
    // Eight 75% colour bars (white, yellow, cyan, green, magenta, red,
    // blue, black) above a black strip that carries the frame number in
    // six white digits; a white box moves across the bars, 8 samples a
    // frame (4 a field).
    ColourBars,
    // A grey ramp from black at the left to white at the right, the same
    // on every line, with no colour.
    Ramp,
    // The eight bars alone, top to bottom, at 75% and at 100%.
    Bars75,
    Bars100,
    // Black and white squares, 45 samples by 40 frame lines.
    Checkers,
    // A circular zone plate: rings whose spacing falls from the centre out
    // to the edges of the picture.
    ZonePlate,
    // Flat black and flat white.
    Black,
    White,
    // Grey snow, a new one each field (of kNoisePhases, in turn).
    Noise,
    // A clip's frames (clip_source.h): every line moves; the still picture
    // is black.
    Clip,
};

inline constexpr uint32_t kNoisePhases = 8;

// The 75% bar colours, left to right.
inline constexpr Yuv kColourBars[8] = {
    {180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
    {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128},
};

// Geometry of the colour bar pattern, in source samples and frame lines.
inline constexpr int kBarsHeight = 384;       // the bars; the counter strip below
inline constexpr int kBoxTop = 160;           // the moving box
inline constexpr int kBoxSize = 64;
inline constexpr int kBoxStep = 8;            // samples it moves each frame, half each field
inline constexpr int kCounterLeft = 24;       // the frame number's first digit
inline constexpr int kCounterTop = 408;
inline constexpr int kCounterDigits = 6;
inline constexpr int kDigitScale = 6;         // each dot of the 5 x 7 font
inline constexpr int kDigitPitch = 36;        // from one digit to the next

// The frame that field `field` belongs to.
uint32_t FrameOfField(uint32_t field);

// Where the box's left edge is in field `field`.
int BoxLeft(uint32_t field);

// The pixel at sample x (0 to 719) of frame line `line` (0 to 479) as
// field `field` carries it; outside the picture, black.
Yuv SourcePixel(VideoPattern pattern, int x, int line, uint32_t field);

// The same picture without what moves (the box and the frame number): the
// part that is the same in every field. Noise is the same for one phase
// (the field number modulo kNoisePhases).
Yuv StillPixel(VideoPattern pattern, int x, int line, uint32_t noisePhase = 0);

// The pattern a name gives ("bars", "bars75", "bars100", "ramp", "checkers",
// "zoneplate", "black", "white", "noise"); false for another name.
bool PatternNamed(const char* name, VideoPattern* pattern);

// Samples [begin, end) of a line.
struct SampleSpan {
    int begin = 0;
    int end = 0;

    bool Empty() const { return begin >= end; }
};

// Whether frame line `line` has a moving part in any field.
bool LineMoves(VideoPattern pattern, int line);

// Where on frame line `line` field `field` can differ from the still
// picture: SourcePixel equals StillPixel at every sample outside it.
SampleSpan MovingSpan(VideoPattern pattern, int line, uint32_t field);

}  // namespace vexsim::board

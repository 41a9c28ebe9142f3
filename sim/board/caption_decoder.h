// Reading captions back out of captured VBI samples: the byte pair of one
// line 21 (find the clock run-in, slice at the middle of its swing, sample
// each bit at its centre, check the framing bits and the parity), and the
// text of caption channel 1 from a run of pairs.
//
//   Cc1Decoder cc1;
//   for (each field 1 buffer)
//       if (DecodedLine line = DecodeCaptionLine(samples + 9 * 1600, 1600); line.Ok())
//           cc1.Push(line.pair);
//   cc1.Captions() ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/captions.h"

namespace vexsim::board {

enum class CaptionLineError {
    None,
    NoRunIn,   // no seven-cycle clock run-in where it belongs
    Framing,   // the bits after the run-in are not 0, 0, 1
    Parity,    // a byte with an even number of ones
};

struct DecodedLine {
    CaptionLineError error = CaptionLineError::NoRunIn;
    CaptionPair pair;  // without parity; meaningful only when Ok()

    bool Ok() const { return error == CaptionLineError::None; }
};

// The pair on one line of `count` samples taken at the VBI sampling rate.
DecodedLine DecodeCaptionLine(const uint8_t* samples, size_t count);

// Caption channel 1 as a receiver shows it. Pop-on captions are complete at
// their end-of-caption code, roll-up and paint-on lines at a carriage
// return; the rows of one caption are joined by '\n'. The second copy of a
// doubled control code is dropped, channel 2 and null pairs are ignored,
// characters come out in UTF-8 (the caption set differs from ASCII at nine
// codes), a mid-row code shows as a space.
class Cc1Decoder {
public:
    void Push(const CaptionPair& pair);

    // The captions completed so far, oldest first.
    const std::vector<std::string>& Captions() const { return captions_; }
    // The text loaded or written since the last completed caption.
    const std::string& Pending() const { return pending_; }

private:
    enum class Mode { PopOn, RollUp, PaintOn };

    void Control(const CaptionPair& pair);
    void Character(uint8_t code);
    void Complete();

    Mode mode_ = Mode::PopOn;
    int channel_ = 1;
    bool lastWasControl_ = false;
    CaptionPair lastControl_;
    std::string pending_;
    std::vector<std::string> captions_;
};

}  // namespace vexsim::board

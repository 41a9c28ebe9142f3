// A caption receiver as a television set has one, made of libzvbi: its raw
// decoder slices line 21 (and 284) out of the VBI samples with the sampling
// the capture's VBI info header announces, and its caption decoder keeps
// the screens of channels CC1 to CC4 (pop-on, roll-up and paint-on).
//
//   CaptionReceiver receiver(sampling);
//   for (each VBI field) receiver.Field(lines, bytes, secondField, seconds);
//   receiver.Finish();
//   for (const ReceivedCaption& caption : receiver.Take()) ...
//
// A caption is what a channel's screen shows once it has settled: a new
// text that no later change merely extends (typing, roll-up) and that
// holds for a few fields, with the time it first appeared. An erased screen
// is no caption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/captions.h"

namespace vexsim::board {

// How each VBI line was sampled.
struct VbiSampling {
    unsigned samplingFrequency = 0;  // Hz
    unsigned startLine = 0;          // the first line of a field's buffer
    unsigned endLine = 0;            // its last
    unsigned samplesPerLine = 0;
    unsigned strideInBytes = 0;
    double lineStartMicroseconds = 0;  // of the first sample after the sync's leading edge
};

struct ReceivedCaption {
    double seconds = 0;   // when it appeared
    int channel = 1;      // 1 to 4: CC1 to CC4
    std::string text;     // its rows, top to bottom, '\n' between them, UTF-8
};

class CaptionReceiver {
public:
    explicit CaptionReceiver(const VbiSampling& sampling);
    ~CaptionReceiver();
    CaptionReceiver(const CaptionReceiver&) = delete;
    CaptionReceiver& operator=(const CaptionReceiver&) = delete;

    // One field's lines (startLine to endLine, strideInBytes apart), of the
    // frame's second field or its first, captured at `seconds`.
    void Field(const uint8_t* lines, size_t bytes, bool secondField, double seconds);
    // The end of the fields: what is pending is settled.
    void Finish();
    // The captions settled since the last call, in order.
    std::vector<ReceivedCaption> Take();

    // The two bytes (with their parity bits) that the raw decoder slices out
    // of one line 21 of field 1, or none.
    static std::optional<CaptionPair> SliceLine21(const uint8_t* samples,
                                                  const VbiSampling& sampling);

private:
    struct Decoders;
    std::unique_ptr<Decoders> decoders_;
};

}  // namespace vexsim::board

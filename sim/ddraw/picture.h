// What a capture device writes into a buffer: a picture source per video
// port renders one field into the buffer's memory. Later sources render
// what the decoder chip is programmed to send; the default is a test
// pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/ddkernel.h"

namespace vexsim::ddraw {

// One field as a capture device takes it.
struct FieldPicture {
    DWORD fieldNumber = 0;
    DWORD polarity = 0;      // 0 for even field numbers, 1 for odd ones
    LONGLONG timeStamp = 0;  // system time of the field's arrival
    DWORD kind = 0;          // DDOPENCAPTURE_VIDEO (YUY2) or DDOPENCAPTURE_VBI (8-bit samples)
    DWORD startLine = 0;     // the device's line range, both inclusive
    DWORD endLine = 0;
};

// Writes `length` bytes at `buffer` (the whole buffer). Called with no lock
// of the interface held, on whichever thread delivers the field; a source
// must be safe to call from several threads at once.
using PictureSource =
    std::function<void(const FieldPicture& field, uint8_t* buffer, size_t length)>;

// Whether a field that comes due reaches the port: a decoder whose output
// is off sends the port no video, so it sees no field at all. Asked once
// for every field that comes due, with no lock of the interface held, on
// the thread that delivers it; must be safe to call from several threads.
using FieldGate = std::function<bool()>;

// The default source. The buffer is cut into equal lines, one per line of
// the range (the last bytes of an uneven cut belong to the last line).
// Video: YUY2 with the chroma bytes at 0x80 and the luma a ramp along the
// line, offset by the line number and the polarity. VBI: each sample is
// its position in the line plus the line number, plus 0x80 on odd fields.
// Then the field number, little-endian, overwrites the first four bytes
// (fewer when the buffer is shorter), so a test can tell fields apart.
void WriteTestPattern(const FieldPicture& field, uint8_t* buffer, size_t length);

// The field number burnt into a buffer by the test pattern.
DWORD BurntInFieldNumber(const void* buffer);

}  // namespace vexsim::ddraw

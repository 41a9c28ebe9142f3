// The rules of data ranges and of the formats made from them, shared by the
// catalogue and the data-intersection checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ks.h"
#include "platform/ksmedia.h"
#include "tools/check/check.h"

namespace vexsim::check {

// The size the range's specifier gives its record (a video-info range with
// a longer bitmap header counts its extra bytes); 0 when the specifier is
// not one of the definitions'.
ULONG RangeRecordSize(const std::vector<uint8_t>& range);

// Checks a range as a client reads it: its FormatSize against its record,
// its GUIDs, and the capabilities of a video or VBI range. `where` starts
// every finding ("stream 0 range 0").
void CheckRange(const std::vector<uint8_t>& range, const std::string& where, Findings& findings);

// Checks a format the data intersection made of `range`: the same GUIDs, a
// record of its specifier, and for a video or VBI format a picture within
// the range's capabilities whose image size matches its dimensions.
void CheckFormatInRange(const std::vector<uint8_t>& format, const std::vector<uint8_t>& range,
                        const std::string& where, Findings& findings);

// A VBI info header's lines, samples and buffer size agree.
void CheckVbiHeader(const KS_VBIINFOHEADER& vbi, const std::string& where, Findings& findings);

// Bytes of an uncompressed picture: whole 32-bit words a line, times the
// lines.
ULONG ImageSize(LONG width, LONG height, WORD bitCount);

// The bitmap's biSizeImage is its picture's size; and what is wrong when not.
bool ImageSizeFits(const KS_BITMAPINFOHEADER& bitmap);
std::string ImageSizeMismatch(const KS_BITMAPINFOHEADER& bitmap);

}  // namespace vexsim::check

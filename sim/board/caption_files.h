// Caption files for line 21 of field 1, turned into the pair each frame of
// the board carries from field number 0 on (frame k is field 2k, at k
// frames of 29.97 a second); frames past the end carry null pairs.
//
// SCC ("Scenarist_SCC V1.0"): lines of a timecode (HH:MM:SS:FF, or ;FF for
// drop-frame counting) and the byte pairs from that frame on, four hex
// digits each with their parity bits; a block that would begin before the
// one before it ends follows on after it.
//
// SRT: numbered cues of a start and end time and up to four lines of text,
// each shown as a pop-on caption in channel 1 from its start to its end:
// loaded (resume caption loading, erase non-displayed memory, a row
// address and the characters of each row) so that its end-of-caption code
// falls on the start, erased (erase displayed memory) at the end. Lines are
// wrapped at words to rows of at most 32 characters, at most four rows; a
// character outside the caption set becomes its nearest (an accented letter
// its plain letter) or is dropped, with a warning; markup tags go.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/board/captions.h"

namespace vexsim::board {

struct CaptionTrack {
    std::vector<CaptionPair> pairs;  // one a frame, from frame 0

    CaptionPair PairOfFrame(uint32_t frame) const
    {
        return frame < pairs.size() ? pairs[frame] : CaptionPair{};
    }
};

struct CaptionFile {
    CaptionTrack track;
    std::string error;                  // "LINE: what is wrong", or empty
    std::vector<std::string> warnings;  // "LINE: what was changed"
};

CaptionFile ParseScc(std::string_view text);
CaptionFile ParseSrt(std::string_view text);
// By the name's extension (.scc or .srt, any case); errors and warnings
// begin with the file's name.
CaptionFile ReadCaptionFile(const std::string& path);

// The frame of the board at time `seconds`, to the nearest.
uint32_t FrameAtSeconds(double seconds);

}  // namespace vexsim::board

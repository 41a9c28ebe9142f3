// What the board's inputs carry besides their built-in pictures: a
// pattern by name or a video file, and a caption track for line 21.
//
//   "pattern:zoneplate"   a built-in pattern (video_sources.h)
//   "clip.mp4"            any other text names a video file (clip_source.h)
//
// The installer's driver key may name them too ("Source0", "Source1"
// beside "MUX0" and "MUX1"); a name given to the tool takes an input's
// value's place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "sim/board/board_wiring.h"
#include "sim/board/caption_files.h"
#include "sim/board/clip_source.h"
#include "sim/board/video_sources.h"

namespace vexsim::board {

struct InputSource {
    // VideoPattern::None: the input's own picture (bars on 0, the ramp on 1).
    VideoPattern pattern = VideoPattern::None;
    std::shared_ptr<ClipSource> clip;
    // Null: the board's own caption, round and round.
    std::shared_ptr<const CaptionTrack> captions;
};

// The source names of the driver key, empty where none.
struct SourceNames {
    std::string names[kDecoderInputs];
};
SourceNames ReadSourceNames(PDEVICE_OBJECT device);

// An input's source from its name (empty: its own picture); empty, or why
// not. A file is opened and its first frame decoded here.
std::string OpenSource(const std::string& name, bool once, InputSource* source);

}  // namespace vexsim::board

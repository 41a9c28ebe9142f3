// A video file on one of the board's inputs, as a player on the composite
// input would send it: decoded by FFmpeg's libraries on a thread of its own
// that runs ahead of the field clock into a small bounded queue, each frame
// converted once to the input raster (source_frame.h). Field f shows the
// frame that covers the time (f + 1) field periods from the clip's start
// (field -1, before the port counts, shows the first frame; fields 2k - 1
// and 2k, one frame of the board, both show the frame of that time in a
// clip of 29.97 frames a second; a slower clip repeats frames, a faster one
// skips them, one of 59.94 gives each field its own). An interlaced clip
// keeps its fields: each is scaled on its own, the one first in time onto
// the raster lines of the board's first field of a frame (the odd lines),
// and each board field takes its own lines of its frame. At the end
// the clip starts again, or, played once, the input loses its signal after
// its last frame; a read or decode failure on the way loses the signal at
// once, as a cable pulled would.
//
// Field numbers count up; one lower than the last asked for (the port was
// reset) starts the clip again. Safe to call from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/board/source_frame.h"

namespace vexsim::board {

class ClipDecoder;

class ClipSource {
public:
    // Opens `path` and decodes its first frame; null, with why, when the
    // file cannot be opened or read, has no video, or its first frame does
    // not decode.
    static std::shared_ptr<ClipSource> Open(const std::string& path, bool once,
                                            std::string* error);
    ~ClipSource();
    ClipSource(const ClipSource&) = delete;
    ClipSource& operator=(const ClipSource&) = delete;

    const std::string& Path() const { return path_; }
    bool PlaysOnce() const { return once_; }

    // The frame field `field` shows; null once the signal is lost.
    std::shared_ptr<const SourceFrame> FrameOfField(uint32_t field);

    struct Loss {
        bool lost = false;
        uint32_t field = 0;  // the first field without a picture
        std::string why;     // "the clip ended", or the failure
    };
    Loss SignalLoss() const;

private:
    ClipSource(std::string path, bool once, std::unique_ptr<ClipDecoder> decoder,
               std::shared_ptr<const SourceFrame> first);
    void Decode();
    void Restart();

    const std::string path_;
    const bool once_;
    std::unique_ptr<ClipDecoder> decoder_;  // the decode thread's alone

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<const SourceFrame>> queue_;
    bool decoderDone_ = false;   // no frame will come after the queue's
    double endTime_ = 0;         // when the last frame of a finished decoder ends
    std::string failure_;        // why the decoder stopped early
    uint64_t generation_ = 0;    // counts restarts from the beginning
    bool stopping_ = false;
    std::shared_ptr<const SourceFrame> current_;
    bool asked_ = false;
    uint32_t lastField_ = 0;
    std::shared_ptr<const SourceFrame> lastFrame_, beforeLastFrame_;
    Loss loss_;

    std::thread thread_;
};

}  // namespace vexsim::board

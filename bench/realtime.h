// The frame counts of the real-time runs: a stream's video frames in the
// runs with one adapter (--realtime_single_frames), in the goal's run of
// 256 adapters at 320 x 240 (--realtime_long_frames) and in the others
// (--realtime_frames); the VBI stream delivers a field for each, two a
// frame, so that both run for the whole run. The design's floor runs for
// --floor_fields fields after each, from 8 adapters on at least as many as
// give 10,000 latency samples.
#pragma once

#include <cstdint>

namespace vexbench {

struct RealtimeCounts {
    int64_t single = 3400;
    int64_t longRun = 3000;
    int64_t other = 600;
    int64_t floorFields = 300;
    // Video frames a stream of the long runs of one part alone (the short
    // ones take kShortPartFrames).
    int64_t partFrames = 300;
};

inline constexpr int64_t kShortPartFrames = 20;

RealtimeCounts& Counts();

}  // namespace vexbench

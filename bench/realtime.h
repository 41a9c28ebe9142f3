// The frame count of each stream in the real-time runs (--realtime_frames).
#pragma once

#include <cstdint>

namespace vexbench {

int64_t RealtimeFrames();
void SetRealtimeFrames(int64_t frames);

}  // namespace vexbench

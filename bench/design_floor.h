// The floor of the driver's design with no work in it, as bare threads:
// per adapter a field clock that wakes on a timer at 59.94 fields a second
// and hands each field to the capture thread of the VBI stream and every
// second field to that of the video stream; each capture thread hands the
// buffer to its client thread and takes the client's next read back, the
// three hand-overs of a buffer's trip. Waits are futexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexbench {

struct FloorResult {
    int64_t buffers = 0;
    int64_t cpuNs = 0;
    int64_t contextSwitches = 0;
    int64_t wallNs = 0;
    // From the clock's hand-over of a field to the client's thread running.
    std::vector<int64_t> latencies;
};

FloorResult RunDesignFloor(size_t adapters, int64_t fields);

}  // namespace vexbench

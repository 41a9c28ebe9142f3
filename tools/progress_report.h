// --progress: a block of key=value lines after every frame period, as
// ffmpeg's -progress writes them (frame, fps, drop_frames, out_time_us,
// out_time), each block ending progress=continue and the last
// progress=end. Written as it goes, to standard output ("-") or a file.
#pragma once

#include <chrono>
#include <fstream>
#include <string>

namespace vexsim::tool {

class ProgressReport {
public:
    // Empty, or why the file cannot be written.
    std::string Open(const std::string& path);
    bool IsOpen() const { return open_; }
    bool IsStandardOutput() const { return path_ == "-"; }
    // Empty, or why the block could not be written.
    std::string Write(size_t frames, long long drops, long long outTime100ns, bool end);

private:
    bool open_ = false;
    std::string path_;
    std::ofstream file_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace vexsim::tool

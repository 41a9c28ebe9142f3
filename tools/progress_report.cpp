/*
 * Keeps a running report of key=value blocks. Open picks the destination and restarts the clock
 * that the fps figure is measured from, so it has to come before the first Write. Each Write
 * builds its block in memory, sends it out in one piece and flushes, so a reader following along
 * gets the block at once.
 */
#include "tools/progress_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "tools/standard_output.h"

namespace vexsim::tool {

std::string ProgressReport::Open(const std::string& path)
{
    path_ = path;
    if (path != "-") {
        file_.open(path, std::ios::trunc);
        if (!file_)
            return "cannot write " + path + ": " + std::strerror(errno);
    }
    start_ = std::chrono::steady_clock::now();
    open_ = true;
    return {};
}

std::string ProgressReport::Write(size_t frames, long long drops, long long outTime100ns,
                                  bool end)
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // From 100 ns units to microseconds: 15000000 becomes 1500000, printed below as
    // 00:00:01.500000. Hours are not wrapped at 24.
    const long long micros = outTime100ns / 10;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld.%06lld", micros / 3600000000LL,
                  micros / 60000000LL % 60, micros / 1000000LL % 60, micros % 1000000LL);
    char fps[32];
    // The average since Open, not the current rate; 0.00 when no time has passed, which avoids
    // dividing by zero.
    std::snprintf(fps, sizeof fps, "%.2f", seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
    std::ostringstream block;
    block << "frame=" << frames << "\nfps=" << fps << "\ndrop_frames=" << drops
          << "\nout_time_us=" << micros << "\nout_time=" << clock
          << "\nprogress=" << (end ? "end" : "continue") << "\n";
    if (IsStandardOutput()) {
        std::cout << block.str() << std::flush;
        return StandardOutputError();
    }
    file_ << block.str() << std::flush;
    return file_ ? std::string() : "cannot write " + path_ + ": " + std::strerror(errno);
}

}  // namespace vexsim::tool

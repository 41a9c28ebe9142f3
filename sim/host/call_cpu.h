// CPU time the calling threads spend inside the driver's routines: each
// call the host makes into the driver (request, cancel and event routines)
// is timed with the calling thread's CPU clock, the outermost call only
// when the driver's call leads back into another. Off until switched on,
// so that calls cost nothing extra unless someone is measuring.
#pragma once

#include <cstdint>

namespace vexsim::host {

// Starts or stops timing calls into the driver.
void MeasureDriverCallCpu(bool on);

// CPU time in ns spent inside the driver's routines by the threads that
// called them, summed over the calls timed so far, and how many calls.
struct DriverCallCpu {
    int64_t cpuNs = 0;
    uint64_t calls = 0;
};
DriverCallCpu DriverCallCpuSoFar();

namespace detail {

// Times the call into the driver it is made around, on this thread.
class DriverCallTimer {
public:
    DriverCallTimer();
    ~DriverCallTimer();
    DriverCallTimer(const DriverCallTimer&) = delete;
    DriverCallTimer& operator=(const DriverCallTimer&) = delete;

private:
    bool timing_ = false;
    int64_t startNs_ = 0;
};

}  // namespace detail
}  // namespace vexsim::host

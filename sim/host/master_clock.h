// A master clock of the host. A stream learns its handle from
// SRB_INDICATE_MASTER_CLOCK and reads it with
// StreamClassQueryMasterClockSync, which gives the clock's time together
// with the kernel's system time of the same instant. The clock runs with
// the kernel's clock, virtual time included, from the time it was last set.
#pragma once

#include <memory>

#include "platform/kernel.h"

namespace vexsim::host {

namespace detail {
struct ClockState;
}

class MasterClock {
public:
    MasterClock();  // at time 0
    MasterClock(const MasterClock&) = delete;
    MasterClock& operator=(const MasterClock&) = delete;
    ~MasterClock();

    HANDLE Handle() const;
    // 100 ns units.
    void SetTime(LONGLONG time);
    LONGLONG Time() const;

private:
    std::shared_ptr<detail::ClockState> state_;
};

}  // namespace vexsim::host

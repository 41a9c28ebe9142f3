// Real-time pacing of the video port's fields: field k is due at the start
// plus k field periods (1001/60000 s each) on a steady clock, whatever the
// work between two fields took, so the rate holds over any length. A field
// that comes late is sent at once and the next ones keep their own times.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vexsim::tool {

class FieldPacer {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using SleepUntil = std::function<void(Clock::time_point)>;

    // The steady clock and a real sleep by default.
    FieldPacer();
    FieldPacer(Now now, SleepUntil sleepUntil);

    // Waits until the next field is due; the first call starts the clock.
    void WaitForNextField();
    uint64_t FieldsPaced() const { return fields_; }

private:
    Now now_;
    SleepUntil sleepUntil_;
    Clock::time_point start_{};
    uint64_t fields_ = 0;
};

}  // namespace vexsim::tool

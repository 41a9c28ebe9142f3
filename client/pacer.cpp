/*
 * Counts the fields and sleeps until each one's due time, through a clock and a sleep function
 * that the caller can replace.
 */
#include "client/pacer.h"

#include <ratio>
#include <thread>
#include <utility>

namespace vexsim::tool {

using FieldPeriods = std::chrono::duration<int64_t, std::ratio<1001, 60000>>;

FieldPacer::FieldPacer()
    : FieldPacer([] { return Clock::now(); },
                 [](Clock::time_point due) { std::this_thread::sleep_until(due); })
{
}

FieldPacer::FieldPacer(Now now, SleepUntil sleepUntil)
    : now_(std::move(now)), sleepUntil_(std::move(sleepUntil))
{
}

void FieldPacer::WaitForNextField()
{
    if (fields_ == 0)
        start_ = now_();
    // Counted first, so the first call already waits one period, about 16.683 ms.
    fields_++;
    // The whole product is rounded to clock ticks, not a single period, so rounding errors don't
    // add up.
    const Clock::time_point due =
        start_ + std::chrono::duration_cast<Clock::duration>(FieldPeriods(fields_));
    if (now_() < due)
        sleepUntil_(due);
}

}  // namespace vexsim::tool

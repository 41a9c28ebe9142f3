// The host's master clocks and StreamClassQueryMasterClockSync.
#include "sim/host/master_clock.h"

#include <mutex>

#include "platform/stream_class.h"
#include "sim/host/host_state.h"
#include "sim/host/rules.h"
#include "sim/kernel/clock.h"
#include "sim/kernel/verifier.h"

namespace vexsim::host {
namespace detail {

// Keeps clocks that run at the pace of the kernel's system time and answers a stream's query for
// one by its handle. Each clock stores a base and the system time at which it was set, under one
// lock. A MasterClock registers its state for as long as it lives, and the query finds it there.
struct ClockState {
    mutable std::mutex lock;
    LONGLONG base = 0;   // the clock's time at setAt
    LONGLONG setAt = 0;  // system time

    // With base 500 and setAt 1000, system time 1200 gives 500 + 200 = 700. The caller holds the
    // lock.
    LONGLONG At(LONGLONG systemTime) const { return base + (systemTime - setAt); }
};

}  // namespace detail

MasterClock::MasterClock() : state_(std::make_shared<detail::ClockState>())
{
    state_->setAt = kernel::SystemTime();
    detail::RegisterClock(state_);
}

MasterClock::~MasterClock()
{
    // A query that has already found the clock holds its own shared_ptr, so the state outlives
    // this call if needed.
    detail::UnregisterClock(state_.get());
}

HANDLE MasterClock::Handle() const
{
    return state_.get();
}

void MasterClock::SetTime(LONGLONG time)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->base = time;
    state_->setAt = kernel::SystemTime();
}

LONGLONG MasterClock::Time() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->At(kernel::SystemTime());
}

}  // namespace vexsim::host

using namespace vexsim::host;

extern "C" NTSYSAPI VOID STREAMAPI StreamClassQueryMasterClockSync(HANDLE MasterClockHandle,
                                                                   PHW_TIME_CONTEXT TimeContext)
{
    const void* caller = __builtin_return_address(0);
    const std::shared_ptr<detail::ClockState> clock = detail::FindClock(MasterClockHandle);
    if (clock == nullptr) {
        vexsim::kernel::ReportViolation(rules::UnknownMasterClock, caller);
        return;
    }
    if (TimeContext->Function != TIME_GET_STREAM_TIME) {
        vexsim::kernel::ReportViolation(rules::UnsupportedClockFunction, caller,
                                        "function " + std::to_string(TimeContext->Function));
        return;
    }
    std::lock_guard<std::mutex> guard(clock->lock);
    // Read once, under the lock, so that both results describe one instant and a concurrent
    // SetTime cannot fall between them.
    const LONGLONG now = vexsim::kernel::SystemTime();
    TimeContext->Time = clock->At(now);
    TimeContext->SystemTime = now;
}

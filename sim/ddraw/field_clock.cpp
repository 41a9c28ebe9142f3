// The clock threads of timed and fast video ports. A timed clock sleeps to
// each field's arrival time on the system's clock in real time, and in
// virtual time waits for it with KeWaitForSingleObject on its stop event,
// an absolute time-out on the kernel's clock; a fast one waits only for a
// capture device of its port to hold a buffer.
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/kernel.h"
#include "sim/ddraw/state.h"
#include "sim/kernel/clock.h"

namespace vexsim::ddraw::detail {

struct ClockThread {
    KEVENT stop;            // set to end a timed clock
    bool stopping = false;  // under the port's lock; ends a fast clock
    std::thread thread;
};

namespace {

// How long a fast clock rests when its port's gate is shut.
constexpr std::chrono::milliseconds kShutGateRetry{1};

// Field k arrives k x 1001/60000 s after the clock starts: 500500/3 units
// of 100 ns a field, rounded up.
LONGLONG ArrivalAfterStart(uint64_t k)
{
    return static_cast<LONGLONG>((k * 500500u + 2) / 3);
}

void SleepUntil(std::chrono::steady_clock::time_point when)
{
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec at{};
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    // The steady clock is the monotonic one; an interruption sleeps on.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

void RunTimed(std::shared_ptr<VideoPort> port, ClockThread* self, LONGLONG start)
{
    for (uint64_t k = 1;; ++k) {
        const LONGLONG arrival = start + ArrivalAfterStart(k);
        {
            Lock lock(port->lock);
            port->clockWaitingFor = arrival;
            port->NotifyWaiters();
        }
        // In real time the thread sleeps to the arrival on the system's
        // clock, as a timer-driven port would; the wait after it then only
        // looks at the stop event (or, in virtual time, waits for the
        // arrival). A stop is seen within a field.
        if (!kernel::IsVirtualTime())
            SleepUntil(kernel::SteadyTimeAt(arrival));
        LARGE_INTEGER deadline;
        deadline.QuadPart = arrival;
        if (KeWaitForSingleObject(&self->stop, Executive, KernelMode, FALSE, &deadline) !=
            STATUS_TIMEOUT)
            return;
        DeliverField(port, &arrival);
    }
}

// The port's lock held.
bool WantsField(const VideoPort& port)
{
    for (const std::shared_ptr<CaptureDeviceState>& device : port.captures) {
        Lock lock(device->lock);
        if (device->open && !device->held.empty())
            return true;
    }
    return false;
}

void RunFast(std::shared_ptr<VideoPort> port, ClockThread* self)
{
    for (;;) {
        {
            Lock lock(port->lock);
            ++port->waiters;
            port->changed.wait(lock, [&] { return self->stopping || WantsField(*port); });
            --port->waiters;
            if (self->stopping)
                return;
        }
        if (!DeliverField(port, nullptr)) {
            Lock lock(port->lock);
            ++port->waiters;
            port->changed.wait_for(lock, kShutGateRetry, [&] { return self->stopping; });
            --port->waiters;
        }
    }
}

}  // namespace

void StartFieldClock(const std::shared_ptr<VideoPort>& port, FieldClock clock)
{
    {
        Lock lock(port->lock);
        port->clock = clock;
        port->clockWaitingFor = 0;
        port->NotifyWaiters();
    }
    if (clock == FieldClock::Stepped)
        return;
    auto self = std::make_shared<ClockThread>();
    KeInitializeEvent(&self->stop, NotificationEvent, FALSE);
    if (clock == FieldClock::Timed)
        self->thread = std::thread(RunTimed, port, self.get(), kernel::SystemTime());
    else
        self->thread = std::thread(RunFast, port, self.get());
    port->clockThread = std::move(self);
}

void StopFieldClock(VideoPort& port)
{
    const std::shared_ptr<ClockThread> self = std::move(port.clockThread);
    if (!self)
        return;
    {
        Lock lock(port.lock);
        self->stopping = true;
        port.clock = FieldClock::Stepped;
        port.NotifyWaiters();
    }
    KeSetEvent(&self->stop, IO_NO_INCREMENT, FALSE);
    self->thread.join();
}

}  // namespace vexsim::ddraw::detail

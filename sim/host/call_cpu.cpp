/*
 * Adds up driver-call CPU time for the whole process: a DriverCallTimer that is outermost on its
 * thread reads the thread's CPU clock when made and adds the difference when destroyed.
 */
#include "sim/host/call_cpu.h"

#include <atomic>
#include <ctime>

namespace vexsim::host {
namespace {

std::atomic<bool> measuring{false};
std::atomic<int64_t> totalNs{0};
std::atomic<uint64_t> totalCalls{0};
// Calls into the driver this thread is inside.
[[gnu::tls_model("initial-exec")]] thread_local int callDepth = 0;

int64_t ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void MeasureDriverCallCpu(bool on)
{
    measuring.store(on, std::memory_order_relaxed);
}

DriverCallCpu DriverCallCpuSoFar()
{
    return {totalNs.load(std::memory_order_relaxed), totalCalls.load(std::memory_order_relaxed)};
}

namespace detail {

DriverCallTimer::DriverCallTimer()
{
    // Depth is counted even while measuring is off, so switching on inside a nested call times
    // nothing until the next outermost one. timing_ keeps the decision for the destructor.
    if (callDepth++ == 0 && measuring.load(std::memory_order_relaxed)) {
        timing_ = true;
        startNs_ = ThreadCpuNs();
    }
}

DriverCallTimer::~DriverCallTimer()
{
    --callDepth;
    if (!timing_)
        return;
    totalNs.fetch_add(ThreadCpuNs() - startNs_, std::memory_order_relaxed);
    totalCalls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace vexsim::host

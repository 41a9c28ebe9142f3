/*
 * Runs the thread hand-overs of a capture path with no driver or picture work in them, as a floor
 * for its cost. A clock thread per adapter marks fields as filled on a video and a VBI stream;
 * each stream's capture thread passes that to its client thread, which notes the latency and
 * signals back. The times travel in relaxed atomics, published by the signal set after them.
 * Stopping follows the same path once the clocks are done.
 */
#include "bench/design_floor.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

#include "bench/rig.h"

namespace vexbench {
namespace {

// Reasons a thread wakes, as bits; a sleeping waiter marks the word so
// that only a set that finds it asleep calls into the kernel.
constexpr uint32_t kFilled = 1;
// Carries no work, but waking the capture thread for it is part of the cost measured.
constexpr uint32_t kRead = 2;
constexpr uint32_t kStop = 4;
constexpr uint32_t kSleeping = 1u << 31;

// For one waiting thread: a wait takes the whole word. Reasons are bits, not counts, so two
// kFilled before a wait come out as one.
class Signal {
public:
    void Set(uint32_t reasons)
    {
        if (word_.fetch_or(reasons, std::memory_order_release) & kSleeping)
            syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    // The reasons set since the last wait, once there is one.
    uint32_t Wait()
    {
        for (;;) {
            const uint32_t reasons = word_.exchange(0, std::memory_order_acquire) & ~kSleeping;
            if (reasons != 0)
                return reasons;
            uint32_t expected = 0;
            // Fails if a reason came in since the exchange, and the loop then takes it. The futex
            // call sleeps only while the word still equals kSleeping, so a Set between the two
            // steps is not slept through.
            if (word_.compare_exchange_strong(expected, kSleeping, std::memory_order_acquire))
                syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, kSleeping, nullptr, nullptr, 0);
        }
    }

private:
    std::atomic<uint32_t> word_{0};
};

struct FloorStream {
    Signal capture;  // the capture thread's three objects in one
    Signal client;
    std::atomic<int64_t> filledAt{0};     // set by the clock
    std::atomic<int64_t> completedAt{0};  // passed on by the capture thread
    std::atomic<int64_t> buffers{0};
    std::vector<int64_t> latencies;       // the client's own
};

void CaptureThread(FloorStream* stream)
{
    for (;;) {
        const uint32_t reasons = stream->capture.Wait();
        if (reasons & kStop) {
            stream->client.Set(kStop);
            return;
        }
        if (reasons & kFilled) {
            stream->completedAt.store(stream->filledAt.load(std::memory_order_relaxed),
                                      std::memory_order_relaxed);
            stream->client.Set(kFilled);
        }
        // kRead: the next read handed over; nothing more to do with it.
    }
}

void ClientThread(FloorStream* stream)
{
    for (;;) {
        const uint32_t reasons = stream->client.Wait();
        if (reasons & kFilled) {
            stream->latencies.push_back(NowNs() -
                                        stream->completedAt.load(std::memory_order_relaxed));
            stream->buffers.fetch_add(1, std::memory_order_relaxed);
            stream->capture.Set(kRead);
        }
        if (reasons & kStop)
            return;
    }
}

// Field k arrives k x 1001/60000 s after the start.
void ClockThread(FloorStream* video, FloorStream* vbi, int64_t fields, timespec start)
{
    for (int64_t k = 1; k <= fields; ++k) {
        // Worked out from k, so rounding and late wakes do not add up. Field 1 is due at 16683333
        // ns, field 60 at 1001000000 ns, which is 1 s and 1000000 ns.
        const int64_t offset = k * 1001 * 1000000 / 60;
        timespec at = start;
        at.tv_sec += static_cast<time_t>(offset / 1000000000);
        at.tv_nsec += static_cast<long>(offset % 1000000000);
        if (at.tv_nsec >= 1000000000) {
            at.tv_nsec -= 1000000000;
            ++at.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        const int64_t now = NowNs();
        // Video is signalled on even fields, VBI on every field: 60 fields make 30 video and 60
        // VBI signals.
        for (FloorStream* stream : {k % 2 == 0 ? video : nullptr, vbi}) {
            if (stream == nullptr)
                continue;
            stream->filledAt.store(now, std::memory_order_relaxed);
            stream->capture.Set(kFilled);
        }
    }
}

}  // namespace

FloorResult RunDesignFloor(size_t adapters, int64_t fields)
{
    std::vector<std::unique_ptr<FloorStream>> streams;
    for (size_t i = 0; i < 2 * adapters; ++i)
        streams.push_back(std::make_unique<FloorStream>());
    // There is at most one latency a field, so the vectors do not grow while being measured.
    for (auto& stream : streams)
        stream->latencies.reserve(static_cast<size_t>(fields));
    std::vector<std::thread> threads;
    for (auto& stream : streams) {
        threads.emplace_back(CaptureThread, stream.get());
        threads.emplace_back(ClientThread, stream.get());
    }

    const Usage before = ProcessUsage();
    const int64_t startNs = NowNs();
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::vector<std::thread> clocks;
    for (size_t a = 0; a < adapters; ++a)
        clocks.emplace_back(ClockThread, streams[2 * a].get(), streams[2 * a + 1].get(), fields,
                            start);
    // The clocks end first; a stop sent earlier would end capture threads with fields still to
    // come.
    for (std::thread& clock : clocks)
        clock.join();
    for (auto& stream : streams)
        stream->capture.Set(kStop);
    for (std::thread& thread : threads)
        thread.join();
    const Usage after = ProcessUsage();

    FloorResult result;
    result.wallNs = NowNs() - startNs;
    result.cpuNs = after.cpuNs - before.cpuNs;
    result.contextSwitches = after.contextSwitches - before.contextSwitches;
    // The threads have been joined, so the plain vectors can be read without a lock.
    for (auto& stream : streams) {
        result.buffers += stream->buffers.load();
        result.latencies.insert(result.latencies.end(), stream->latencies.begin(),
                                stream->latencies.end());
    }
    return result;
}

}  // namespace vexbench

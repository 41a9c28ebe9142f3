// The capture path against the bare cost of its pixels, and the cost of one
// buffer's trip through the host, the driver and DirectDraw, as a whole and
// the driver's own share of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "bench/rig.h"
#include "platform/ksmedia.h"
#include "sim/host/call_cpu.h"
#include "sim/kernel/threads.h"

namespace vexbench {
namespace {

using namespace vexsim;

constexpr double kUs = 1000.0;

void LatencyCounters(benchmark::State& state, std::vector<int64_t> latencies)
{
    state.counters["latency_samples"] = static_cast<double>(latencies.size());
    state.counters["latency_p50_us"] = Quantile(latencies, 0.5) / kUs;
    state.counters["latency_p99_us"] = Quantile(latencies, 0.99) / kUs;
    state.counters["latency_max_us"] = Quantile(latencies, 1.0) / kUs;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Pairs of the interleaved throughput run, and frames a run of each.
constexpr int kPairs = 7;
constexpr int64_t kFramesARun = 1500;

// The capture path against its baseline, interleaved so that the load of
// the machine weighs on both alike: the path (the video port as fast as it
// goes, every read filled by the board's renderer and completed through the
// host, the driver module, its capture thread and DirectDraw, then sent
// again), then the bare fill (the same renderer writing the same pictures
// into the same buffers, nothing in between), then the machine's memcpy of
// a frame into them; again and again.
void BM_Throughput(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto inFlight = static_cast<size_t>(state.range(2));
    for (auto _ : state) {
        Rig rig;
        Board& board = rig.At(0);
        board.OpenVideo(width, height);
        ReadQueue reads(board.Capture(), board.FrameBytes());
        reads.Send(inFlight);
        WaitUntilHeld(DDOPENCAPTURE_VIDEO, inFlight);
        const ddraw::CaptureDeviceView device = board.Device(DDOPENCAPTURE_VIDEO);
        ddraw::ClearBufferReturns();

        // The client's buffers are those of the reads in flight; with the
        // port stopped nothing else writes them.
        std::deque<std::vector<uint8_t>>& buffers = reads.Buffers();
        ddraw::FieldPicture field;
        field.kind = DDOPENCAPTURE_VIDEO;
        field.startLine = device.startLine;
        field.endLine = device.endLine;
        const std::vector<uint8_t> frame(board.FrameBytes(), 0x80);

        std::vector<double> pathFps, fillFps, copyFps, ratios, fillOverCopy;
        DWORD fieldNumber = 0;
        for (int pair = 0; pair < kPairs; ++pair) {
            ddraw::SetFieldClock(board.Port(), ddraw::FieldClock::Fast);
            int64_t start = NowNs();
            for (int64_t i = 0; i < kFramesARun; ++i) {
                const host::Request read = reads.WaitOldest();
                if (read.StreamHeader()->DataUsed != board.FrameBytes())
                    Fail("a frame came back short");
                reads.Recycle();
            }
            const int64_t pathNs = NowNs() - start;
            ddraw::SetFieldClock(board.Port(), ddraw::FieldClock::Stepped);

            start = NowNs();
            for (int64_t i = 0; i < kFramesARun; ++i) {
                std::vector<uint8_t>& buffer = buffers[i % buffers.size()];
                field.fieldNumber = fieldNumber;
                field.polarity = fieldNumber % 2;
                fieldNumber += device.everyNFields;
                board.Renderer().Render(field, buffer.data(), buffer.size());
                benchmark::ClobberMemory();
            }
            const int64_t fillNs = NowNs() - start;

            start = NowNs();
            for (int64_t i = 0; i < kFramesARun; ++i) {
                std::vector<uint8_t>& buffer = buffers[i % buffers.size()];
                std::memcpy(buffer.data(), frame.data(), frame.size());
                benchmark::ClobberMemory();
            }
            const int64_t copyNs = NowNs() - start;

            const auto frames = static_cast<double>(kFramesARun);
            pathFps.push_back(frames * 1e9 / pathNs);
            fillFps.push_back(frames * 1e9 / fillNs);
            copyFps.push_back(frames * 1e9 / copyNs);
            ratios.push_back(static_cast<double>(fillNs) / pathNs);
            fillOverCopy.push_back(static_cast<double>(copyNs) / fillNs);
        }
        state.counters["pairs"] = kPairs;
        state.counters["frames_a_run"] = static_cast<double>(kFramesARun);
        state.counters["path_fps"] = Median(pathFps);
        state.counters["fill_fps"] = Median(fillFps);
        state.counters["copy_fps"] = Median(copyFps);
        state.counters["copy_gb_per_s"] = Median(copyFps) * board.FrameBytes() / 1e9;
        state.counters["fill_gb_per_s"] = Median(fillFps) * board.FrameBytes() / 1e9;
        state.counters["ratio"] = Median(ratios);
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["fill_over_copy"] = Median(fillOverCopy);
        state.counters["frame_bytes"] = board.FrameBytes();
        LatencyCounters(state, Latencies(ddraw::BufferReturns(), device, reads.Wakes()));
        reads.StopAndWait();
    }
}

// One buffer at a time under the test's control, with no picture written.
struct SteppedCapture {
    Rig rig;
    Board& board;
    ReadQueue reads;

    explicit SteppedCapture(size_t inFlight)
        : board(Opened(rig.At(0))), reads(board.Capture(), board.FrameBytes())
    {
        reads.Send(inFlight);
        WaitUntilHeld(DDOPENCAPTURE_VIDEO, inFlight);
        ddraw::ClearBufferReturns();
    }

    // The two fields of a frame arrive; returns when the client has the
    // completed read and has sent it again. A frame whose fields found
    // DirectDraw without a buffer (the driver had not handed the last one
    // over yet) is sent again; returns how many were.
    int64_t OneBuffer()
    {
        int64_t refills = 0;
        for (;;) {
            ddraw::Step(board.Port(), 2);
            if (reads.Oldest().Wait(std::chrono::milliseconds(50)))
                break;
            ++refills;
        }
        reads.WaitOldest();
        reads.Recycle();
        return refills;
    }

private:
    static Board& Opened(Board& board)
    {
        ddraw::SetPictureSource(board.Port(), [](const ddraw::FieldPicture&, uint8_t*, size_t) {});
        board.OpenVideo(320, 240);
        return board;
    }
};

void QuantileCounters(benchmark::State& state, const std::string& prefix,
                      std::vector<int64_t> values)
{
    state.counters[prefix + "_p50_us"] = Quantile(values, 0.5) / kUs;
    state.counters[prefix + "_p99_us"] = Quantile(values, 0.99) / kUs;
}

int64_t ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The process's CPU time from the two fields of a frame arriving until the
// host's client has the completed read and has sent the next one.
void BM_PerBuffer(benchmark::State& state)
{
    SteppedCapture capture(static_cast<size_t>(state.range(0)));
    std::vector<int64_t> cpu;
    cpu.reserve(state.max_iterations);
    int64_t refills = 0;
    for (auto _ : state) {
        const int64_t before = ProcessCpuNs();
        refills += capture.OneBuffer();
        cpu.push_back(ProcessCpuNs() - before);
    }
    state.counters["frames_sent_again"] = static_cast<double>(refills);
    QuantileCounters(state, "cpu", std::move(cpu));
    LatencyCounters(state, Latencies(ddraw::BufferReturns(),
                                     capture.board.Device(DDOPENCAPTURE_VIDEO),
                                     capture.reads.Wakes()));
    capture.reads.StopAndWait();
}

// The same trip, with the driver's own share of it taken apart: the CPU
// time of the driver's system threads (its capture thread), and the CPU
// time the calling threads spend inside the driver's routines (the host's
// calls into it, outermost only). Reading those clocks costs CPU of its
// own, so the process-wide figure of this run is not the one reported.
void BM_DriverShare(benchmark::State& state)
{
    SteppedCapture capture(static_cast<size_t>(state.range(0)));

    // The floor of one timed call: two thread-CPU clock reads back to back.
    std::vector<int64_t> clockReads;
    for (int i = 0; i < 1000; ++i) {
        const int64_t first = ThreadCpuNs();
        clockReads.push_back(ThreadCpuNs() - first);
    }

    std::vector<int64_t> threadCpu;
    std::vector<int64_t> callCpu;
    std::vector<int64_t> driverCpu;
    std::vector<int64_t> processCpu;
    for (auto* samples : {&threadCpu, &callCpu, &driverCpu, &processCpu})
        samples->reserve(state.max_iterations);
    int64_t refills = 0;
    host::MeasureDriverCallCpu(true);
    const int64_t threadStart = kernel::SystemThreadCpuNs();
    const host::DriverCallCpu callStart = host::DriverCallCpuSoFar();
    for (auto _ : state) {
        const int64_t processBefore = ProcessCpuNs();
        const int64_t threadBefore = kernel::SystemThreadCpuNs();
        const host::DriverCallCpu callBefore = host::DriverCallCpuSoFar();
        refills += capture.OneBuffer();
        const host::DriverCallCpu callAfter = host::DriverCallCpuSoFar();
        const int64_t threadAfter = kernel::SystemThreadCpuNs();
        processCpu.push_back(ProcessCpuNs() - processBefore);
        threadCpu.push_back(threadAfter - threadBefore);
        callCpu.push_back(callAfter.cpuNs - callBefore.cpuNs);
        driverCpu.push_back(threadCpu.back() + callCpu.back());
    }
    const int64_t threadTotal = kernel::SystemThreadCpuNs() - threadStart;
    const host::DriverCallCpu callEnd = host::DriverCallCpuSoFar();
    host::MeasureDriverCallCpu(false);
    if (threadTotal <= 0 || callEnd.calls == callStart.calls)
        Fail("the driver's CPU clocks read nothing");

    const auto buffers = static_cast<double>(state.iterations());
    state.counters["frames_sent_again"] = static_cast<double>(refills);
    state.counters["driver_thread_cpu_mean_us"] = static_cast<double>(threadTotal) / buffers / kUs;
    state.counters["driver_call_cpu_mean_us"] =
        static_cast<double>(callEnd.cpuNs - callStart.cpuNs) / buffers / kUs;
    state.counters["driver_calls_per_buffer"] =
        static_cast<double>(callEnd.calls - callStart.calls) / buffers;
    state.counters["thread_clock_read_p50_ns"] = Quantile(clockReads, 0.5);
    QuantileCounters(state, "driver_thread_cpu", std::move(threadCpu));
    QuantileCounters(state, "driver_call_cpu", std::move(callCpu));
    QuantileCounters(state, "driver_cpu", std::move(driverCpu));
    QuantileCounters(state, "process_cpu", std::move(processCpu));
    capture.reads.StopAndWait();
}

// The machine's own price of what the path is built from: one thread
// waking another through a mutex and condition variable, back and forth,
// with nothing else done. A buffer's trip takes three such hand-overs
// (DirectDraw to the capture thread, the completion to the client, the
// next read to the capture thread).
void BM_ThreadHandoff(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable changed;
    int64_t turn = 0;  // even: the benchmark thread's, odd: the partner's
    bool done = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return done || turn % 2 == 1; });
            if (done)
                return;
            ++turn;
            guard.unlock();
            changed.notify_all();
            guard.lock();
        }
    });
    std::vector<int64_t> roundTrips;
    std::vector<int64_t> roundTripCpu;
    roundTrips.reserve(state.max_iterations);
    roundTripCpu.reserve(state.max_iterations);
    const int64_t cpuStart = ProcessCpuNs();
    const int64_t start = NowNs();
    for (auto _ : state) {
        const int64_t cpuBefore = ProcessCpuNs();
        const int64_t sent = NowNs();
        std::unique_lock<std::mutex> guard(lock);
        ++turn;
        guard.unlock();
        changed.notify_all();
        guard.lock();
        changed.wait(guard, [&] { return turn % 2 == 0; });
        roundTrips.push_back(NowNs() - sent);
        roundTripCpu.push_back(ProcessCpuNs() - cpuBefore);
    }
    const int64_t wallNs = NowNs() - start;
    const int64_t cpuNs = ProcessCpuNs() - cpuStart;
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    changed.notify_all();
    partner.join();
    const double handoffs = 2.0 * static_cast<double>(state.iterations());
    state.counters["cpu_per_handoff_mean_us"] = static_cast<double>(cpuNs) / handoffs / kUs;
    state.counters["wall_per_handoff_mean_us"] = static_cast<double>(wallNs) / handoffs / kUs;
    // A round trip is two hand-overs.
    state.counters["cpu_per_handoff_p50_us"] = Quantile(roundTripCpu, 0.5) / 2 / kUs;
    state.counters["round_trip_p50_us"] = Quantile(roundTrips, 0.5) / kUs;
    state.counters["round_trip_p99_us"] = Quantile(roundTrips, 0.99) / kUs;
}

BENCHMARK(BM_ThreadHandoff)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Throughput)
    ->ArgNames({"width", "height", "in_flight"})
    ->Args({320, 240, 4})
    ->Args({640, 480, 4})
    ->Args({320, 240, 8})
    ->Args({640, 480, 8})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(BM_PerBuffer)
    ->ArgName("in_flight")
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DriverShare)
    ->ArgName("in_flight")
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexbench

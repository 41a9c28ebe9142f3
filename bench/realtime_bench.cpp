// Several adapters capturing video and VBI at once, each video port at
// 59.94 fields a second of real time, both streams running for the whole
// run: what the clients receive, what the driver reports dropped, the CPU
// and context switches of the whole process per buffer, the latency from
// DirectDraw's event to the client; then the design's floor for as many
// adapters, measured right after in the same process, the driver unloaded.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "bench/design_floor.h"
#include "bench/realtime.h"
#include "bench/rig.h"
#include "platform/ksmedia.h"

namespace vexbench {
namespace {

using namespace vexsim;

constexpr size_t kInFlight = 4;
// The latency distribution: bins of a tenth of a decade from 1 us to 1 s.
constexpr int kBins = 60;

struct StreamTally {
    int64_t delivered = 0;
    LONGLONG lastDropCount = 0;
    LONGLONG firstPicture = -1;
    LONGLONG lastPicture = 0;
    std::vector<ClientWake> wakes;
    bool cutShort = false;
};

// A run that falls behind the field clock is cut short: at half as long
// again as the fields take, and ten seconds more.
int64_t Deadline(int64_t frames)
{
    return NowNs() + frames * 2 * 1001 * 1000000 / 60 * 3 / 2 + 10'000'000'000;
}

// Reads `frames` frames from the stream, four in flight, or as many as
// come before the deadline.
void Client(host::Stream& stream, unsigned bytes, int64_t frames, int64_t deadlineNs,
            StreamTally* tally)
{
    ReadQueue reads(stream, bytes);
    reads.Send(kInFlight);
    for (int64_t i = 0; i < frames; ++i) {
        if (NowNs() > deadlineNs) {
            tally->cutShort = true;
            break;
        }
        const host::Request read = reads.WaitOldest();
        const KSSTREAM_HEADER& header = *read.StreamHeader();
        if (header.DataUsed != bytes)
            Fail("a real-time frame came back short");
        // Picture number and drop count sit at the same place in both
        // frame records.
        KS_FRAME_INFO info;
        std::memcpy(&info, read.StreamHeader() + 1, sizeof info);
        ++tally->delivered;
        if (tally->firstPicture < 0)
            tally->firstPicture = info.PictureNumber;
        tally->lastPicture = info.PictureNumber;
        tally->lastDropCount = info.DropCount;
        if (i + 1 < frames)
            reads.Recycle();
    }
    tally->wakes = reads.Wakes();
    reads.StopAndWait();
}

void Distribution(benchmark::State& state, const std::string& prefix,
                  const std::vector<int64_t>& latencies)
{
    std::vector<double> bins(kBins);
    for (int64_t ns : latencies) {
        const double us = static_cast<double>(ns) / 1000.0;
        const int bin = us < 1 ? 0 : static_cast<int>(std::floor(std::log10(us) * 10));
        bins[std::min(bin, kBins - 1)] += 1;
    }
    char name[64];
    for (int i = 0; i < kBins; ++i) {
        std::snprintf(name, sizeof name, "%s_bin_%02d", prefix.c_str(), i);
        state.counters[name] = bins[i];
    }
}

void LatencyFigures(benchmark::State& state, const std::string& prefix,
                    std::vector<int64_t> latencies)
{
    state.counters[prefix + "_samples"] = static_cast<double>(latencies.size());
    state.counters[prefix + "_p50_us"] = Quantile(latencies, 0.5) / 1000.0;
    state.counters[prefix + "_p99_us"] = Quantile(latencies, 0.99) / 1000.0;
    state.counters[prefix + "_max_us"] = Quantile(latencies, 1.0) / 1000.0;
    Distribution(state, prefix, latencies);
}

void RunAdapters(benchmark::State& state, int width, int height, size_t adapters, int64_t frames,
                 const std::string& clip = {});

// The floor's fields: from 8 adapters on enough for the p99 of its latency
// (a field gives one and a half buffers an adapter).
int64_t FloorFields(size_t adapters, int64_t fields)
{
    if (adapters < 8)
        return fields;
    const auto enough = static_cast<int64_t>(2 * 10000 / (3 * adapters) + 1);
    return std::max(fields, enough);
}

// Past 256 adapters a count is only run while the smaller ones held, per
// size.
constexpr size_t kAlwaysRun = 256;
std::map<int, size_t> droppedAt;

void BM_Realtime(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto adapters = static_cast<size_t>(state.range(2));
    const RealtimeCounts& counts = Counts();
    const int64_t frames = adapters == 1                      ? counts.single
                           : adapters == 256 && width == 320 ? counts.longRun
                                                              : counts.other;
    for (auto _ : state) {
        if (adapters > kAlwaysRun && droppedAt.count(width)) {
            state.SkipWithError(("not run: " + std::to_string(droppedAt[width]) +
                                 " adapters dropped already")
                                    .c_str());
            break;
        }
        std::fprintf(stderr, "  real time %dx%d, %zu adapters, %lld frames a stream\n", width,
                     height, adapters, static_cast<long long>(frames));
        RunAdapters(state, width, height, adapters, frames);
        // The design's floor for as many adapters, the driver gone.
        FloorResult floor = RunDesignFloor(adapters, FloorFields(adapters, counts.floorFields));
        const auto floorBuffers = static_cast<double>(std::max<int64_t>(floor.buffers, 1));
        state.counters["floor_buffers"] = static_cast<double>(floor.buffers);
        state.counters["floor_cpu_per_buffer_us"] =
            static_cast<double>(floor.cpuNs) / floorBuffers / 1000.0;
        state.counters["floor_switches_per_buffer"] =
            static_cast<double>(floor.contextSwitches) / floorBuffers;
        LatencyFigures(state, "floor_latency", std::move(floor.latencies));
    }
}

void RunAdapters(benchmark::State& state, int width, int height, size_t adapters, int64_t frames,
                 const std::string& clip)
{
    {
        Rig rig(adapters, clip);
        for (size_t a = 0; a < adapters; ++a) {
            rig.At(a).OpenVideo(width, height);
            rig.At(a).OpenVbi();
        }
        std::vector<StreamTally> tallies(2 * adapters);
        std::vector<std::thread> clients;
        const int64_t deadline = Deadline(frames);
        for (size_t a = 0; a < adapters; ++a) {
            Board& board = rig.At(a);
            clients.emplace_back(Client, std::ref(board.Capture()), board.FrameBytes(), frames,
                                 deadline, &tallies[2 * a]);
            clients.emplace_back(Client, std::ref(board.Vbi()), kVbiBytes, 2 * frames, deadline,
                                 &tallies[2 * a + 1]);
        }
        WaitUntilHeld(DDOPENCAPTURE_VIDEO, kInFlight * adapters);
        WaitUntilHeld(DDOPENCAPTURE_VBI, kInFlight * adapters);
        std::vector<ddraw::CaptureDeviceView> devices;
        for (size_t a = 0; a < adapters; ++a) {
            devices.push_back(rig.At(a).Device(DDOPENCAPTURE_VIDEO));
            devices.push_back(rig.At(a).Device(DDOPENCAPTURE_VBI));
        }
        ddraw::ClearBufferReturns();
        const Usage before = ProcessUsage();
        const int64_t start = NowNs();
        for (size_t a = 0; a < adapters; ++a)
            ddraw::SetFieldClock(rig.At(a).Port(), ddraw::FieldClock::Timed);
        for (std::thread& client : clients)
            client.join();
        const int64_t wallNs = NowNs() - start;
        const Usage after = ProcessUsage();
        for (size_t a = 0; a < adapters; ++a)
            ddraw::SetFieldClock(rig.At(a).Port(), ddraw::FieldClock::Stepped);

        std::vector<int64_t> latencies;
        const std::vector<ddraw::BufferReturn> returns = ddraw::BufferReturns();
        for (size_t i = 0; i < tallies.size(); ++i) {
            const std::vector<int64_t> some = Latencies(returns, devices[i], tallies[i].wakes);
            latencies.insert(latencies.end(), some.begin(), some.end());
        }

        double videoDelivered = 0, vbiDelivered = 0, videoDropped = 0, vbiDropped = 0;
        double gaps = 0, cutShort = 0;
        double fewestVideo = static_cast<double>(frames);
        for (size_t i = 0; i < tallies.size(); ++i) {
            const StreamTally& tally = tallies[i];
            const bool vbi = i % 2 == 1;
            (vbi ? vbiDelivered : videoDelivered) += static_cast<double>(tally.delivered);
            (vbi ? vbiDropped : videoDropped) += static_cast<double>(tally.lastDropCount);
            // Pictures the client never saw between its first and its last.
            gaps += static_cast<double>(tally.lastPicture - tally.firstPicture + 1 - tally.delivered);
            if (!vbi)
                fewestVideo = std::min(fewestVideo, static_cast<double>(tally.delivered));
            cutShort += tally.cutShort;
        }
        const double buffers = videoDelivered + vbiDelivered;
        if (clip.empty() && videoDropped + vbiDropped + gaps + cutShort > 0 &&
            !droppedAt.count(width))
            droppedAt[width] = adapters;

        state.counters["adapters"] = static_cast<double>(adapters);
        state.counters["width"] = width;
        state.counters["frames_per_stream"] = static_cast<double>(frames);
        state.counters["fewest_video_frames"] = fewestVideo;
        state.counters["video_delivered"] = videoDelivered;
        state.counters["vbi_delivered"] = vbiDelivered;
        state.counters["video_dropped"] = videoDropped;
        state.counters["vbi_dropped"] = vbiDropped;
        state.counters["picture_gaps"] = gaps;
        state.counters["streams_cut_short"] = cutShort;
        state.counters["wall_s"] = static_cast<double>(wallNs) / 1e9;
        state.counters["cores_busy"] =
            static_cast<double>(after.cpuNs - before.cpuNs) / static_cast<double>(wallNs);
        state.counters["cpu_per_buffer_us"] =
            static_cast<double>(after.cpuNs - before.cpuNs) / buffers / 1000.0;
        state.counters["switches_per_buffer"] =
            static_cast<double>(after.contextSwitches - before.contextSwitches) / buffers;
        LatencyFigures(state, "latency", std::move(latencies));
    }
}

BENCHMARK(BM_Realtime)
    ->ArgNames({"width", "height", "adapters"})
    ->ArgsProduct({{320}, {240}, {1, 8, 64, 128, 256, 384, 512}})
    ->ArgsProduct({{640}, {480}, {1, 8, 64, 128, 256, 384}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The clip's folder, removed when the program ends.
std::string clipDirectory;

// A 720x480 H.264 clip on input 0 of every adapter, each board decoding
// its own, captured at 720x480 in real time by adapters in one process.
void BM_ClipAdapters(benchmark::State& state)
{
    static const std::string clip = [] {
        char dir[] = "/tmp/vexbench-clip-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return std::string();
        clipDirectory = dir;
        std::atexit([] { std::filesystem::remove_all(clipDirectory); });
        const std::string path = clipDirectory + "/clip.mp4";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 600 "
            "-pix_fmt yuv420p -c:v libx264 " + path;
        return std::system(command.c_str()) == 0 ? path : std::string();
    }();
    if (clip.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const auto adapters = static_cast<size_t>(state.range(0));
    const int64_t frames = Counts().other;
    for (auto _ : state) {
        std::fprintf(stderr, "  a clip in real time at 720x480, %zu adapters, %lld frames a stream\n",
                     adapters, static_cast<long long>(frames));
        RunAdapters(state, 720, 480, adapters, frames, clip);
    }
}
BENCHMARK(BM_ClipAdapters)
    ->ArgName("adapters")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vexbench

// Several adapters capturing video and VBI at once, each video port at
// 59.94 fields a second of real time: what the clients receive, what the
// driver reports dropped, and the CPU the whole process spends per adapter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "bench/realtime.h"
#include "bench/rig.h"
#include "platform/ksmedia.h"

namespace vexbench {
namespace {

using namespace vexsim;

constexpr size_t kInFlight = 4;

struct StreamTally {
    int64_t delivered = 0;
    LONGLONG lastDropCount = 0;
    LONGLONG firstPicture = -1;
    LONGLONG lastPicture = 0;
};

// Reads `frames` frames from the stream, four in flight.
void Client(host::Stream& stream, unsigned bytes, bool vbi, int64_t frames, StreamTally* tally)
{
    ReadQueue reads(stream, bytes);
    reads.Send(kInFlight);
    for (int64_t i = 0; i < frames; ++i) {
        const host::Request read = reads.WaitOldest();
        const KSSTREAM_HEADER& header = *read.StreamHeader();
        if (header.DataUsed != bytes)
            Fail("a real-time frame came back short");
        LONGLONG picture = 0;
        LONGLONG drops = 0;
        if (vbi) {
            KS_VBI_FRAME_INFO info;
            std::memcpy(&info, read.StreamHeader() + 1, sizeof info);
            picture = info.PictureNumber;
            drops = info.DropCount;
        } else {
            KS_FRAME_INFO info;
            std::memcpy(&info, read.StreamHeader() + 1, sizeof info);
            picture = info.PictureNumber;
            drops = info.DropCount;
        }
        ++tally->delivered;
        if (tally->firstPicture < 0)
            tally->firstPicture = picture;
        tally->lastPicture = picture;
        tally->lastDropCount = drops;
        if (i + 1 < frames)
            reads.Recycle();
    }
    reads.StopAndWait();
}

void BM_Realtime(benchmark::State& state)
{
    const auto adapters = static_cast<size_t>(state.range(0));
    const int64_t frames = RealtimeFrames();
    for (auto _ : state) {
        Rig rig(adapters);
        for (size_t a = 0; a < adapters; ++a) {
            rig.At(a).OpenVideo(320, 240);
            rig.At(a).OpenVbi();
        }
        std::vector<StreamTally> tallies(2 * adapters);
        std::vector<std::thread> clients;
        const int64_t cpuStart = ProcessCpuNs();
        const int64_t start = NowNs();
        for (size_t a = 0; a < adapters; ++a) {
            Board& board = rig.At(a);
            clients.emplace_back(Client, std::ref(board.Capture()), board.FrameBytes(), false,
                                 frames, &tallies[2 * a]);
            clients.emplace_back(Client, std::ref(board.Vbi()), kVbiBytes, true, frames,
                                 &tallies[2 * a + 1]);
        }
        WaitUntilHeld(DDOPENCAPTURE_VIDEO, kInFlight * adapters);
        WaitUntilHeld(DDOPENCAPTURE_VBI, kInFlight * adapters);
        for (size_t a = 0; a < adapters; ++a)
            ddraw::SetFieldClock(rig.At(a).Port(), ddraw::FieldClock::Timed);
        for (std::thread& client : clients)
            client.join();
        const int64_t wallNs = NowNs() - start;
        const int64_t cpuNs = ProcessCpuNs() - cpuStart;
        for (size_t a = 0; a < adapters; ++a)
            ddraw::SetFieldClock(rig.At(a).Port(), ddraw::FieldClock::Stepped);

        std::vector<int64_t> latencies;
        const std::vector<ddraw::BufferReturn> returns = ddraw::BufferReturns();
        for (size_t a = 0; a < adapters; ++a) {
            std::vector<int64_t> some = Latencies(returns, rig.At(a).TakeCompletions());
            latencies.insert(latencies.end(), some.begin(), some.end());
        }

        double videoDelivered = 0, vbiDelivered = 0, videoDropped = 0, vbiDropped = 0;
        double gaps = 0, fewest = static_cast<double>(frames);
        for (size_t i = 0; i < tallies.size(); ++i) {
            const StreamTally& tally = tallies[i];
            const bool vbi = i % 2 == 1;
            (vbi ? vbiDelivered : videoDelivered) += static_cast<double>(tally.delivered);
            (vbi ? vbiDropped : videoDropped) += static_cast<double>(tally.lastDropCount);
            // Pictures the client never saw between its first and its last.
            gaps += static_cast<double>(tally.lastPicture - tally.firstPicture + 1 - tally.delivered);
            fewest = std::min(fewest, static_cast<double>(tally.delivered));
        }
        state.counters["adapters"] = static_cast<double>(adapters);
        state.counters["frames_per_stream"] = static_cast<double>(frames);
        state.counters["fewest_frames_of_a_stream"] = fewest;
        state.counters["video_delivered"] = videoDelivered;
        state.counters["vbi_delivered"] = vbiDelivered;
        state.counters["video_dropped"] = videoDropped;
        state.counters["vbi_dropped"] = vbiDropped;
        state.counters["picture_gaps"] = gaps;
        state.counters["wall_s"] = static_cast<double>(wallNs) / 1e9;
        state.counters["cpu_per_adapter_pct"] =
            100.0 * static_cast<double>(cpuNs) / static_cast<double>(wallNs) / adapters;
        state.counters["latency_p50_us"] = Quantile(latencies, 0.5) / 1000.0;
        state.counters["latency_p99_us"] = Quantile(latencies, 0.99) / 1000.0;
        state.counters["latency_max_us"] = Quantile(latencies, 1.0) / 1000.0;
    }
}

BENCHMARK(BM_Realtime)
    ->ArgName("adapters")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vexbench

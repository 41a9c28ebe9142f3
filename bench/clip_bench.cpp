// vexclipbench: a clip on a board input against FFmpeg's own decoding of it.
// One H.264 clip of 720x480 at 29.97 frames a second is made with ffmpeg's
// test source; in the same run ffmpeg decodes it to nothing (`-f null`) and
// vexsim captures it through the driver as fast as it goes (`--fast`), and 8
// vexsim processes (8 boards, one adapter each) capture it at once in real
// time. Each run is one timed iteration of a separate process. Adapters of
// one process capturing it are BM_ClipAdapters of vexbench.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr int kClipFrames = 600;       // 20 s
constexpr int kRealtimeFrames = 300;   // 10 s a board
constexpr double kFrameRate = 30000.0 / 1001.0;

// The run's own folder, made at the first call and removed when the
// program ends; empty if none could be made.
std::string directory;

const std::string& Directory()
{
    static bool tried = false;
    if (!tried) {
        tried = true;
        char name[] = "/tmp/vexclipbench-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            directory = name;
            std::atexit([] { std::filesystem::remove_all(directory); });
        }
    }
    return directory;
}

std::string Clip()
{
    static const std::string clip = [] {
        if (Directory().empty())
            return std::string();
        const std::string path = Directory() + "/clip.mp4";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v " +
            std::to_string(kClipFrames) + " -pix_fmt yuv420p -c:v libx264 " + path;
        if (std::system(command.c_str()) != 0)
            return std::string();
        return path;
    }();
    return clip;
}

// Wall seconds the shell command takes, or a negative number if it fails.
double Timed(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

void Run(benchmark::State& state, const std::string& command, int frames)
{
    if (Clip().empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    for (auto _ : state) {
        const double seconds = Timed(command);
        if (seconds < 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["fps"] = frames / seconds;
        state.counters["frames"] = frames;
    }
}

// FFmpeg's decoding of the clip to nothing, with as many threads as it
// takes (0) or with one, as the board's decoder uses.
void BM_ClipFfmpegNull(benchmark::State& state)
{
    Run(state,
        "ffmpeg -v error -threads " + std::to_string(state.range(0)) + " -i " + Clip() +
            " -f null -",
        kClipFrames);
}
BENCHMARK(BM_ClipFfmpegNull)->ArgName("threads")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The clip through the driver as fast as it goes, at two capture sizes.
void BM_ClipFast(benchmark::State& state)
{
    const std::string size =
        std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
    Run(state,
        std::string(VEXSIM_PATH) + " --quiet --source 0=" + Clip() +
            " capture --input 0 --fast --frames " + std::to_string(kClipFrames) + " --size " +
            size + " >/dev/null",
        kClipFrames);
}
BENCHMARK(BM_ClipFast)->ArgNames({"width", "height"})->Args({720, 480})->Args({320, 240})
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Boards capturing the clip at once in real time, one vexsim each: the
// frames every board got, the drops, and the slowest board's rate.
void BM_ClipRealtime(benchmark::State& state)
{
    const int boards = static_cast<int>(state.range(0));
    if (Clip().empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    for (auto _ : state) {
        std::vector<std::string> summaries;
        std::string command = "(";
        for (int i = 0; i < boards; ++i) {
            summaries.push_back(Directory() + "/realtime" + std::to_string(i) + ".json");
            command += std::string(VEXSIM_PATH) + " --quiet --json --source 0=" + Clip() +
                       " capture --input 0 --frames " + std::to_string(kRealtimeFrames) +
                       " --size 720x480 2>/dev/null | tail -1 >" + summaries.back() + " & ";
        }
        command += "wait)";
        const double seconds = Timed(command);
        if (seconds < 0) {
            state.SkipWithError("a board's capture failed");
            return;
        }
        double frames = 0, dropped = 0, slowest = 1e9;
        for (const std::string& path : summaries) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            const nlohmann::json summary = nlohmann::json::parse(text.str(), nullptr, false);
            if (summary.is_discarded() || !summary.contains("frames")) {
                state.SkipWithError(("no summary in " + path).c_str());
                return;
            }
            frames += summary["frames"].get<double>();
            dropped += summary["dropped"].get<double>();
            // Its frames over the time they took on the board's clock.
            const double span = summary["duration"].get<double>() / 1e7;
            slowest = std::min(slowest, span > 0 ? summary["frames"].get<double>() / span : 0);
        }
        state.SetIterationTime(seconds);
        state.counters["boards"] = boards;
        state.counters["frames"] = frames;
        state.counters["asked"] = double(boards) * kRealtimeFrames;
        state.counters["dropped"] = dropped;
        state.counters["wall_s"] = seconds;
        state.counters["clip_s"] = kRealtimeFrames / kFrameRate;
        state.counters["slowest_fps"] = slowest;
    }
}
BENCHMARK(BM_ClipRealtime)->ArgName("boards")->Arg(1)->Arg(8)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

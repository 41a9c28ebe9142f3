// Frames a second through GStreamer: `vexsrc fast=true ! fakesink` in
// gst-launch-1.0 against `vexsim capture --fast` to /dev/null, each a whole
// process from start to exit (board, driver and all), in turns, the same
// frames each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 3000;
constexpr int kPairs = 5;

// Seconds the command took, or a negative number when it failed.
double Timed(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return status == 0 ? took.count() : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_GstSource(benchmark::State& state)
{
    const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
    const std::string frames = std::to_string(kFrames);
    const std::string tool =
        std::string(VEXSIM_PATH) + " capture --fast --size " + size + " --frames " + frames +
        " --out /dev/null";
    const std::string gst = std::string("GST_PLUGIN_PATH=") + VEX_GST_PLUGIN_DIR +
                            " GST_REGISTRY=" + VEX_GST_PLUGIN_DIR + "/bench-registry.bin " +
                            GST_LAUNCH + " -q vexsrc fast=true num-buffers=" + frames +
                            " ! video/x-raw,width=" + std::to_string(state.range(0)) +
                            ",height=" + std::to_string(state.range(1)) + " ! fakesink";
    // The registry is made once, outside the runs.
    if (Timed(gst) < 0) {
        state.SkipWithError("gst-launch-1.0 with vexsrc failed");
        return;
    }
    std::vector<double> toolFps, gstFps, ratios;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; pair++) {
            const double toolSeconds = Timed(tool);
            const double gstSeconds = Timed(gst);
            if (toolSeconds <= 0 || gstSeconds <= 0) {
                state.SkipWithError("a run failed");
                return;
            }
            toolFps.push_back(kFrames / toolSeconds);
            gstFps.push_back(kFrames / gstSeconds);
            ratios.push_back(gstFps.back() / toolFps.back());
        }
    }
    state.counters["frames_a_run"] = kFrames;
    state.counters["pairs"] = kPairs;
    state.counters["tool_fps"] = Median(toolFps);
    state.counters["gst_fps"] = Median(gstFps);
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

}  // namespace

BENCHMARK(BM_GstSource)
    ->ArgNames({"width", "height"})
    ->Args({320, 240})
    ->Args({640, 480})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// vexbench: Google Benchmark's main, plus --realtime_frames=N, the frames
// each stream of the real-time runs delivers (default 600).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/realtime.h"

namespace vexbench {
namespace {
int64_t realtimeFrames = 600;
}

int64_t RealtimeFrames()
{
    return realtimeFrames;
}

void SetRealtimeFrames(int64_t frames)
{
    realtimeFrames = frames;
}

}  // namespace vexbench

int main(int argc, char** argv)
{
    const char kFrames[] = "--realtime_frames=";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], kFrames, sizeof kFrames - 1) == 0) {
            const long long frames = std::atoll(argv[i] + sizeof kFrames - 1);
            if (frames < 1) {
                std::fprintf(stderr, "vexbench: %s needs a positive count\n", kFrames);
                return 2;
            }
            vexbench::SetRealtimeFrames(frames);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data()))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

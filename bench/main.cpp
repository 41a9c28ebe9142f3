// vexbench: Google Benchmark's main, plus the frame counts of the real-time
// runs (bench/realtime.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/realtime.h"

namespace vexbench {

// The one set of counts, built with its defaults on the first call. main writes to it through
// pointers before the benchmarks run and read it.
RealtimeCounts& Counts()
{
    static RealtimeCounts counts;
    return counts;
}

}  // namespace vexbench

int main(int argc, char** argv)
{
    // Each prefix includes its "=", so no flag matches the beginning of another.
    const struct {
        const char* flag;
        int64_t* count;
    } flags[] = {{"--realtime_single_frames=", &vexbench::Counts().single},
                 {"--realtime_long_frames=", &vexbench::Counts().longRun},
                 {"--realtime_frames=", &vexbench::Counts().other},
                 {"--floor_fields=", &vexbench::Counts().floorFields},
                 {"--part_frames=", &vexbench::Counts().partFrames}};
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        bool taken = false;
        for (const auto& flag : flags) {
            const size_t length = std::strlen(flag.flag);
            if (std::strncmp(argv[i], flag.flag, length) != 0)
                continue;
            // atoll gives 0 for text that doesn't start with a number, so the check below refuses
            // that along with zero and negative counts.
            const long long count = std::atoll(argv[i] + length);
            if (count < 1) {
                std::fprintf(stderr, "vexbench: %s needs a positive count\n", flag.flag);
                return 2;
            }
            *flag.count = count;
            taken = true;
        }
        // Flags handled here are held back, as the library would report them as unrecognized.
        // argv[0] matches none and stays first, where Initialize expects the program name.
        if (!taken)
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    // Initialize removes the flags it knows and lowers count, so anything left after the program
    // name is an error.
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data()))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

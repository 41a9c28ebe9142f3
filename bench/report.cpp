// vexbench_report: docs/performance.md from vexbench's JSON output and the
// machine's description.
//
//   vexbench_report --machine FILE --out FILE [--pinned RESULT.json]
//                   [--callgrind DUMP]... RESULT.json...
//   vexbench_report --clip --machine FILE --out FILE CLIP.json
//
// --clip writes docs/performance-clip.md, the clip on a board input, alone:
// that run is short enough to repeat by itself (bench/run.sh --clip).
// FILE of --machine holds "name: value" lines (CPU model, cores, ...), shown
// as they are. Every figure comes from the JSON and the callgrind dumps; a
// benchmark missing from them is reported as missing. The plots are written
// as SVG files beside the report.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/callgrind_costs.h"
#include "bench/clip_report.h"
#include "bench/svg_plot.h"

namespace {

using nlohmann::json;

// The benchmarks by run name: the median of repetitions when there are
// several, else the single run.
std::map<std::string, json> runs;
// The per-buffer trip again with every thread on one core.
std::map<std::string, json> pinnedRuns;
std::vector<json> contexts;

void Load(const std::string& path, std::map<std::string, json>& into = runs)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    // The library writes 0/0 (a coefficient of variation of zeros) as a
    // bare NaN, which JSON has no word for.
    const json document = json::parse(std::regex_replace(
        text.str(), std::regex(R"(:\s*-?(nan|NaN|inf|Infinity)\b)"), ": null"));
    contexts.push_back(document.value("context", json::object()));
    for (const json& entry : document.at("benchmarks")) {
        const std::string name = entry.value("run_name", entry.value("name", ""));
        const std::string type = entry.value("run_type", "iteration");
        if (type == "aggregate") {
            if (entry.value("aggregate_name", "") == "median")
                into[name] = entry;
        } else if (!into.count(name)) {
            into[name] = entry;
        }
    }
}

const json* Find(const std::string& name, const std::map<std::string, json>& in = runs)
{
    const auto found = in.find(name);
    return found == in.end() ? nullptr : &found->second;
}

std::optional<double> Value(const std::string& name, const std::string& counter,
                            const std::map<std::string, json>& in = runs)
{
    const json* run = Find(name, in);
    if (run == nullptr || !run->contains(counter) || !(*run)[counter].is_number())
        return std::nullopt;
    return (*run)[counter].get<double>();
}

std::string Format(std::optional<double> value, int decimals = 1)
{
    if (!value)
        return "missing";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

std::string Verdict(bool measured, bool met)
{
    if (!measured)
        return "not measured";
    return met ? "met" : "**not met**";
}

std::string Verdict(std::optional<double> value, bool met)
{
    return Verdict(value.has_value(), met);
}

std::string FormatIf(bool measured, double value, int decimals = 1)
{
    return measured ? Format(std::optional<double>(value), decimals) : "missing";
}

std::string Repetitions(const std::string& name)
{
    const json* run = Find(name);
    if (run == nullptr)
        return "";
    if (run->value("run_type", "") == "aggregate")
        return "median of " + std::to_string(run->value("repetitions", 0)) + " runs";
    return "one run";
}

const char* kThroughput = "BM_Throughput/width:%d/height:%d/in_flight:%d/iterations:1/real_time";
const char* kPerBuffer = "BM_PerBuffer/in_flight:%d/iterations:10000/real_time";
const char* kDriverShare = "BM_DriverShare/in_flight:%d/iterations:10000/real_time";
const char* kRealtime = "BM_Realtime/width:%d/height:%d/adapters:%d/iterations:1/real_time";

// The real-time runs: the two sizes and the adapter counts tried.
const std::pair<int, int> kSizes[] = {{320, 240}, {640, 480}};
const int kAdapterCounts[] = {1, 8, 64, 128, 256, 384, 512};
constexpr double kSamplesForP99 = 10000;

// The callgrind dumps of vexcount, in order.
std::vector<vexbench::DumpCost> dumps;
const char* kHandoff = "BM_ThreadHandoff/iterations:20000/real_time";

std::string Name(const char* pattern, int a, int b = 0, int c = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

void Machine(std::ostream& out, const std::string& path)
{
    out << "## Machine\n\n| | |\n|---|---|\n";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        out << "| " << line.substr(0, colon) << " | " << value << " |\n";
    }
    for (const json& context : contexts) {
        if (context.contains("library_build_type")) {
            out << "| Google Benchmark library build | "
                << context.value("library_build_type", "?")
                << " (the library's own timing loop only; every figure here is timed by "
                   "the benchmark itself) |\n";
            break;
        }
    }
    out << "\n";
}

std::string RealtimeName(int width, int adapters)
{
    return Name(kRealtime, width, width * 3 / 4, adapters);
}

bool RealtimeRan(const std::string& name)
{
    const json* run = Find(name);
    return run != nullptr && !run->value("error_occurred", false);
}

// A p99 only from enough samples.
std::string P99(const std::string& name, const std::string& prefix)
{
    const auto samples = Value(name, prefix + "_samples");
    if (!samples)
        return "missing";
    if (*samples < kSamplesForP99)
        return "(" + Format(samples, 0) + " samples)";
    return Format(Value(name, prefix + "_p99_us"));
}

// The memcpy of one buffer of `bytes`, in us, at the rate the throughput
// run measured for frames of that size.
std::optional<double> CopyUs(int width, double bytes)
{
    const auto gbps = Value(Name(kThroughput, width, width * 3 / 4, 4), "copy_gb_per_s");
    if (!gbps || *gbps <= 0)
        return std::nullopt;
    return bytes / (*gbps * 1e3);
}

// The driver's own instructions per unit from the dumps named "what:N".
std::optional<double> DriverInstructions(const std::string& what, bool process = false)
{
    for (const vexbench::DumpCost& dump : dumps) {
        if (dump.trigger.rfind(what + ":", 0) != 0)
            continue;
        const double count = std::atof(dump.trigger.c_str() + what.size() + 1);
        if (count > 0)
            return static_cast<double>(process ? dump.totalCost : dump.objectCost) / count;
    }
    return std::nullopt;
}

void Goals(std::ostream& out)
{
    out << "## Goals\n\nEach line: the goal, what this run measured, and for a miss by how much "
           "and what the measurements put in the way.\n\n"
           "| goal | measured | verdict | what stands in the way (measured) |\n|---|---|---|---|\n";

    // Throughput.
    const std::string big = Name(kThroughput, 640, 480, 4);
    const auto ratio = Value(big, "ratio");
    const auto pathFps = Value(big, "path_fps");
    const auto fillFps = Value(big, "fill_fps");
    out << "| throughput at 640x480 against the memory-speed fill, ratio >= 0.9 (median of "
        << Format(Value(big, "pairs"), 0) << " interleaved pairs, 4 reads in flight) | "
        << Format(ratio, 3) << " (pairs " << Format(Value(big, "ratio_min"), 3) << " to "
        << Format(Value(big, "ratio_max"), 3) << ") | " << Verdict(ratio, ratio && *ratio >= 0.9)
        << " | ";
    if (ratio && pathFps && fillFps && *ratio < 0.9)
        out << "short by " << Format(0.9 - *ratio, 3) << ". A frame takes "
            << Format(1e6 / *pathFps) << " us on the path against " << Format(1e6 / *fillFps)
            << " us of fill: " << Format(1e6 / *pathFps - 1e6 / *fillFps)
            << " us a frame go to the buffer's trip (DirectDraw's event, the capture thread, "
               "the completion, the client, the next read back); the stepped trip costs "
            << Format(Value(Name(kPerBuffer, 8), "cpu_p50_us")) << " us of CPU a buffer "
               "(section 2), of which the driver's own code is "
            << Format(DriverInstructions("buffers"), 0) << " instructions (section 2, callgrind)";
    out << " |\n";

    // CPU against the floor, per size.
    for (const auto& [width, height] : kSizes) {
        const std::string eight = RealtimeName(width, 8);
        const auto cpu = Value(eight, "cpu_per_buffer_us");
        const auto floor = Value(eight, "floor_cpu_per_buffer_us");
        std::optional<double> multiple;
        if (cpu && floor && *floor > 0)
            multiple = *cpu / *floor;
        out << "| real-time CPU per buffer <= 1.5 x the design's floor, 8 adapters, " << width
            << "x" << height << " + VBI | " << Format(cpu) << " us = " << Format(multiple, 2)
            << " x the floor's " << Format(floor) << " us | "
            << Verdict(multiple, multiple && *multiple <= 1.5) << " | ";
        const auto videoCopy = CopyUs(width, width * height * 2.0);
        const auto vbiCopy = CopyUs(width, 19200);
        if (multiple && *multiple > 1.5 && videoCopy && vbiCopy) {
            // A third of the buffers are video frames, two thirds VBI fields.
            const double copy = (*videoCopy + 2 * *vbiCopy) / 3;
            out << "over by " << Format(*cpu - 1.5 * *floor) << " us a buffer. The copy of the "
                   "pictures at memory speed is " << Format(copy, 2)
                << " us a buffer on average; the driver's own code "
                << Format(DriverInstructions("buffers"), 0)
                << " instructions a buffer; the rest, "
                << Format(*cpu - *floor - copy)
                << " us a buffer above the floor and the copy, is spent in the simulated "
                   "platform's kernel waits, host and DirectDraw model around the driver, and "
                   "in the machine's wake-ups they cause ("
                << Format(Value(eight, "switches_per_buffer"), 2) << " context switches a "
                   "buffer against the floor's "
                << Format(Value(eight, "floor_switches_per_buffer"), 2) << ")";
        }
        out << " |\n";
    }

    // Growth from 1 to 128 adapters.
    for (const auto& [width, height] : kSizes) {
        const auto cpuOne = Value(RealtimeName(width, 1), "cpu_per_buffer_us");
        const auto switchesOne = Value(RealtimeName(width, 1), "switches_per_buffer");
        double worstCpu = 0, worstSwitches = 0;
        int worstCpuAt = 0, worstSwitchesAt = 0;
        bool all = cpuOne && switchesOne;
        for (int adapters : {8, 64, 128}) {
            const auto cpu = Value(RealtimeName(width, adapters), "cpu_per_buffer_us");
            const auto switches = Value(RealtimeName(width, adapters), "switches_per_buffer");
            if (!cpu || !switches || !all) {
                all = false;
                continue;
            }
            const double cpuChange = *cpu / *cpuOne - 1;
            const double switchChange = *switches / *switchesOne - 1;
            if (std::fabs(cpuChange) > std::fabs(worstCpu)) {
                worstCpu = cpuChange;
                worstCpuAt = adapters;
            }
            if (switchChange > worstSwitches) {
                worstSwitches = switchChange;
                worstSwitchesAt = adapters;
            }
        }
        out << "| CPU per buffer within +-20% from 1 to 128 adapters, " << width << "x" << height
            << " | largest change " << FormatIf(all, 100 * worstCpu) << "% (at " << worstCpuAt
            << ") | " << Verdict(all, std::fabs(worstCpu) <= 0.2) << " | ";
        if (all && std::fabs(worstCpu) > 0.2)
            out << "off by " << Format(100 * (std::fabs(worstCpu) - 0.2)) << " points: "
                << Format(cpuOne) << " us a buffer at 1 adapter, "
                << Format(Value(RealtimeName(width, worstCpuAt), "cpu_per_buffer_us"))
                << " us at " << worstCpuAt << "; the floor of the design went from "
                << Format(Value(RealtimeName(width, 1), "floor_cpu_per_buffer_us")) << " to "
                << Format(Value(RealtimeName(width, worstCpuAt), "floor_cpu_per_buffer_us"))
                << " us in the same runs";
        out << " |\n";
        out << "| context switches per buffer at most +25% from 1 to 128 adapters, " << width
            << "x" << height << " | ";
        if (all && worstSwitchesAt == 0)
            out << "no rise: at 8, 64 and 128 adapters at most the 1-adapter figure";
        else
            out << "largest rise " << FormatIf(all, 100 * worstSwitches) << "% (at "
                << worstSwitchesAt << ")";
        out << " | " << Verdict(all, worstSwitches <= 0.25) << " | ";
        if (all && worstSwitches > 0.25)
            out << "over by " << Format(100 * (worstSwitches - 0.25)) << " points: "
                << Format(switchesOne, 2) << " a buffer at 1 adapter, "
                << Format(Value(RealtimeName(width, worstSwitchesAt), "switches_per_buffer"), 2)
                << " at " << worstSwitchesAt << "; the floor went from "
                << Format(Value(RealtimeName(width, 1), "floor_switches_per_buffer"), 2) << " to "
                << Format(Value(RealtimeName(width, worstSwitchesAt), "floor_switches_per_buffer"),
                          2);
        out << " |\n";
    }

    // Drops at 256 adapters.
    {
        const std::string run = RealtimeName(320, 256);
        const auto frames = Value(run, "fewest_video_frames");
        const auto video = Value(run, "video_dropped");
        const auto vbi = Value(run, "vbi_dropped");
        const auto gaps = Value(run, "picture_gaps");
        const bool clean = video && vbi && gaps && *video == 0 && *vbi == 0 && *gaps == 0;
        out << "| no drop and no gap over 3,000 frames a stream, 256 adapters x (320x240 + VBI) | "
            << Format(frames, 0) << " video frames in the shortest stream; dropped video "
            << Format(video, 0) << ", VBI " << Format(vbi, 0) << "; gaps " << Format(gaps, 0)
            << " | " << Verdict(frames, frames && *frames >= 3000 && clean) << " | ";
        int firstDrop = 0;
        int lastClean = 0;
        for (int adapters : kAdapterCounts) {
            const std::string name = RealtimeName(320, adapters);
            if (!RealtimeRan(name))
                continue;
            const double lost = Value(name, "video_dropped").value_or(0) +
                                Value(name, "vbi_dropped").value_or(0) +
                                Value(name, "picture_gaps").value_or(0) +
                                Value(name, "streams_cut_short").value_or(0);
            if (lost > 0 && firstDrop == 0)
                firstDrop = adapters;
            if (lost == 0 && firstDrop == 0)
                lastClean = adapters;
        }
        if (firstDrop) {
            // A stream drops when its client's turn-around outlasts the
            // reads it keeps in flight: the latency tails say how often.
            const auto tail = [&](int adapters) {
                const std::string name = RealtimeName(320, adapters);
                out << "at " << adapters << " adapters the client latency p99 / max is "
                    << Format(Value(name, "latency_p99_us")) << " / "
                    << Format(Value(name, "latency_max_us"))
                    << " us against the design's floor's "
                    << Format(Value(name, "floor_latency_p99_us")) << " / "
                    << Format(Value(name, "floor_latency_max_us")) << " us, "
                    << Format(Value(name, "cores_busy"), 2) << " cores busy";
            };
            out << "first drops at " << firstDrop << " adapters (none at " << lastClean
                << "): ";
            tail(firstDrop);
            if (firstDrop != 256 && RealtimeRan(run)) {
                out << "; ";
                tail(256);
            }
            out << "; the path's tail is the wake-up tail of this machine's threads (the "
                   "floor's, bare threads with no work) lengthened by the simulated platform";
        } else
            out << "no drop up to " << lastClean << " adapters, the most run";
        out << " |\n";
    }

    // Latency at 8 adapters.
    for (const auto& [width, height] : kSizes) {
        const std::string eight = RealtimeName(width, 8);
        const auto p99 = Value(eight, "latency_p99_us");
        const auto samples = Value(eight, "latency_samples");
        const bool enough = samples && *samples >= kSamplesForP99;
        out << "| client latency p99 <= 1 ms, 8 adapters in real time, " << width << "x" << height
            << " + VBI | p99 " << Format(p99) << " us from " << Format(samples, 0)
            << " samples | "
            << (enough ? Verdict(p99, *p99 <= 1000)
                       : "not measured (fewer than " + Format(kSamplesForP99, 0) + " samples)")
            << " | ";
        if (enough && p99 && *p99 > 1000)
            out << "over by " << Format(*p99 - 1000) << " us; the design's floor in the same "
                   "run, bare threads with no work, has a p99 of "
                << Format(Value(eight, "floor_latency_p99_us")) << " us from the field to the "
                   "client (p50 " << Format(Value(eight, "floor_latency_p50_us"))
                << " us against the path's " << Format(Value(eight, "latency_p50_us")) << " us)";
        out << " |\n";
    }
    out << "\n";
}

void Throughput(std::ostream& out)
{
    out << "## 1. Throughput: the whole path against the fill and the memcpy\n\n"
           "One run per row, interleaved: the path (the video port as fast as it goes, a field "
           "as soon as a buffer is held; every read filled by the board's renderer and "
           "completed through the host, the driver module, its capture thread and the "
           "DirectDraw model, then sent again, the client's own buffers used in place), then "
           "the bare fill (the same renderer writing the same pictures into the same buffers, "
           "nothing in between), then a plain memcpy of a frame into them, the machine's "
           "floor; the three again and again, the same number of frames each. Ratio = path "
           "fps / fill fps, the median of the pairs' ratios; each fps is the median of its "
           "runs. Latency: from DirectDraw setting a buffer's event to the client's thread "
           "running again with that read, over every run of the path.\n\n"
           "| size | reads in flight | pairs x frames | path fps | fill fps | memcpy fps (GB/s) | "
           "ratio (range) | fill speed / memcpy | client latency p50 / p99 / max (us) |\n"
           "|---|---|---|---|---|---|---|---|---|\n";
    for (const auto& [width, height, inFlight] :
         {std::tuple{320, 240, 4}, std::tuple{640, 480, 4}, std::tuple{320, 240, 8},
          std::tuple{640, 480, 8}}) {
        const std::string name = Name(kThroughput, width, height, inFlight);
        out << "| " << width << "x" << height << " YUY2 | " << inFlight << " | "
            << Format(Value(name, "pairs"), 0) << " x " << Format(Value(name, "frames_a_run"), 0)
            << " | " << Format(Value(name, "path_fps")) << " | "
            << Format(Value(name, "fill_fps")) << " | " << Format(Value(name, "copy_fps")) << " ("
            << Format(Value(name, "copy_gb_per_s")) << ") | " << Format(Value(name, "ratio"), 3)
            << " (" << Format(Value(name, "ratio_min"), 3) << " to "
            << Format(Value(name, "ratio_max"), 3) << ") | "
            << Format(Value(name, "fill_over_copy"), 2) << " | "
            << Format(Value(name, "latency_p50_us")) << " / " << P99(name, "latency") << " / "
            << Format(Value(name, "latency_max_us")) << " |\n";
    }
    out << "\nThe fill renders each line once per shape of the picture (the decoder's "
           "registers, the buffer's lines) and copies rows, drawing only the moving box and the "
           "frame number per field: the fill speed / memcpy column is that copy against a "
           "plain memcpy of the frame.\n\n";
}

// The second table of section 2: the driver's own CPU per buffer.
void DriverShare(std::ostream& out)
{
    out << "### The driver's own share\n\n"
           "The same stepped trip, run again with the driver's CPU clocks read per buffer. "
           "Capture thread: the CPU time of the system threads the driver started (its "
           "capture thread; the host and DirectDraw routines it calls on that thread "
           "included). Inside the driver's routines: the CPU time of the threads that call "
           "into the driver (the host's calls of its request, cancel and event routines, "
           "each timed with the calling thread's CPU clock, the outermost call only; what "
           "the driver calls from there included). Driver: the two summed per buffer. The "
           "per-buffer samples run from the fields' arrival to the client's next read sent; "
           "work a thread does after that point falls into the next buffer's sample, the "
           "mean is the total over the run divided by the buffers. Reading the clocks costs "
           "CPU of its own: the last column is this run's process-wide median, against the "
           "first table's.\n\n"
           "| reads in flight | capture thread p50 / p99 / mean (us) | inside the driver's "
           "routines p50 / p99 / mean (us) | calls a buffer | driver p50 / p99 (us) | "
           "process p50 in this run (us) | |\n|---|---|---|---|---|---|---|\n";
    for (int inFlight : {2, 8, 32}) {
        const std::string name = Name(kDriverShare, inFlight);
        out << "| " << inFlight << " | " << Format(Value(name, "driver_thread_cpu_p50_us"))
            << " / " << Format(Value(name, "driver_thread_cpu_p99_us")) << " / "
            << Format(Value(name, "driver_thread_cpu_mean_us")) << " | "
            << Format(Value(name, "driver_call_cpu_p50_us")) << " / "
            << Format(Value(name, "driver_call_cpu_p99_us")) << " / "
            << Format(Value(name, "driver_call_cpu_mean_us")) << " | "
            << Format(Value(name, "driver_calls_per_buffer"), 2) << " | "
            << Format(Value(name, "driver_cpu_p50_us")) << " / "
            << Format(Value(name, "driver_cpu_p99_us")) << " | "
            << Format(Value(name, "process_cpu_p50_us")) << " | " << Repetitions(name) << " |\n";
    }
    out << "\nThe goal uses the 8-in-flight row's driver median. Each timed call carries "
           "about one read of the thread CPU clock, "
        << Format(Value(Name(kDriverShare, 8), "thread_clock_read_p50_ns"), 0)
        << " ns at the median on this machine (two reads back to back).\n\n";
}

void PinnedTrip(std::ostream& out)
{
    if (pinnedRuns.empty())
        return;
    const std::string perBuffer = Name(kPerBuffer, 8);
    const std::string share = Name(kDriverShare, 8);
    out << "### The same trip on one core\n\n"
           "The per-buffer benchmarks of the tables above, 8 reads in flight, run again "
           "with every thread of the process on one core (`taskset`), so that no wake-up "
           "crosses to another core: on this virtual machine a wake-up on another core is "
           "an inter-processor interrupt and a run-queue lock taken by the host kernel, "
           "and most of the CPU above is spent there.\n\n"
           "| | all cores | one core |\n|---|---|---|\n";
    const struct {
        const char* label;
        std::string name;
        const char* counter;
    } rows[] = {
        {"process CPU per buffer p50 (us)", perBuffer, "cpu_p50_us"},
        {"process CPU per buffer p99 (us)", perBuffer, "cpu_p99_us"},
        {"latency p50 (us)", perBuffer, "latency_p50_us"},
        {"latency p99 (us)", perBuffer, "latency_p99_us"},
        {"driver CPU per buffer p50 (us)", share, "driver_cpu_p50_us"},
        {"- capture thread p50 (us)", share, "driver_thread_cpu_p50_us"},
        {"- inside the driver's routines p50 (us)", share, "driver_call_cpu_p50_us"},
        {"bare thread hand-over CPU p50 (us)", kHandoff, "cpu_per_handoff_p50_us"},
    };
    for (const auto& row : rows)
        out << "| " << row.label << " | " << Format(Value(row.name, row.counter)) << " | "
            << Format(Value(row.name, row.counter, pinnedRuns)) << " |\n";
    out << "\n";
}

// The driver module's own instructions, counted by callgrind.
void Instructions(std::ostream& out)
{
    out << "### The driver's own instructions\n\n"
           "`vexcount` run under callgrind (Debian's valgrind): the stepped trip of the tables "
           "above, one buffer at a time with DirectDraw holding every read again before the "
           "next two fields, and state changes of the capture stream (RUN to PAUSE and back, "
           "reads in flight), each phase dumped on its own. Driver: the self cost of every "
           "function of the module `vexcap.so` (x86-64, optimised), the platform it calls "
           "not included; process: every instruction of the process in that phase. Counted, "
           "not timed; the buffer phase runs twice to show how closely the count repeats.\n\n"
           "| phase | driver instructions | a unit | process instructions a unit | driver share |\n"
           "|---|---|---|---|---|\n";
    if (dumps.empty())
        out << "| (no callgrind dumps) | missing | | | |\n";
    for (const vexbench::DumpCost& dump : dumps) {
        const size_t colon = dump.trigger.find(':');
        const double count = colon == std::string::npos
                                 ? 0
                                 : std::atof(dump.trigger.c_str() + colon + 1);
        out << "| " << dump.trigger << " | " << dump.objectCost << " | ";
        if (count > 0)
            out << Format(static_cast<double>(dump.objectCost) / count, 0) << " | "
                << Format(static_cast<double>(dump.totalCost) / count, 0);
        else
            out << " | ";
        out << " | "
            << Format(dump.totalCost ? 100.0 * static_cast<double>(dump.objectCost) /
                                           static_cast<double>(dump.totalCost)
                                     : 0.0)
            << "% |\n";
    }
    out << "\n";
}

void PerBuffer(std::ostream& out)
{
    out << "## 2. Per-buffer overhead and latency; 3. reads in flight\n\n"
           "The port is stepped by the benchmark, two fields a frame, and writes no "
           "picture (the fill is excluded). CPU per buffer is the process's CPU time "
           "(every thread, kernel time included) from the two fields' arrival until the "
           "client has the completed read and has sent the next one. Latency runs from "
           "DirectDraw's record of the buffer, made just before it sets the buffer's "
           "event, to the client's thread running again after its wait for that read. "
           "320x240 YUY2. The "
           "second table below takes the driver's own share apart.\n\n"
           "| reads in flight | CPU per buffer p50 (us) | CPU p99 (us) | latency p50 (us) | "
           "p99 (us) | max (us) | |\n|---|---|---|---|---|---|---|\n";
    for (int inFlight : {2, 8, 32}) {
        const std::string name = Name(kPerBuffer, inFlight);
        out << "| " << inFlight << " | " << Format(Value(name, "cpu_p50_us")) << " | "
            << Format(Value(name, "cpu_p99_us")) << " | "
            << Format(Value(name, "latency_p50_us")) << " | " << P99(name, "latency") << " | "
            << Format(Value(name, "latency_max_us")) << " | " << Repetitions(name) << " |\n";
    }
    const auto handoffCpu = Value(kHandoff, "cpu_per_handoff_p50_us");
    const auto cpu = Value(Name(kPerBuffer, 8), "cpu_p50_us");
    out << "\nThe goals use the 8-in-flight row. One buffer's trip is built on three thread "
           "hand-overs: DirectDraw sets the event and the capture thread wakes; the driver "
           "completes and the client wakes; the client's next read wakes the capture "
           "thread to hand it over. On this machine a bare hand-over between two threads "
           "(mutex and condition variable, nothing else; "
        << Repetitions(kHandoff) << ") costs " << Format(handoffCpu)
        << " us of CPU at the median (" << Format(Value(kHandoff, "cpu_per_handoff_mean_us"))
        << " us on average); a round trip of two takes "
        << Format(Value(kHandoff, "round_trip_p50_us")) << " us of wall time at the median and "
        << Format(Value(kHandoff, "round_trip_p99_us"))
        << " us at the 99th percentile, the machine's own spread under its load.";
    if (handoffCpu && cpu) {
        const double three = 3 * *handoffCpu;
        out << " Three bare hand-overs are " << Format(three) << " us of CPU at the median, "
            << (three >= 5 ? "above" : "below") << " the 5 us goal; the whole trip measured "
            << Format(*cpu) << " us.";
    }
    out << "\n\n";
    DriverShare(out);
    PinnedTrip(out);
    Instructions(out);
}

std::string plotDirectory;  // where the report goes; the plots beside it

void WritePlot(const std::string& file, const vexbench::Chart& chart)
{
    std::ofstream svg(plotDirectory + file);
    svg << vexbench::Svg(chart);
    if (!svg)
        throw std::runtime_error("cannot write " + plotDirectory + file);
}

// The share of samples at or below the upper edge of each bin, in per cent.
vexbench::Series Distribution(const std::string& label, const std::string& run,
                              const std::string& prefix)
{
    vexbench::Series series;
    series.name = label;
    std::vector<double> bins;
    char counter[64];
    for (int i = 0;; ++i) {
        std::snprintf(counter, sizeof counter, "%s_bin_%02d", prefix.c_str(), i);
        const auto count = Value(run, counter);
        if (!count)
            break;
        bins.push_back(*count);
    }
    double total = 0;
    for (double count : bins)
        total += count;
    // From the bin before the first sample to the last one.
    size_t first = 0;
    while (first < bins.size() && bins[first] == 0)
        ++first;
    size_t last = bins.size();
    while (last > first && bins[last - 1] == 0)
        --last;
    double sum = 0;
    for (size_t i = first > 0 ? first - 1 : 0; i < last && total > 0; ++i) {
        sum += bins[i];
        series.points.push_back({std::pow(10, static_cast<double>(i + 1) / 10), 100 * sum / total});
    }
    return series;
}

void Plots(std::ostream& out)
{
    vexbench::Chart cpu{"CPU per buffer, real time, video + VBI", "adapters",
                        "CPU per buffer (us)", true, {}};
    vexbench::Chart drops{"Dropped and missing pictures, real time", "adapters",
                          "pictures dropped + gaps", true, {}};
    for (const auto& [width, height] : kSizes) {
        vexbench::Series path{std::to_string(width) + "x" + std::to_string(height), {}, false};
        vexbench::Series floor{"floor, " + std::to_string(width) + "x" + std::to_string(height),
                               {}, true};
        vexbench::Series lost{std::to_string(width) + "x" + std::to_string(height), {}, false};
        for (int adapters : kAdapterCounts) {
            const std::string name = RealtimeName(width, adapters);
            if (!RealtimeRan(name))
                continue;
            const auto value = Value(name, "cpu_per_buffer_us");
            const auto floorValue = Value(name, "floor_cpu_per_buffer_us");
            if (value)
                path.points.push_back({double(adapters), *value});
            if (floorValue)
                floor.points.push_back({double(adapters), *floorValue});
            lost.points.push_back({double(adapters), Value(name, "video_dropped").value_or(0) +
                                                         Value(name, "vbi_dropped").value_or(0) +
                                                         Value(name, "picture_gaps").value_or(0)});
        }
        cpu.series.push_back(path);
        cpu.series.push_back(floor);
        drops.series.push_back(lost);
    }
    vexbench::Chart latency{"Client latency at 8 adapters, real time", "latency (us)",
                            "samples at or below (%)", true, {}};
    for (const auto& [width, height] : kSizes) {
        const std::string name = RealtimeName(width, 8);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        latency.series.push_back(Distribution(size, name, "latency"));
        vexbench::Series floor = Distribution("floor, " + size, name, "floor_latency");
        floor.dashed = true;
        latency.series.push_back(floor);
    }
    WritePlot("performance-cpu.svg", cpu);
    WritePlot("performance-drops.svg", drops);
    WritePlot("performance-latency.svg", latency);
    out << "![CPU per buffer against adapters](performance-cpu.svg)\n\n"
           "![Drops against adapters](performance-drops.svg)\n\n"
           "![Latency distribution at 8 adapters](performance-latency.svg)\n\n";
}

void Realtime(std::ostream& out)
{
    out << "## 3. Adapters at 59.94 fields a second\n\n"
           "Each adapter has its own board, DirectDraw object and video port, with the "
           "video (a frame every two fields) and VBI (every field) streams running at once "
           "for the whole run (the VBI stream takes two fields for each video frame), four "
           "reads in flight each, one client thread a stream. Dropped: the DropCount the "
           "driver reported in each stream's last frame, summed; gaps: picture numbers a "
           "client never saw; a run that falls behind the field clock is cut short at half as "
           "long again as its fields take plus ten seconds (the streams cut short are "
           "counted). CPU and context switches (getrusage, the whole process, every "
           "thread) over the run, per buffer delivered (video and VBI). Latency: from "
           "DirectDraw setting a buffer's event to the client's thread running again with "
           "it, matched within each stream; a p99 is given from "
           << Format(kSamplesForP99, 0)
           << " samples on. Floor: the design's own threads with no work (per adapter a "
              "timer-paced field clock at 59.94 fields a second, a capture thread and a client "
              "thread per stream, the three hand-overs of a buffer on futexes), run right "
              "after each run in the same process, as many adapters, the driver unloaded. "
              "Counts past 256 adapters are run only while every smaller count held. The "
              "driver's own code takes "
           << Format(DriverInstructions("buffers"), 0)
           << " instructions a buffer and the whole process "
           << Format(DriverInstructions("buffers", true), 0)
           << " in the stepped trip (section 2, callgrind).\n\n";
    for (const auto& [width, height] : kSizes) {
        out << "### " << width << "x" << height << " YUY2 + VBI\n\n"
            << "| adapters | frames a stream (video) | video / VBI delivered | dropped video / "
               "VBI | gaps | streams cut short | CPU per buffer (us) | floor (us) | x floor | context switches "
               "per buffer | floor | latency p50 / p99 (us) | floor p50 / p99 (us) | cores "
               "busy | wall (s) |\n"
               "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
        for (int adapters : kAdapterCounts) {
            const std::string name = RealtimeName(width, adapters);
            const json* run = Find(name);
            if (run == nullptr)
                continue;
            if (!RealtimeRan(name)) {
                out << "| " << adapters << " | " << run->value("error_message", "not run")
                    << " | | | | | | | | | | | | | |\n";
                continue;
            }
            const auto cpu = Value(name, "cpu_per_buffer_us");
            const auto floor = Value(name, "floor_cpu_per_buffer_us");
            std::optional<double> multiple;
            if (cpu && floor && *floor > 0)
                multiple = *cpu / *floor;
            out << "| " << adapters << " | " << Format(Value(name, "frames_per_stream"), 0)
                << " | " << Format(Value(name, "video_delivered"), 0) << " / "
                << Format(Value(name, "vbi_delivered"), 0) << " | "
                << Format(Value(name, "video_dropped"), 0) << " / "
                << Format(Value(name, "vbi_dropped"), 0) << " | "
                << Format(Value(name, "picture_gaps"), 0) << " | "
                << Format(Value(name, "streams_cut_short"), 0) << " | " << Format(cpu) << " | "
                << Format(floor) << " | " << Format(multiple, 2) << " | "
                << Format(Value(name, "switches_per_buffer"), 2) << " | "
                << Format(Value(name, "floor_switches_per_buffer"), 2) << " | "
                << Format(Value(name, "latency_p50_us")) << " / " << P99(name, "latency")
                << " | " << Format(Value(name, "floor_latency_p50_us")) << " / "
                << P99(name, "floor_latency") << " | " << Format(Value(name, "cores_busy"), 2)
                << " | " << Format(Value(name, "wall_s")) << " |\n";
        }
        out << "\n";
    }
    Plots(out);
}

void Bus(std::ostream& out)
{
    out << "## 4. Bus cost of the board operations\n\n"
           "Counted from the board's I2C transaction log, each operation on its own, in "
           "this order on one board. Bytes on the wire: the address byte, the "
           "sub-address, the data written and read, and the address byte again after a "
           "repeated start. Bus time at the provider's 10 kHz clock: 100 us a bit time, "
           "each byte 8 bits plus its acknowledge bit, one bit time each for the start, "
           "a repeated start and the stop (clock stretching and the provider's own "
           "gaps not counted).\n\n"
           "| operation | transactions | bytes | bit times | bus time at 10 kHz (ms) |\n"
           "|---|---|---|---|---|\n";
    for (int index = 0;; ++index) {
        const std::string name = "BM_BusCost/" + std::to_string(index) + "/iterations:1";
        const json* run = Find(name);
        if (run == nullptr)
            break;
        out << "| " << run->value("label", "?") << " | "
            << Format(Value(name, "transactions"), 0) << " | " << Format(Value(name, "bytes"), 0)
            << " | " << Format(Value(name, "bit_times"), 0) << " | "
            << Format(Value(name, "bus_ms_at_10kHz")) << " |\n";
    }
    out << "\n";
}

void Dispatch(std::ostream& out)
{
    out << "## 5. Adapter request dispatch\n\n"
           "Adapter property gets through the host (its property-table checks, the "
           "driver's serialised adapter dispatch, the completion), each thread sending "
           "one at a time and waiting for it. The crossbar caps get answers from the "
           "driver's tables; the brightness get reads the decoder over the simulated "
           "I2C bus (which the simulation carries out without the 10 kHz timing).\n\n"
           "| property get | 1 thread (gets/s) | 4 threads (gets/s) | 4 threads: completed on "
           "another thread than the sender's (%) |\n|---|---|---|---|\n";
    for (const auto& [label, base] :
         {std::pair{"crossbar caps", "BM_PropertyGetCrossbarCaps"},
          std::pair{"proc-amp brightness", "BM_PropertyGetBrightness"}}) {
        out << "| " << label << " | "
            << Format(Value(std::string(base) + "/threads:1/iterations:1/real_time", "gets_per_s"), 0)
            << " | "
            << Format(Value(std::string(base) + "/threads:4/iterations:1/real_time", "gets_per_s"), 0)
            << " | "
            << Format(Value(std::string(base) + "/threads:4/iterations:1/real_time",
                            "completed_elsewhere_pct"))
            << " |\n";
    }
    out << "\nThe driver handles adapter requests one at a time: a request that arrives while "
           "another is in the driver waits in its queue and is completed by the thread "
           "that holds the adapter, so the sender pays a thread hand-over for it (see "
           "section 2) where a lone sender's request completes inline.\n\n";
}

void GstSource(std::ostream& out)
{
    out << "## 6. GStreamer: vexsrc against the tool\n\n"
           "`gst-launch-1.0 vexsrc fast=true num-buffers=N ! fakesink` against `vexsim capture "
           "--fast --frames N --out /dev/null`, each a whole process (board, driver, streams, "
           "exit), in turns. fps = N / the process's wall time, the median of the pairs; ratio "
           "= vexsrc fps / tool fps, the median of the pairs' ratios.\n\n"
           "| size | pairs x frames | vexsrc fps | tool fps | ratio (range) |\n"
           "|---|---|---|---|---|\n";
    for (const auto& [width, height] : kSizes) {
        const std::string name =
            Name("BM_GstSource/width:%d/height:%d/iterations:1/real_time", width, height);
        out << "| " << width << "x" << height << " YUY2 | " << Format(Value(name, "pairs"), 0)
            << " x " << Format(Value(name, "frames_a_run"), 0) << " | "
            << Format(Value(name, "gst_fps")) << " | " << Format(Value(name, "tool_fps"))
            << " | " << Format(Value(name, "ratio"), 3) << " ("
            << Format(Value(name, "ratio_min"), 3) << " to "
            << Format(Value(name, "ratio_max"), 3) << ") |\n";
    }
    out << "\n";
}

// The report into `path` whole, or not at all; the exit code.
int Write(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary);
        file << text;
        if (!file)
            return 1;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string machine;
    std::string outPath;
    std::vector<std::string> inputs;
    std::vector<std::string> pinned;
    std::vector<std::string> callgrind;
    bool clip = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--clip")
            clip = true;
        else if (arg == "--machine" && i + 1 < argc)
            machine = argv[++i];
        else if (arg == "--out" && i + 1 < argc)
            outPath = argv[++i];
        else if (arg == "--pinned" && i + 1 < argc)
            pinned.push_back(argv[++i]);
        else if (arg == "--callgrind" && i + 1 < argc)
            callgrind.push_back(argv[++i]);
        else
            inputs.push_back(arg);
    }
    if (outPath.empty() || inputs.empty()) {
        std::cerr << "usage: vexbench_report --machine FILE --out FILE [--pinned RESULT.json] "
                     "[--callgrind DUMP]... RESULT.json...\n"
                     "       vexbench_report --clip --machine FILE --out FILE CLIP.json\n";
        return 2;
    }
    try {
        for (const std::string& input : inputs)
            Load(input);
        for (const std::string& input : pinned)
            Load(input, pinnedRuns);
        for (const std::string& dump : callgrind) {
            const auto cost = vexbench::ReadDumpCost(dump, "/vexcap.so");
            if (!cost)
                throw std::runtime_error("cannot read " + dump);
            dumps.push_back(*cost);
        }
    } catch (const std::exception& error) {
        std::cerr << "vexbench_report: " << error.what() << "\n";
        return 1;
    }

    const size_t slash = outPath.rfind('/');
    plotDirectory = slash == std::string::npos ? "" : outPath.substr(0, slash + 1);

    std::ostringstream out;
    if (clip) {
        out << "# Performance: a clip on a board input\n\n"
               "Generated by `bench/run.sh` (or `bench/run.sh --clip`, this part alone) from "
               "the benchmark output of this run; do not edit by hand.\n\n";
        Machine(out, machine);
        vexbench::ClipSection(out, runs);
        return Write(outPath, out.str());
    }
    out << "# Performance\n\n"
           "Generated by `bench/run.sh` from the benchmark output of this run; do not "
           "edit by hand. A clip on a board input has its own report, "
           "[performance-clip.md](performance-clip.md).\n\n";
    Machine(out, machine);
    try {
        Goals(out);
        Throughput(out);
        PerBuffer(out);
        Realtime(out);
    } catch (const std::exception& error) {
        std::cerr << "vexbench_report: " << error.what() << "\n";
        return 1;
    }
    Bus(out);
    Dispatch(out);
    GstSource(out);
    return Write(outPath, out.str());
}

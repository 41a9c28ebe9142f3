// vexbench_report: docs/performance.md from vexbench's JSON output and the
// machine's description.
//
//   vexbench_report --machine FILE --out FILE RESULT.json...
//
// FILE of --machine holds "name: value" lines (CPU model, cores, ...), shown
// as they are. Every figure comes from the JSON; a benchmark missing from it
// is reported as missing.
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

std::string Verdict(std::optional<double> value, bool met)
{
    if (!value)
        return "not measured";
    return met ? "met" : "**not met**";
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

const char* kThroughput = "BM_Throughput/width:%d/height:%d/in_flight:%d/iterations:1200/real_time";
const char* kPerBuffer = "BM_PerBuffer/in_flight:%d/iterations:5000/real_time";
const char* kDriverShare = "BM_DriverShare/in_flight:%d/iterations:5000/real_time";
const char* kRealtime = "BM_Realtime/adapters:%d/iterations:1/real_time";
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

void Goals(std::ostream& out)
{
    const std::string big = Name(kThroughput, 640, 480, 4);
    const std::string perBuffer = Name(kPerBuffer, 8);
    const auto ratio = Value(big, "ratio");
    const auto cpu = Value(perBuffer, "cpu_p50_us");
    const auto latency = Value(perBuffer, "latency_p99_us");
    const std::string eight = Name(kRealtime, 8);
    const auto frames = Value(eight, "fewest_frames_of_a_stream");
    const auto dropped = Value(eight, "video_dropped");
    const auto vbiDropped = Value(eight, "vbi_dropped");
    const auto gaps = Value(eight, "picture_gaps");
    const bool noDrops = dropped && vbiDropped && gaps && *dropped == 0 && *vbiDropped == 0 &&
                         *gaps == 0;

    out << "## Goals\n\n| goal | measured | |\n|---|---|---|\n";
    out << "| throughput ratio at 640x480 (4 reads in flight) >= 0.9 | " << Format(ratio, 3) << " | "
        << Verdict(ratio, ratio && *ratio >= 0.9) << " |\n";
    const auto driverCpu = Value(Name(kDriverShare, 8), "driver_cpu_p50_us");
    out << "| CPU per buffer (fill excluded) of the driver itself: its capture thread plus the "
           "callers' time inside its routines, median < 5 us (section 2, second table, 8 in "
           "flight) | "
        << Format(driverCpu) << " us | " << Verdict(driverCpu, driverCpu && *driverCpu < 5)
        << " |\n";
    out << "| the same for the whole process, every thread, the three thread hand-overs "
           "included (section 2, first table, 8 in flight) | "
        << Format(cpu) << " us | " << Verdict(cpu, cpu && *cpu < 5) << " |\n";
    out << "| event-to-completion latency, p99 < 1 ms (section 2, 8 in flight) | " << Format(latency) << " us | "
        << Verdict(latency, latency && *latency < 1000) << " |\n";
    const auto fastLatency = Value(big, "latency_p99_us");
    out << "| the same latency at full speed, 640x480 (section 1) | " << Format(fastLatency)
        << " us | " << Verdict(fastLatency, fastLatency && *fastLatency < 1000) << " |\n";
    const auto eightLatency = Value(eight, "latency_p99_us");
    out << "| the same latency with 8 adapters at 59.94 fields/s (section 3) | "
        << Format(eightLatency) << " us | "
        << Verdict(eightLatency, eightLatency && *eightLatency < 1000) << " |\n";
    out << "| 8 adapters, video + VBI, 3,000 frames a stream, none dropped | "
        << Format(frames, 0) << " frames in the shortest stream; dropped video "
        << Format(dropped, 0) << ", VBI " << Format(vbiDropped, 0) << ", gaps "
        << Format(gaps, 0) << " | "
        << Verdict(frames, frames && *frames >= 3000 && noDrops) << " |\n\n";
}

void Throughput(std::ostream& out)
{
    out << "## 1. Throughput: the whole path against the bare fill\n\n"
           "The video port runs as fast as it goes (a field as soon as a buffer is held); "
           "every read is completed through the host, the driver module, its capture "
           "thread and the DirectDraw model, then sent again, the client's own buffers "
           "used in place. After it the bare fill writes the same test pattern into the "
           "same buffers, frame after frame, with nothing in between. Ratio = path fps / "
           "fill fps. The goal uses four reads in flight.\n\n"
           "| size | reads in flight | path fps | bare fill fps | ratio | latency p50 / p99 / "
           "max (us) | |\n|---|---|---|---|---|---|---|\n";
    for (const auto& [width, height, inFlight] :
         {std::tuple{320, 240, 4}, std::tuple{640, 480, 4}, std::tuple{320, 240, 8},
          std::tuple{640, 480, 8}}) {
        const std::string name = Name(kThroughput, width, height, inFlight);
        out << "| " << width << "x" << height << " YUY2 | " << inFlight << " | "
            << Format(Value(name, "path_fps")) << " | " << Format(Value(name, "fill_fps"))
            << " | " << Format(Value(name, "ratio"), 3) << " | "
            << Format(Value(name, "latency_p50_us")) << " / "
            << Format(Value(name, "latency_p99_us")) << " / "
            << Format(Value(name, "latency_max_us")) << " | " << Repetitions(name) << " |\n";
    }
    // With n reads in flight the port has n - 1 buffers to fill while one
    // travels back to the client and returns; when that trip outlasts their
    // fill, the port rests.
    const std::string four = Name(kThroughput, 640, 480, 4);
    const auto fill = Value(four, "fill_fps");
    const auto p99 = Value(four, "latency_p99_us");
    if (fill && p99 && *fill > 0)
        out << "\nAt 640x480 with four reads in flight the port has three buffers to fill "
               "(" << Format(3e3 / *fill, 2) << " ms of bare fill) while the fourth travels "
               "back to the client and is sent again; the hand-back alone (event to "
               "completion) takes "
            << Format(*p99 / 1000, 2) << " ms at the 99th percentile. When a trip outlasts "
               "the fill of the buffers still held, the port rests: that is what more reads "
               "in flight buy back (the 8-in-flight rows).\n";
    out << "\n";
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

void PerBuffer(std::ostream& out)
{
    out << "## 2. Per-buffer overhead and latency; 3. reads in flight\n\n"
           "The port is stepped by the benchmark, two fields a frame, and writes no "
           "picture (the fill is excluded). CPU per buffer is the process's CPU time "
           "(every thread, kernel time included) from the two fields' arrival until the "
           "client has the completed read and has sent the next one. Latency runs from "
           "DirectDraw's record of the buffer, made just before it sets the buffer's "
           "event, to the host's completion hook for that read. 320x240 YUY2. The "
           "second table below takes the driver's own share apart.\n\n"
           "| reads in flight | CPU per buffer p50 (us) | CPU p99 (us) | latency p50 (us) | "
           "p99 (us) | max (us) | |\n|---|---|---|---|---|---|---|\n";
    for (int inFlight : {2, 8, 32}) {
        const std::string name = Name(kPerBuffer, inFlight);
        out << "| " << inFlight << " | " << Format(Value(name, "cpu_p50_us")) << " | "
            << Format(Value(name, "cpu_p99_us")) << " | "
            << Format(Value(name, "latency_p50_us")) << " | "
            << Format(Value(name, "latency_p99_us")) << " | "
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
}

void Realtime(std::ostream& out)
{
    out << "## 3. Adapters at 59.94 fields a second\n\n"
           "Each adapter has its own board, DirectDraw object and video port, with the "
           "video (320x240, a frame every two fields) and VBI (every field) streams "
           "running at once, four reads in flight each, one client thread a stream. "
           "Dropped: the DropCount the driver reported in each stream's last frame, "
           "summed; gaps: picture numbers a client never saw. CPU per adapter: the "
           "process's CPU time over the wall time of the run, divided by the "
           "adapters, in per cent of one core.\n\n"
           "| adapters | frames a stream | video delivered | VBI delivered | video dropped | "
           "VBI dropped | gaps | CPU per adapter (%) | latency p50 / p99 / max (us) | wall (s) |\n"
           "|---|---|---|---|---|---|---|---|---|---|\n";
    for (int adapters : {1, 4, 8}) {
        const std::string name = Name(kRealtime, adapters);
        out << "| " << adapters << " | " << Format(Value(name, "frames_per_stream"), 0) << " | "
            << Format(Value(name, "video_delivered"), 0) << " | "
            << Format(Value(name, "vbi_delivered"), 0) << " | "
            << Format(Value(name, "video_dropped"), 0) << " | "
            << Format(Value(name, "vbi_dropped"), 0) << " | "
            << Format(Value(name, "picture_gaps"), 0) << " | "
            << Format(Value(name, "cpu_per_adapter_pct"), 2) << " | "
            << Format(Value(name, "latency_p50_us")) << " / "
            << Format(Value(name, "latency_p99_us")) << " / "
            << Format(Value(name, "latency_max_us")) << " | "
            << Format(Value(name, "wall_s")) << " |\n";
    }
    out << "\n";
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

}  // namespace

int main(int argc, char** argv)
{
    std::string machine;
    std::string outPath;
    std::vector<std::string> inputs;
    std::vector<std::string> pinned;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--machine" && i + 1 < argc)
            machine = argv[++i];
        else if (arg == "--out" && i + 1 < argc)
            outPath = argv[++i];
        else if (arg == "--pinned" && i + 1 < argc)
            pinned.push_back(argv[++i]);
        else
            inputs.push_back(arg);
    }
    if (outPath.empty() || inputs.empty()) {
        std::cerr << "usage: vexbench_report --machine FILE --out FILE [--pinned RESULT.json] RESULT.json...\n";
        return 2;
    }
    try {
        for (const std::string& input : inputs)
            Load(input);
        for (const std::string& input : pinned)
            Load(input, pinnedRuns);
    } catch (const std::exception& error) {
        std::cerr << "vexbench_report: " << error.what() << "\n";
        return 1;
    }

    std::ostringstream out;
    out << "# Performance\n\n"
           "Generated by `bench/run.sh` from the benchmark output of this run; do not "
           "edit by hand.\n\n";
    Machine(out, machine);
    Goals(out);
    Throughput(out);
    PerBuffer(out);
    Realtime(out);
    Bus(out);
    Dispatch(out);

    const std::string temporary = outPath + ".tmp";
    {
        std::ofstream file(temporary);
        file << out.str();
        if (!file)
            return 1;
    }
    return std::rename(temporary.c_str(), outPath.c_str()) == 0 ? 0 : 1;
}

/*
 * Turns benchmark results, looked up by full run name, into a Markdown section with three tables:
 * whole-process frame rates, boards in real time with a process each, and adapters sharing one
 * process. Figures take one path: a lookup yields an optional number and a formatter makes it
 * text, so an absent run or counter shows as a word in its cell and the table keeps its shape. The
 * caller's map is only read.
 */
#include "bench/clip_report.h"

#include <cstdio>
#include <optional>

namespace vexbench {
namespace {

std::optional<double> Counter(const std::map<std::string, nlohmann::json>& runs,
                              const std::string& name, const char* counter)
{
    // The contains() check has to come before the indexing, because operator[] on a const json
    // must not be given a key that is absent. A counter stored as a string or null counts as
    // absent too.
    const auto found = runs.find(name);
    if (found == runs.end() || !found->second.contains(counter) ||
        !found->second[counter].is_number())
        return std::nullopt;
    return found->second[counter].get<double>();
}

// Rounds to the given decimals: 29.97 becomes "30" with none and "29.97" with two.
std::string Figure(std::optional<double> value, int decimals = 0)
{
    if (!value)
        return "missing";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

}  // namespace

void ClipSection(std::ostream& out, const std::map<std::string, nlohmann::json>& runs)
{
    // Google Benchmark appends these parts for Iterations(1) and UseManualTime(). The map is
    // searched by exact name, such as BM_ClipFast/width:720/height:480/iterations:1/manual_time,
    // so a change to the registration must be made here as well.
    const std::string suffix = "/iterations:1/manual_time";
    out << "## A clip on a board input\n\n"
        << "One H.264 clip of 720x480 at 29.97 frames a second (600 frames of ffmpeg's "
           "`testsrc2`), made and measured in this run by `vexclipbench`: ffmpeg decoding it to "
           "nothing (`ffmpeg -i clip.mp4 -f null -`), and `vexsim --source 0=clip.mp4 capture "
           "--fast` taking it through the board's decode thread, the chip model, the driver and "
           "DirectDraw, each a process timed whole.\n\n"
        << "| run | frames a second |\n|---|---|\n";
    // The order matters: the percentage below picks rows 0 and 2 by index.
    const struct {
        const char* label;
        std::string name;
    } rows[] = {
        {"ffmpeg -f null, one thread", "BM_ClipFfmpegNull/threads:1" + suffix},
        {"ffmpeg -f null, its own thread count", "BM_ClipFfmpegNull/threads:0" + suffix},
        {"vexsim capture --fast, 720x480", "BM_ClipFast/width:720/height:480" + suffix},
        {"vexsim capture --fast, 320x240", "BM_ClipFast/width:320/height:240" + suffix},
    };
    for (const auto& row : rows)
        out << "| " << row.label << " | " << Figure(Counter(runs, row.name, "fps")) << " |\n";
    const auto oneThread = Counter(runs, rows[0].name, "fps");
    const auto fast = Counter(runs, rows[2].name, "fps");
    // With 600 and 450 frames a second this prints 75%. Without both rates, or with a zero
    // divisor, the sentence is left out.
    if (oneThread && fast && *oneThread > 0)
        out << "\nAt 720x480 the capture runs at " << Figure(*fast / *oneThread * 100) << "% of "
            << "ffmpeg's one-thread decoding (the board's decoder uses one thread).\n";
    // The clip length in the heading comes from the one-board run: 300 frames at 30000/1001 a
    // second give 10.01 s.
    out << "\nIn real time, boards capturing the clip at 720x480 at once (one vexsim process "
           "each, 300 frames a board):\n\n"
        << "| boards | frames / asked | dropped | slowest board (frames a second) | wall time (s) "
           "for " << Figure(Counter(runs, "BM_ClipRealtime/boards:1" + suffix, "clip_s"), 2)
        << " s of clip |\n|---|---|---|---|---|\n";
    for (const int boards : {1, 8}) {
        const std::string name = "BM_ClipRealtime/boards:" + std::to_string(boards) + suffix;
        out << "| " << boards << " | " << Figure(Counter(runs, name, "frames")) << " / "
            << Figure(Counter(runs, name, "asked")) << " | "
            << Figure(Counter(runs, name, "dropped")) << " | "
            << Figure(Counter(runs, name, "slowest_fps"), 2) << " | "
            << Figure(Counter(runs, name, "wall_s"), 2) << " |\n";
    }
    out << "\nIn real time, adapters of one process (`vexbench`, one driver, each board decoding "
           "the clip on its own input 0), video at 720x480 and VBI, "
        << Figure(Counter(runs, "BM_ClipAdapters/adapters:1/iterations:1/real_time",
                          "frames_per_stream"))
        << " frames a stream:\n\n"
           "| adapters | video frames / asked | dropped (video + VBI) | picture gaps | cores busy "
           "| client latency p99 (us) |\n|---|---|---|---|---|---|\n";
    // These runs are registered with UseRealTime(), hence the other name ending.
    for (const int adapters : {1, 8}) {
        const std::string name =
            "BM_ClipAdapters/adapters:" + std::to_string(adapters) + "/iterations:1/real_time";
        // Frames asked are for video alone: 600 a stream on 8 adapters make 4800. The sum of drops
        // needs both counters, since one alone would pass for the total.
        const auto perStream = Counter(runs, name, "frames_per_stream");
        const auto videoDropped = Counter(runs, name, "video_dropped");
        const auto vbiDropped = Counter(runs, name, "vbi_dropped");
        out << "| " << adapters << " | " << Figure(Counter(runs, name, "video_delivered")) << " / "
            << Figure(perStream ? std::optional<double>(*perStream * adapters) : std::nullopt)
            << " | "
            << Figure(videoDropped && vbiDropped ? std::optional<double>(*videoDropped + *vbiDropped)
                                                 : std::nullopt)
            << " | " << Figure(Counter(runs, name, "picture_gaps")) << " | "
            << Figure(Counter(runs, name, "cores_busy"), 2) << " | "
            << Figure(Counter(runs, name, "latency_p99_us")) << " |\n";
    }
    out << "\n";
}

}  // namespace vexbench

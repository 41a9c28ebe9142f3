/*
 * Registers the options of the capture command and runs it. AddCaptureCommand binds CLI11 options
 * to a CaptureOptions; RunCapture turns these into a frame count, output names and a
 * CaptureRequest, refusing what it can before the engine starts. During the capture, callbacks
 * pass frames to CaptureOutputs and counts to the progress displays, and a failed progress report
 * ends the capture through the same poll as a signal. The picture options and the checks of output
 * names and terminals stand apart from the capture, so other commands can call them.
 */
#include "tools/capture_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "client/catalogue.h"
#include "client/cli_values.h"
#include "client/properties.h"
#include "tools/capture_outputs.h"
#include "tools/progress_report.h"
#include "tools/rate_choice.h"
#include "tools/source_options.h"

namespace vexsim::tool {
namespace {

using nlohmann::json;

// Zero takes the plural: 0 reads, 1 read, 2 reads.
std::string Count(uint64_t count, const char* thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Why fewer frames came than the capture's length asked for.
std::string Shortfall(const CaptureResult& result, int asked)
{
    std::string why;
    // The first reason follows a colon and later ones a comma, as in "7 of 10 frames: interrupted
    // after 8 frame periods, 1 read came back empty". With no reason the text ends after "frames".
    const auto add = [&](const std::string& reason) {
        why += (why.empty() ? ": " : ", ") + reason;
    };
    if (result.interrupted)
        add("interrupted after " + std::to_string(result.periods) + " frame periods");
    if (result.refusedBuffers > 0)
        add("DirectDraw refused " + Count(result.refusedBuffers, "buffer"));
    if (result.emptyReads > 0)
        add(Count(result.emptyReads, "read") + " came back empty");
    if (result.drops > 0)
        add("the driver counted " + std::to_string(result.drops) + " dropped");
    return std::to_string(result.frames) + " of " + std::to_string(asked) + " frames" + why;
}

// --format, or the extension of --out: .yuv is the driver's own bytes.
VideoFormat FormatOf(const CaptureOptions& options)
{
    const std::string& path = options.y4m;
    // The length must exceed 4, so a path that is just .yuv does not count as having the
    // extension; clip.yuv does.
    const bool yuv = path.size() > 4 && path.compare(path.size() - 4, 4, ".yuv") == 0;
    // A given --format wins over the extension: y4m with a .yuv path falls through to the last
    // return. No extension selects uyvy, so it has to be asked for by name.
    if (options.format == "yuyv" || (options.format.empty() && yuv))
        return VideoFormat::Yuyv;
    if (options.format == "uyvy")
        return VideoFormat::Uyvy;
    return VideoFormat::Y4m;
}

}  // namespace

// CLI11 keeps references to these strings, so the Picture must live until parsing is over. An
// option that is not given leaves its string empty, which ApplyPicture skips.
void AddPictureOptions(CLI::App* command, Picture* picture)
{
    command->add_option("--input", picture->input, "crossbar input to route: 0 (bars) or 1 (ramp)")
        ->type_name("0|1|bars|ramp")
        ->check(Plain(CLI::IsMember({"0", "1", "bars", "ramp"})));
    const struct {
        const char* name;
        std::string* value;
        const char* help;
    } controls[] = {{"--brightness", &picture->brightness, "proc-amp brightness"},
                    {"--contrast", &picture->contrast, "proc-amp contrast"},
                    {"--saturation", &picture->saturation, "proc-amp saturation"},
                    {"--hue", &picture->hue, "proc-amp hue"}};
    // Parsing admits any 32-bit integer, since the limits that count are the driver's own;
    // ApplyPicture reads those from the running driver and compares.
    for (const auto& control : controls)
        command->add_option(control.name, *control.value, control.help)
            ->type_name("0..255")
            ->check(Plain(IntegerIn(-2147483648LL, 2147483647LL)));
}

// Needs a started engine, because ranges are read from its adapter and values set through it.
// Controls are handled in table order and the first error returns, with those before it already
// set.
int ApplyPicture(Engine& engine, const Picture& picture)
{
    const struct {
        const char* name;
        const char* option;
        const std::string& text;
    } wanted[] = {{"crossbar.route", "--input", picture.input},
                  {"procamp.brightness", "--brightness", picture.brightness},
                  {"procamp.contrast", "--contrast", picture.contrast},
                  {"procamp.saturation", "--saturation", picture.saturation},
                  {"procamp.hue", "--hue", picture.hue}};
    for (const auto& [name, option, text] : wanted) {
        if (text.empty())
            continue;
        const PropertyInfo& property = *FindProperty(name);
        long long value = 0;
        if (std::string error = ParseValue(property, text, &value); !error.empty())
            return Usage(error);
        const ValuesRecord range = ReadValuesRecord(engine.Adapter(), property);
        // The range is enforced only when the driver reports both ends. If it reports 0 and 255, a
        // brightness of 256 is a usage error and is not sent.
        if (range.minimum && range.maximum && (value < *range.minimum || value > *range.maximum))
            return Usage(std::string(option) + " " + text + ": the driver takes " +
                         std::to_string(*range.minimum) + " to " +
                         std::to_string(*range.maximum) + " (" + name + ")");
        const SetOutcome outcome = SetAndReadBack(engine.Adapter(), property, value);
        if (!outcome.error.empty())
            return Fail(outcome.error);
    }
    return 0;
}

// Each given option is compared with those listed before it, so the message names the earlier one
// first. Options that are null or were not on the command line are skipped, so a caller can pass
// its full list.
std::string CheckOutputNames(const std::vector<std::pair<CLI::Option*, std::string>>& outputs,
                             bool noOverwrite)
{
    std::vector<std::pair<std::string, std::string>> named;  // identity, option
    for (const auto& [option, path] : outputs) {
        if (option == nullptr || option->count() == 0)
            continue;
        // An option given an empty string has to stop here: RunCapture and CaptureOutputs take an
        // empty path to mean that the output is not wanted, and would drop it without a word.
        if (path.empty())
            return option->get_name() + " needs a file name (or - for standard output)";
        const std::string identity = OutputIdentity(path);
        // Files are compared by OutputIdentity rather than by spelling; an empty identity matches
        // nothing.
        for (const auto& [other, otherName] : named)
            if (!identity.empty() && identity == other)
                return otherName + " and " + option->get_name() + " name the same file, " + path;
        named.emplace_back(identity, option->get_name());
        struct stat info;
        // Only a regular file counts as existing output, so with -n a device such as /dev/null or
        // a named pipe still passes, as does standard output.
        if (noOverwrite && path != "-" && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return option->get_name() + " " + path + " exists (-n keeps it; -y replaces it)";
    }
    return {};
}

std::string RefuseTerminal(const std::string& option, const std::string& path)
{
    struct stat info, standardOutput;
    // Standard output is recognised by - or by device and inode, so /dev/stdout or the terminal's
    // own device path is caught too. A path that stat cannot examine, such as a file not made yet,
    // does not count.
    const bool toStandardOutput =
        path == "-" || (!path.empty() && stat(path.c_str(), &info) == 0 &&
                        fstat(STDOUT_FILENO, &standardOutput) == 0 &&
                        info.st_dev == standardOutput.st_dev && info.st_ino == standardOutput.st_ino);
    if (toStandardOutput && isatty(STDOUT_FILENO))
        return option + " " + path +
               ": standard output is a terminal, and the output is binary; name a file or "
               "pipe it (vexsim capture --out - | ffplay -)";
    return {};
}

// The options object must outlive both parsing and the run: CLI11 writes into its fields, and the
// CLI::Option pointers stored in it are asked later whether the user gave them. The command owns
// those options, so the app has to live as long.
CLI::App* AddCaptureCommand(CLI::App& app, CaptureOptions* options)
{
    CLI::App* command = app.add_subcommand("capture", "capture video frames");
    command->add_option("--size", options->size, "WIDTHxHEIGHT")
        ->capture_default_str()
        ->type_name("80x60..720x480")
        ->check(Plain(SizeValue()));
    command->add_option("--fps", options->fps,
                        "frames a second, N or N/D: 59.94 over a whole number of fields "
                        "(30 is 30000/1001); another rate takes the nearest, with a warning")
        ->capture_default_str()
        ->type_name("0.1..59.94")
        ->check(Plain(RateValue()));
    CLI::Option* frames =
        command->add_option("--frames", options->frames,
                            "frame periods to capture (0: until interrupted)")
            ->capture_default_str()
            ->type_name("0..100000")
            ->check(Plain(IntegerIn(0, 100000)));
    // The option is kept so that RunCapture can tell a given -t from the default duration. Giving
    // it together with --frames is a parse error.
    options->durationOption =
        command->add_option("-t,--duration", options->duration, "seconds to capture, instead of --frames")
            ->type_name("SECONDS")
            ->check(Plain(RealIn(0.001, 1e6)))
            ->excludes(frames);
    // Bound to no variable: replacing happens anyway, and the flag matters only for its conflict
    // with -n.
    CLI::Option* overwrite =
        command->add_flag("-y", "replace an existing output file (the default)");
    command->add_flag("-n", options->noOverwrite, "refuse an existing output file")
        ->excludes(overwrite);
    command->add_option("--buffers", options->buffers, "reads kept in flight")
        ->capture_default_str()
        ->type_name("1..16")
        ->check(Plain(IntegerIn(1, 16)));
    // The pointers kept for --out, --png, --log and --progress go to CheckOutputNames, which needs
    // to know which were given and under what name.
    options->y4mOption = command->add_option(
        "--out", options->y4m, "the frames: a file (.y4m Y4M, .yuv the driver's YUY2 bytes), or - "
                               "for standard output")
        ->type_name("FILE");
    command->add_option("--format", options->format,
                        "what --out holds: y4m (4:2:2 planar), yuyv (the driver's own bytes) "
                        "or uyvy (those with each byte pair swapped); by default from the "
                        "extension, else y4m")
        ->type_name("y4m|yuyv|uyvy")
        ->check(Plain(CLI::IsMember({"y4m", "yuyv", "uyvy"})));
    options->pngOption =
        command->add_option("--png", options->png, "PNG of the frames (a contact sheet)")
        ->type_name("FILE");
    command->add_option("--png-every", options->pngEvery,
                        "every Kth frame on the contact sheet, from the first")
        ->capture_default_str()
        ->type_name("1..100000")
        ->check(Plain(IntegerIn(1, 100000)));
    options->logOption =
        command->add_option("--log", options->log, "JSON lines, one a completed read")
        ->type_name("FILE");
    options->progressOption = command->add_option(
        "--progress", options->progress,
        "key=value lines after every frame period, as ffmpeg's -progress (- for standard "
        "output)")
        ->type_name("FILE");
    CLI::Option* fast = command->add_flag("--fast", options->fast, "fields as fast as they go");
    command->add_flag("--realtime", "59.94 fields a second (the default)")->excludes(fast);
    // The check starts at 0, so the default of -1 cannot be typed and stays distinct from every
    // frame number. The same holds for --mode-change-at.
    command->add_option("--skip-fields-at", options->skipAt,
                        "the port loses two frames' fields before this frame (from 0)")
        ->type_name("FRAME")
        ->check(Plain(IntegerIn(0, 100000)));
    command->add_option("--mode-change-at", options->modeChangeAt,
                        "the display mode changes before this frame (from 0)")
        ->type_name("FRAME")
        ->check(Plain(IntegerIn(0, 100000)));
    command->add_option("--surface-origin", options->surfaceOrigin,
                        "the first surface line the video port writes")
        ->capture_default_str()
        ->type_name("0..400")
        ->check(Plain(IntegerIn(0, 400)));
    AddPictureOptions(command, &options->picture);
    return command;
}

namespace {

// An open-ended capture has asked at 0. Size and rate come from the outputs, which received them
// when the capture started, so they are the negotiated ones and not the typed ones. The JSON
// duration is in units of 100 ns.
void PrintSummary(const Global& global, int asked, const CaptureResult& result,
                  const CaptureOutputs& outputs)
{
    const FrameLayout& layout = outputs.Layout();
    if (global.json) {
        Results() << json{{"frames", result.frames},
                          {"asked", asked},
                          {"dropped", result.drops},
                          {"empty", result.emptyReads},
                          {"refused_buffers", result.refusedBuffers},
                          {"interrupted", result.interrupted},
                          {"width", layout.width},
                          {"height", layout.height},
                          {"rate", outputs.Rate().Text()},
                          {"fps", outputs.Rate().PerSecond()},
                          {"duration", outputs.Span()}}
                         .dump()
                  << "\n";
        return;
    }
    std::ostringstream fps;
    // Four significant digits, so 30000/1001 prints as 29.97; the JSON form carries the unrounded
    // number.
    fps.precision(4);
    fps << outputs.Rate().PerSecond();
    Results() << result.frames << (result.frames == 1 ? " frame of " : " frames of ") << layout.width << "x" << layout.height << " at "
              << fps.str() << " frames a second, " << result.drops << " dropped";
    if (result.emptyReads > 0)
        Results() << ", " << result.emptyReads << " returned empty";
    Results() << "\n";
}

}  // namespace

// Refusals caused by the options return through Usage, failures while running through Fail. A
// return before outputs.Finish() leaves the capture's files uncommitted.
int RunCapture(const Global& global, const CaptureOptions& options)
{
    Size size;
    // No failure is looked for, because --size passed the SizeValue check when the command line
    // was parsed.
    ParseSize(options.size, &size);
    const RateChoice rate = ChooseRate(options.fps, size.height > kFieldLines);
    if (!rate.error.empty())
        return Usage(rate.error);
    int frames = options.frames;
    if (options.durationOption != nullptr && options.durationOption->count() > 0) {
        // Uses the rate that was chosen, not the one typed: -t 2 at 30000/1001 is 59.94 periods,
        // rounded to 60 frames.
        const double periods =
            std::round(options.duration * RateOfFields(rate.fields).PerSecond());
        // Holds -t to the same ceiling as --frames: 4000 seconds at 29.97 would be about 119880
        // frames and is refused.
        if (periods > 100000)
            return Usage("-t: " + options.durationOption->as<std::string>() +
                         " seconds are more than 100000 frames at --fps " + options.fps);
        // A very short -t such as 0.001 rounds to 0 periods, and 0 frames would mean a capture
        // without end, so at least one frame is asked for.
        frames = std::max(1, static_cast<int>(periods));
    }
    if (std::string error = CheckOutputNames({{options.y4mOption, options.y4m},
                                              {options.pngOption, options.png},
                                              {options.logOption, options.log},
                                              {options.progressOption, options.progress}},
                                             options.noOverwrite);
        !error.empty())
        return Usage(error);
    // Only these two outputs are binary; the log and the progress report are text and may go to a
    // terminal.
    for (const auto& [option, path] : {std::pair{"--out", options.y4m}, {"--png", options.png}})
        if (std::string error = RefuseTerminal(option, path); !error.empty())
            return Usage(error);
    // The contact sheet is built with a fixed number of tiles before the first frame, which an
    // open-ended capture cannot supply.
    if (frames == 0 && !options.png.empty())
        return Usage("--png: a contact sheet needs a capture of a fixed length (--frames N or "
                     "-t SECONDS)");
    CaptureOutputNames names{options.y4m, options.png, options.log, FormatOf(options),
                             0, options.pngEvery, global.json};
    // Rounds up, because the first frame is always on the sheet: 10 frames with every 3rd taken
    // need (10 + 2) / 3 = 4 tiles, for frames 0, 3, 6 and 9.
    names.sheetTiles = (static_cast<size_t>(frames) + options.pngEvery - 1) /
                       static_cast<size_t>(options.pngEvery);
    const size_t mostTiles = ContactSheet::MostTiles(FrameLayout{size.width, size.height, 0});
    // The suggested step scales the current one by how many times too large the sheet is, rounded
    // up: 1000 tiles where 300 fit, at every 2nd frame, gives 4 * 2 = every 8th.
    if (!options.png.empty() && names.sheetTiles > mostTiles)
        return Usage("--png: a contact sheet of " + std::to_string(names.sheetTiles) +
                     " frames of " + options.size + " is too large (at most " +
                     std::to_string(mostTiles) + " frames of that size); take every Kth frame with --png-every " +
                     std::to_string((names.sheetTiles + mostTiles - 1) / mostTiles * options.pngEvery) +
                     " or more");
    if (!rate.warning.empty())
        Warn(rate.warning);
    // Every output is opened before the driver is touched.
    CaptureOutputs outputs(names);
    if (std::string error = outputs.Open(); !error.empty())
        return Fail(error);

    ProgressReport report;
    if (!options.progress.empty()) {
        if (std::string error = report.Open(options.progress); !error.empty())
            return Fail(error);
        // With the report on standard output, the results move to standard error so that the two
        // do not mix.
        if (report.IsStandardOutput())
            ResultsToStandardError();
    }

    CatchInterrupt();
    EngineConfig config;
    config.videoSurfaceOrigin = options.surfaceOrigin;
    Engine engine;
    if (int failed = StartEngine(global, engine, config))
        return failed;
    // The range comes from the running driver, so this check has to wait until the engine has
    // started, unlike the option checks above.
    const std::optional<CaptureCoverage> coverage = CoverageOf(ReadCatalogue(engine.Adapter()));
    if (!coverage)
        return Fail("the driver's catalogue has no capture range");
    if (std::string error = CheckCapture(*coverage, size.width, size.height,
                                         RateOfFields(rate.fields).PerSecond());
        !error.empty())
        return Usage(error);
    // Set before the capture begins, so that its frames are taken with the chosen input and
    // controls.
    if (int failed = ApplyPicture(engine, options.picture))
        return failed;

    ProgressLine progress(global, frames, "frame", "fps");
    CaptureRequest request;
    request.width = size.width;
    request.height = size.height;
    request.fieldsPerFrame = rate.fields;
    request.frames = frames;
    request.buffers = options.buffers;
    request.realtime = !options.fast;
    request.skipAtFrame = options.skipAt;
    request.modeChangeAtFrame = options.modeChangeAt;
    // The callbacks hold references to locals of this function, which stay alive because
    // CaptureVideo is called and returns here.
    request.started = [&](const FrameLayout& layout, unsigned fieldsPerFrame) {
        return outputs.Start(layout, fieldsPerFrame);
    };
    request.frame = [&](const Frame& frame) { return outputs.Take(frame); };
    // Keeps the first failed report write. Once set, it stops further writes and makes
    // request.interrupted answer true, so the capture ends early; it is returned as a failure
    // before cutShort is computed, so it cannot pass for a signal.
    std::string reportError;
    request.progress = [&](int periods) {
        progress.Show(periods, outputs.Drops());
        if (report.IsOpen() && reportError.empty())
            reportError = report.Write(outputs.Pictures(), outputs.Drops(), outputs.Span(), false);
    };
    request.interrupted = [&] { return Interrupted() || !reportError.empty(); };
    const CaptureResult result = engine.CaptureVideo(request);
    progress.Finish();
    if (!result.error.empty())
        return Fail(result.error);
    // The closing block differs from the periodic ones by its last argument, true, and is written
    // once the picture count and span are final.
    if (report.IsOpen() && reportError.empty())
        reportError = report.Write(outputs.Pictures(), outputs.Drops(), outputs.Span(), true);
    if (!reportError.empty())
        return Fail(reportError);
    // A capture of a fixed length that a signal cut short says so in its
    // exit code; an open-ended one ends so.
    const bool cutShort = result.interrupted && frames > 0;
    // Returns ahead of Finish, so a capture without a picture puts no file in place. The error
    // line is printed in both cases, but an interrupt decides the exit code.
    if (result.frames == 0) {
        const int failed = Fail("no frame arrived: " + Shortfall(result, frames));
        return result.interrupted ? InterruptedExit() : failed;
    }
    // Files are put in place before the summary is printed, and a capture that fell short still
    // keeps the frames it got.
    if (std::string error = outputs.Finish(); !error.empty())
        return Fail(error);
    if (frames > 0 && result.frames < static_cast<unsigned>(frames))
        Note(Shortfall(result, frames));
    PrintSummary(global, frames, result, outputs);
    // Called even for a capture cut short, whose interrupted exit code then takes precedence over
    // the one returned here.
    const int signalLost = ReportSignalLoss(engine);
    return cutShort ? InterruptedExit() : signalLost;
}

}  // namespace vexsim::tool

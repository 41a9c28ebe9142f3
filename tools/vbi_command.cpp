/*
 * Declares the options of the vbi command and carries out its capture in one pass. Output names
 * are checked and files opened before the engine starts, so a bad path costs no capture. Each
 * field then goes through one callback, which writes the raw bytes, keeps samples for the PNG,
 * feeds the caption receiver and prints results. After the capture the PNG is encoded and the
 * files are committed, and only then are missing captions or a short run reported. RunVbi needs
 * the option pointers that AddVbiCommand stores, so one VbiOptions has to serve both.
 */
#include "tools/vbi_command.h"

#include <cstdio>
#include <memory>
#include <ostream>

#include <nlohmann/json.hpp>

#include "sim/board/caption_receiver.h"
#include "tools/capture_command.h"
#include "client/cli_values.h"
#include "tools/output_file.h"
#include "tools/pictures.h"
#include "tools/source_options.h"

namespace vexsim::tool {
namespace {

using nlohmann::json;

// Width of the PNG, one pixel a sample; its height follows from the bytes kept. The help text and
// the closing summary spell the same number out, so they have to change with it.
constexpr int kLineSamples = 1600;
// The PNG shows the lines of this many fields at most (ten seconds).
constexpr int kPictureFields = 600;

// The sampling a VBI info header announces (its line start time is in
// hundredths of a microsecond).
board::VbiSampling SamplingOf(const KS_VBIINFOHEADER& info)
{
    board::VbiSampling sampling;
    sampling.samplingFrequency = info.SamplingFrequency;
    sampling.startLine = info.StartLine;
    sampling.endLine = info.EndLine;
    sampling.samplesPerLine = info.SamplesPerLine;
    sampling.strideInBytes = info.StrideInBytes;
    // Dividing by 100.0 rather than 100 keeps the fraction: 1022 becomes 10.22 microseconds.
    sampling.lineStartMicroseconds = info.ActualLineStartTime / 100.0;
    return sampling;
}

// Indexed by a caption's channel minus one, so channel numbers must lie in 1 to 4.
const char* const kChannelNames[] = {"CC1", "CC2", "CC3", "CC4"};

}  // namespace

CLI::App* AddVbiCommand(CLI::App& app, VbiOptions* options)
{
    CLI::App* command = app.add_subcommand("vbi", "capture VBI fields");
    command->add_option("--fields", options->fields, "VBI fields to capture")
        ->capture_default_str()
        ->type_name("1..100000")
        ->check(Plain(IntegerIn(1, 100000)));
    options->rawOption =
        command->add_option("--raw", options->raw, "raw 8-bit samples, or - for standard output")
        ->type_name("FILE");
    options->pngOption = command->add_option(
        "--png", options->png,
        "PNG of the lines (12 lines of 1600 samples a field, the first 600 fields)")
        ->type_name("FILE");
    command->add_flag("--cc", options->cc, "decode captions from line 21 and print them");
    command->add_flag("--fast", options->fast, "fields as fast as they go");
    AddPictureOptions(command, &options->picture);
    return command;
}

int RunVbi(const Global& global, const VbiOptions& options)
{
    if (std::string error =
            CheckOutputNames({{options.rawOption, options.raw}, {options.pngOption, options.png}});
        !error.empty())
        return Usage(error);
    for (const auto& [option, path] : {std::pair{"--raw", options.raw}, {"--png", options.png}})
        if (std::string error = RefuseTerminal(option, path); !error.empty())
            return Usage(error);
    OutputFile raw, png;
    for (const auto& [file, path] : {std::pair{&raw, options.raw}, std::pair{&png, options.png}}) {
        if (path.empty())
            continue;
        if (std::string error = file->Open(path); !error.empty())
            return Fail(error);
        // Results move to standard error so that their text does not mix with the samples or the
        // PNG.
        if (file->IsStandardOutput())
            ResultsToStandardError();
    }

    CatchInterrupt();
    Engine engine;
    if (int failed = StartEngine(global, engine))
        return failed;
    if (int failed = ApplyPicture(engine, options.picture))
        return failed;
    // Samples for the PNG, field after field; empty unless --png is given.
    std::vector<uint8_t> lines;
    // With --cc, still null after the capture means that no field brought the info header.
    std::unique_ptr<board::CaptionReceiver> receiver;
    size_t captions = 0;
    // Runs after each field and once more after Finish, so the count relies on Take handing over
    // each caption once.
    const auto print = [&] {
        for (const board::ReceivedCaption& caption : receiver->Take()) {
            ++captions;
            const char* channel = kChannelNames[caption.channel - 1];
            if (global.json) {
                Results() << json{{"time", caption.seconds},
                                  {"channel", channel},
                                  {"text", caption.text}}
                                 .dump()
                          << "\n";
                continue;
            }
            char time[32];
            std::snprintf(time, sizeof time, "%8.3f", caption.seconds);
            std::string text = caption.text;
            // Keeps a caption of several rows on one output line. A newline at 5 becomes " / " at
            // 5 to 7, and the search goes on from 7, the closing space.
            for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
                text.replace(at, 1, " / ");
            Results() << time << " " << channel << " " << text << "\n";
        }
    };
    ProgressLine progress(global, options.fields, "field", "fields/s");
    // Gives an empty string when the field was handled, else the text of the write that failed.
    const auto frame = [&](const Frame& field) {
        if (raw.IsOpen() && !raw.Write(field.data, field.bytes))
            return raw.Error();
        // The limit bounds memory in a long capture: with fields of 19200 bytes (12 lines of 1600)
        // nothing is added once 11,520,000 bytes are held.
        if (png.IsOpen() && lines.size() < size_t{kPictureFields} * field.bytes)
            lines.insert(lines.end(), field.data, field.data + field.bytes);
        // The driver's first VBI frame carries the header that says how
        // the lines were sampled.
        if (options.cc && !receiver && (field.vbiFlags & KS_VBI_FLAG_VBIINFOHEADER_CHANGE))
            receiver = std::make_unique<board::CaptionReceiver>(SamplingOf(field.vbiInfo));
        // The field that brought the header is itself decoded; those before it are not.
        // Presentation times count 100 ns units, so 10,000,000 is one second.
        if (options.cc && receiver && field.bytes > 0)
            receiver->Field(field.data, field.bytes, (field.vbiFlags & KS_VBI_FLAG_FIELD2) != 0,
                            field.presentation / 1e7);
        if (global.json)
            Results() << json{{"picture", field.pictureNumber},
                              {"drops", field.dropCount},
                              {"flags", field.vbiFlags},
                              {"flag_names", VbiFlagNames(field.vbiFlags)},
                              {"bytes", field.bytes}}
                             .dump()
                      << "\n";
        if (options.cc && receiver)
            print();
        return ResultsError();
    };
    const CaptureResult result = engine.CaptureVbi(
        options.fields, !options.fast, frame, [&](int done) { progress.Show(done, 0); },
        Interrupted);
    progress.Finish();
    // Returning here leaves both files uncommitted.
    if (!result.error.empty())
        return Fail(result.error);
    // Captions that only Finish completes are printed by this last call.
    if (options.cc && receiver) {
        receiver->Finish();
        print();
    }
    if (result.frames == 0)
        return Fail("no VBI field arrived in " + std::to_string(result.periods) + " fields");
    // 120 fields of 12 lines hold 2,304,000 bytes, which makes 1440 rows.
    if (png.IsOpen() &&
        !png.Write(GreyPng(lines, kLineSamples, static_cast<int>(lines.size() / kLineSamples))))
        return Fail(png.Error());
    // Committed ahead of the caption checks, so a run that decodes no caption still leaves its
    // files.
    for (OutputFile* file : {&raw, &png})
        if (file->IsOpen())
            if (std::string error = file->Commit(); !error.empty())
                return Fail(error);
    // Captions asked for and none decoded is a failed run.
    if (options.cc && !receiver)
        return Fail("no VBI field carried the driver's VBI info header: the captions cannot be "
                    "decoded");
    // A header did arrive in this case, or the check above would have returned.
    if (options.cc && captions == 0)
        return Fail("no caption was complete in " + std::to_string(result.frames) +
                    (result.frames == 1 ? " field" : " fields") +
                    " (the board sends its caption once every " +
                    std::to_string(2 * board::DefaultCaption().size()) + " fields)");
    // A short run is noted but is not in itself a failure.
    if (result.frames < static_cast<unsigned>(options.fields))
        Note(std::to_string(result.frames) + " of " + std::to_string(options.fields) +
             " fields" + (result.interrupted ? ": interrupted" : ""));
    if (global.json)
        Results() << json{{"fields", result.frames},
                          {"asked", options.fields},
                          {"captions", captions},
                          {"interrupted", result.interrupted}}
                         .dump()
                  << "\n";
    else if (!options.cc)
        Results() << result.frames << " VBI fields of 12 lines, 1600 samples a line\n";
    // Called even after an interrupt, so that a lost signal is still reported; the interrupt then
    // decides the exit code.
    const int signalLost = ReportSignalLoss(engine);
    return result.interrupted ? InterruptedExit() : signalLost;
}

}  // namespace vexsim::tool

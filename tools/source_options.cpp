/*
 * Defines the options that say what the board's inputs carry, copies them into the engine
 * configuration, and reports lost signals afterwards. The parser fills Global, SourceConfigFor
 * splits its N=VALUE texts by input, and ReportSignalLoss asks the engine's renderer once there is
 * one.
 */
#include "tools/source_options.h"

#include "client/board_sources.h"
#include "client/cli_values.h"
#include "client/engine.h"
#include "tools/global.h"

namespace vexsim::tool {
namespace {

// "N=VALUE" with N an input (0 to 2).
std::string InputValue(const std::string& option, const std::string& text, std::string* values)
{
    // The first = splits, so a value may hold more of them: "1=a=b.avi" puts "a=b.avi" on input 1.
    // `values` must have room for board::kDecoderInputs entries.
    const size_t equals = text.find('=');
    long long input = 0;
    if (equals == std::string::npos || equals + 1 == text.size() ||
        !ParseInteger(text.substr(0, equals), 0, board::kDecoderInputs - 1, &input).empty())
        return "bad " + option + " " + text + " (N=VALUE, N the input: 0, 1 or 2)";
    values[input] = text.substr(equals + 1);
    return {};
}

}  // namespace

void AddSourceOptions(CLI::App& app, Global* global)
{
    // TakeAll gathers repeated options into the vector, one text for each use.
    app.add_option("--source", global->sources,
                   "what input N carries: N=pattern:NAME (bars, bars75, bars100, ramp, "
                   "checkers, zoneplate, black, white, noise) or N=FILE (a video file)")
        ->type_name("N=SPEC")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--source-once", global->sourceOnce,
                 "a clip plays once, then its input loses the signal (default: it loops)");
    app.add_option("--captions", global->captions,
                   "line 21 of input N from a caption file: N=FILE.srt or N=FILE.scc")
        ->type_name("N=FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

std::string SourceConfigFor(const Global& global, EngineConfig* config)
{
    // Two texts for the same input are no error: the later one replaces the earlier. An error
    // returns with the configuration partly filled.
    for (const std::string& source : global.sources)
        if (std::string error = InputValue("--source", source, config->sources); !error.empty())
            return error;
    for (const std::string& captions : global.captions)
        if (std::string error = InputValue("--captions", captions, config->captions);
            !error.empty())
            return error;
    config->sourceOnce = global.sourceOnce;
    return {};
}

int ReportSignalLoss(const Engine& engine)
{
    // An engine without a renderer has no inputs to report on.
    if (engine.Renderer() == nullptr)
        return 0;
    const SignalLoss loss = SignalLossOf(*engine.Renderer());
    for (const std::string& note : loss.notes)
        Note(note);
    return loss.failed ? kFailed : 0;
}

}  // namespace vexsim::tool

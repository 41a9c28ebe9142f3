#include "tools/source_options.h"

#include <cstdio>

#include "tools/cli_values.h"
#include "tools/engine.h"
#include "tools/global.h"

namespace vexsim::tool {
namespace {

// "N=VALUE" with N an input (0 to 2).
std::string InputValue(const std::string& option, const std::string& text, std::string* values)
{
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

std::string OpenSources(const EngineConfig& config, PDEVICE_OBJECT device,
                        board::RendererConfig* renderer, std::vector<std::string>* warnings)
{
    const board::SourceNames fromInf = board::ReadSourceNames(device);
    for (int input = 0; input < board::kDecoderInputs; ++input) {
        const std::string& name =
            config.sources[input].empty() ? fromInf.names[input] : config.sources[input];
        if (std::string error =
                board::OpenSource(name, config.sourceOnce, &renderer->inputs[input]);
            !error.empty())
            return "input " + std::to_string(input) + ": " + error;
        if (config.captions[input].empty())
            continue;
        board::CaptionFile file = board::ReadCaptionFile(config.captions[input]);
        if (!file.error.empty())
            return file.error;
        warnings->insert(warnings->end(), file.warnings.begin(), file.warnings.end());
        renderer->inputs[input].captions =
            std::make_shared<const board::CaptionTrack>(std::move(file.track));
    }
    return {};
}

SignalLoss SignalLossOf(const board::Renderer& renderer)
{
    constexpr double fieldsPerSecond = 60000.0 / 1001.0;
    SignalLoss loss;
    for (int input = 0; input < board::kDecoderInputs; ++input) {
        const auto& clip = renderer.Config().inputs[input].clip;
        if (!clip)
            continue;
        const board::ClipSource::Loss lost = clip->SignalLoss();
        if (!lost.lost)
            continue;
        char at[64];
        std::snprintf(at, sizeof at, "%.3f", lost.field / fieldsPerSecond);
        loss.notes.push_back("input " + std::to_string(input) + " lost its signal at field " +
                             std::to_string(lost.field) + " (" + at + " s): " + lost.why +
                             "; the driver went on without a picture");
        loss.failed = loss.failed || lost.why != "the clip ended";
    }
    return loss;
}

int ReportSignalLoss(const Engine& engine)
{
    if (engine.Renderer() == nullptr)
        return 0;
    const SignalLoss loss = SignalLossOf(*engine.Renderer());
    for (const std::string& note : loss.notes)
        Note(note);
    return loss.failed ? kFailed : 0;
}

}  // namespace vexsim::tool

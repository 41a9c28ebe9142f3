/*
 * Turns the configured source names and caption files into renderer inputs before a run, and
 * afterwards reads back how the clips on them fared. Opening stops at the first input that cannot
 * be used, while caption warnings gather in the caller's list. The renderer's configuration is
 * filled in place, input by input, so after an error the earlier inputs are already set.
 */
#include "client/board_sources.h"

#include <cstdio>
#include <memory>

#include "client/engine.h"

namespace vexsim::tool {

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
        // At 60000/1001 fields a second, a loss at field 600 reads as 10.010 s.
        std::snprintf(at, sizeof at, "%.3f", lost.field / fieldsPerSecond);
        loss.notes.push_back("input " + std::to_string(input) + " lost its signal at field " +
                             std::to_string(lost.field) + " (" + at + " s): " + lost.why +
                             "; the driver went on without a picture");
        // The reason's text decides: a clip that merely ran out still gets its note, any other
        // reason marks the run as failed, and a later input cannot clear that.
        loss.failed = loss.failed || lost.why != "the clip ended";
    }
    return loss;
}

}  // namespace vexsim::tool

// What the board's inputs carry, set up for the engine: each input's
// source (a pattern or a video file) and caption file opened into the
// renderer's configuration, and what the clips on them report once the
// board has run.
#pragma once

#include <string>
#include <vector>

#include "sim/board/renderer.h"

namespace vexsim::tool {

struct EngineConfig;

// Each input's source (the configuration's name, else the INF's) and
// caption file opened into the renderer's configuration; empty, or why one
// cannot be used. What had to change in a caption file, in warnings.
std::string OpenSources(const EngineConfig& config, PDEVICE_OBJECT device,
                        board::RendererConfig* renderer, std::vector<std::string>* warnings);

// A line for each clip that lost its signal, and whether one failed
// (rather than ended, played once).
struct SignalLoss {
    std::vector<std::string> notes;
    bool failed = false;
};
SignalLoss SignalLossOf(const board::Renderer& renderer);

}  // namespace vexsim::tool

// What the board's inputs carry, from the command line: --source N=SPEC
// (a pattern:NAME or a video file on input N, in place of the INF's
// SourceN value), --source-once (a clip plays once, then its input loses
// the signal) and --captions N=FILE (an SRT or SCC file on line 21 of the
// input's field 1). Every command that brings up a board takes them.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace vexsim::tool {

struct Global;
struct EngineConfig;
class Engine;

void AddSourceOptions(CLI::App& app, Global* global);
// The sources and captions of the options into the engine's configuration;
// empty, or the usage error.
std::string SourceConfigFor(const Global& global, EngineConfig* config);
// The notes of the engine's board on standard error; the exit code: 1 when
// a clip failed, else 0.
int ReportSignalLoss(const Engine& engine);

}  // namespace vexsim::tool

// vexsim vbi: VBI fields through the VBI video-port and VBI streams, to a
// raw file as they arrive and a PNG of their lines; --cc decodes the
// captions of line 21 and prints each as it completes.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/capture_command.h"
#include "tools/global.h"

namespace vexsim::tool {

struct VbiOptions {
    int fields = 120;
    std::string raw, png;
    CLI::Option* rawOption = nullptr;
    CLI::Option* pngOption = nullptr;
    bool cc = false;
    bool fast = false;
    Picture picture;  // the routed input (and controls) before the capture
};

CLI::App* AddVbiCommand(CLI::App& app, VbiOptions* options);
int RunVbi(const Global& global, const VbiOptions& options);

}  // namespace vexsim::tool

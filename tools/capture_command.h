// vexsim capture: frames through the video-port and capture streams, to a
// Y4M file, a PNG contact sheet and a frame log, each written as the
// frames arrive.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/global.h"

namespace vexsim::tool {

// The routed input and the picture controls, set through the driver's own
// property sets before a capture.
struct Picture {
    std::string input;  // empty: leave the route
    std::string brightness, contrast, saturation, hue;
};
void AddPictureOptions(CLI::App* command, Picture* picture);
// 0, or the exit code after the error line.
int ApplyPicture(Engine& engine, const Picture& picture);

struct CaptureOptions {
    std::string size = "320x240";
    std::string fps = "29.97";  // as typed
    int frames = 10;            // 0: until interrupted
    double duration = 0;        // seconds, instead of --frames
    CLI::Option* durationOption = nullptr;
    bool noOverwrite = false;   // -n: an existing file is refused
    std::string format;         // y4m, yuyv or uyvy; empty: by --out's extension
    int buffers = 4;
    std::string y4m, png, log;
    CLI::Option* y4mOption = nullptr;
    CLI::Option* pngOption = nullptr;
    CLI::Option* logOption = nullptr;
    std::string progress;  // key=value blocks, "-" for standard output
    CLI::Option* progressOption = nullptr;
    int pngEvery = 1;  // every Kth frame goes on the contact sheet
    bool fast = false;
    int skipAt = -1;
    int modeChangeAt = -1;
    unsigned surfaceOrigin = 0;
    Picture picture;
};

CLI::App* AddCaptureCommand(CLI::App& app, CaptureOptions* options);
// Binary data onto a terminal is refused: empty, or the usage error.
std::string RefuseTerminal(const std::string& option, const std::string& path);
int RunCapture(const Global& global, const CaptureOptions& options);

// The output files a command names, checked before the driver is touched:
// none empty, no file twice, none that exists when `noOverwrite`. Empty,
// or the usage error.
std::string CheckOutputNames(const std::vector<std::pair<CLI::Option*, std::string>>& outputs,
                             bool noOverwrite = false);

}  // namespace vexsim::tool

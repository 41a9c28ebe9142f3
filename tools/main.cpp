// vexsim: the virtual capture board from the command line. The real driver
// runs on the simulated platform; each subcommand is one action on it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "sim/board/caption_decoder.h"
#include "tools/engine.h"
#include "tools/outputs.h"
#include "tools/properties.h"
#include "tools/registers.h"
#include "tools/script.h"
#include "tools/vmi.h"

#ifndef VEXCAP_MODULE_PATH
#define VEXCAP_MODULE_PATH "vexcap.so"
#endif
#ifndef VEXMOVE_MODULE_PATH
#define VEXMOVE_MODULE_PATH "vexmove.so"
#endif

namespace {

using namespace vexsim::tool;
using nlohmann::json;

// Exit codes: 1 a failed action, 2 a bad command line.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Global {
    std::string boardFile;
    int chipId = -1;
    unsigned i2cBusy = 0;
    uint64_t i2cFailAt = 0;
    std::vector<std::string> ddRefuse;
    bool json = false;
    bool quiet = false;
    std::string driver = VEXCAP_MODULE_PATH;
};

// "open-directdraw", "open-videoport", "open-capture" or "buffers:N".
std::string ApplyRefusal(const std::string& refusal, EngineConfig* config)
{
    if (refusal == "open-directdraw") {
        config->refuseDirectDraw = true;
    } else if (refusal == "open-videoport") {
        config->refuseVideoPort = true;
    } else if (refusal == "open-capture") {
        config->refuseCaptureDevice = true;
    } else if (refusal.rfind("buffers:", 0) == 0) {
        const std::string count = refusal.substr(8);
        char* end = nullptr;
        const unsigned long long n = std::strtoull(count.c_str(), &end, 10);
        if (count.empty() || *end != '\0' || n == 0 || n > 1000000)
            return "bad --dd-refuse " + refusal + " (buffers:N, N from 1 to 1000000)";
        config->refuseBuffers = n;
    } else {
        return "bad --dd-refuse " + refusal +
               " (open-directdraw, open-videoport, open-capture or buffers:N)";
    }
    return {};
}

struct Picture {
    std::string input;  // empty: leave the route
    std::vector<std::pair<std::string, long>> controls;
    long brightness = -1, contrast = -1, saturation = -1, hue = -1;
};

int Fail(const std::string& message)
{
    std::cerr << "vexsim: " << message << "\n";
    return kFailed;
}

int Usage(const std::string& message)
{
    std::cerr << "vexsim: " << message << "\n";
    return kUsage;
}

// The engine configuration the global options name, DirectDraw refusals
// included; empty on success, else a usage error.
std::string ConfigFor(const Global& global, EngineConfig* config)
{
    config->driverPath = global.driver;
    config->chipId = global.chipId;
    config->i2cBusy = global.i2cBusy;
    config->i2cFailAt = global.i2cFailAt;
    for (const std::string& refusal : global.ddRefuse)
        if (std::string error = ApplyRefusal(refusal, config); !error.empty())
            return error;
    return {};
}

// Reads the board's installer INF, when the options name one.
std::string ReadBoard(const Global& global, EngineConfig* config)
{
    if (global.boardFile.empty())
        return {};
    std::ifstream in(global.boardFile);
    if (!in)
        return "cannot read the board file " + global.boardFile;
    std::stringstream text;
    text << in.rdbuf();
    config->boardText = text.str();
    return {};
}

// Starts the engine as the global options and `config` say: 0, or the
// exit code after the error line.
int StartEngine(const Global& global, Engine& engine, EngineConfig config = {})
{
    if (std::string error = ConfigFor(global, &config); !error.empty())
        return Usage(error);
    if (std::string error = ReadBoard(global, &config); !error.empty())
        return Fail(error);
    if (std::string error = engine.Start(config); !error.empty())
        return Fail(error);
    return 0;
}

void Print(const Global& global, const PropertyResult& result)
{
    if (global.json) {
        json line = {{"property", result.name}, {"status", result.status}};
        for (const auto& [key, value] : result.values)
            line[key] = value;
        std::cout << line.dump() << "\n";
        return;
    }
    std::cout << result.name << " " << result.status;
    for (const auto& [key, value] : result.values)
        std::cout << " " << key << "=" << value;
    std::cout << "\n";
}

// The routed input and picture controls through the driver's own sets.
std::string ApplyPicture(Engine& engine, const Picture& picture)
{
    const std::pair<const char*, long> wanted[] = {
        {"crossbar.route", picture.input.empty() ? -1 : std::stol(picture.input)},
        {"procamp.brightness", picture.brightness},
        {"procamp.contrast", picture.contrast},
        {"procamp.saturation", picture.saturation},
        {"procamp.hue", picture.hue}};
    for (const auto& [name, value] : wanted) {
        if (value < 0)
            continue;
        PropertyResult result;
        SetProperty(engine.Adapter(), name, value, &result);
        if (result.status != "STATUS_SUCCESS")
            return std::string("the driver refused ") + name + "=" + std::to_string(value) + ": " +
                   result.status;
    }
    return {};
}

void AddPictureOptions(CLI::App* command, Picture* picture)
{
    command->add_option("--input", picture->input, "crossbar input to route (0 or 1)")
        ->check(CLI::IsMember({"0", "1"}));
    command->add_option("--brightness", picture->brightness, "proc-amp brightness")
        ->check(CLI::Range(0, 255));
    command->add_option("--contrast", picture->contrast, "proc-amp contrast")
        ->check(CLI::Range(0, 255));
    command->add_option("--saturation", picture->saturation, "proc-amp saturation")
        ->check(CLI::Range(0, 255));
    command->add_option("--hue", picture->hue, "proc-amp hue")->check(CLI::Range(0, 255));
}

struct Size {
    int width = 320;
    int height = 240;
};

bool ParseSize(const std::string& text, Size* size)
{
    int width = 0, height = 0;
    char x = 0, rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &rest) != 3 || x != 'x' ||
        width <= 0 || height <= 0)
        return false;
    size->width = width;
    size->height = height;
    return true;
}

// The progress line on a terminal: frame periods done of the total, frames
// a second of wall time, and the drops the last frame reports.
class ProgressLine {
public:
    ProgressLine(const Global& global, int total)
        : shown_(!global.quiet && isatty(STDERR_FILENO)), total_(total),
          start_(std::chrono::steady_clock::now())
    {
    }

    void Show(int done, long long drops)
    {
        if (!shown_)
            return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "\rframe %d/%d  %.1f fps  %lld dropped", done, total_,
                     seconds > 0 ? done / seconds : 0.0, drops);
        if (done == total_)
            std::fprintf(stderr, "\n");
    }

private:
    const bool shown_;
    const int total_;
    const std::chrono::steady_clock::time_point start_;
};

struct CaptureOptions {
    std::string size = "320x240";
    double fps = 29.97;
    int frames = 10;
    int buffers = 4;
    std::string y4m, png, log;
    int pngEvery = 1;  // every Kth frame goes on the contact sheet
    bool fast = false;
    int skipAt = -1;
    int modeChangeAt = -1;
    unsigned surfaceOrigin = 0;
    Picture picture;
};

int RunCapture(const Global& global, const CaptureOptions& options)
{
    Size size;
    if (!ParseSize(options.size, &size))
        return Usage("bad --size " + options.size + " (WIDTHxHEIGHT)");
    EngineConfig config;
    config.videoSurfaceOrigin = options.surfaceOrigin;
    Engine engine;
    if (int failed = StartEngine(global, engine, config))
        return failed;
    if (std::string error = ApplyPicture(engine, options.picture); !error.empty())
        return Fail(error);
    CaptureRequest request;
    request.width = size.width;
    request.height = size.height;
    request.fps = options.fps;
    request.frames = options.frames;
    request.buffers = options.buffers;
    request.realtime = !options.fast;
    request.skipAtFrame = options.skipAt;
    request.modeChangeAtFrame = options.modeChangeAt;
    ProgressLine progress(global, options.frames);
    request.progress = [&](int done, const std::vector<Frame>& sofar) {
        progress.Show(done, sofar.empty() ? 0 : sofar.back().dropCount);
    };
    std::vector<Frame> frames;
    const std::string error = engine.CaptureVideo(request, &frames);
    if (!error.empty())
        return Fail(error);

    // Reads that came back empty (a flush) are in the log, not the pictures.
    std::vector<std::vector<uint8_t>> pictures;
    std::string log;
    long long drops = 0;
    for (const Frame& frame : frames) {
        if (frame.bytes == 0)
            continue;
        pictures.push_back(frame.data);
        drops = frame.dropCount;
    }
    std::vector<std::vector<uint8_t>> sheet;
    for (size_t index = 0; index < pictures.size(); index += options.pngEvery)
        sheet.push_back(pictures[index]);
    for (const Frame& frame : frames) {
        const json line = {{"picture", frame.pictureNumber}, {"drops", frame.dropCount},
                           {"options", frame.options},       {"time", frame.presentation},
                           {"duration", frame.duration},     {"bytes", frame.bytes}};
        log += line.dump() + "\n";
    }
    if (global.json)
        std::cout << log;
    if (pictures.empty() && !options.png.empty())
        return Fail("no frame arrived to write to " + options.png);
    std::string failure;
    if (!options.y4m.empty())
        failure = WriteFileAtomically(
            options.y4m, Y4m(pictures, size.width, size.height, options.fps, size.height > 240));
    if (failure.empty() && !options.png.empty())
        failure = WriteFileAtomically(options.png,
                                      YuyvContactSheetPng(sheet, size.width, size.height));
    if (failure.empty() && !options.log.empty())
        failure = WriteFileAtomically(options.log, log);
    if (!failure.empty())
        return Fail(failure);
    if (!global.json) {
        std::cout << pictures.size() << " frames of " << size.width << "x" << size.height << ", "
                  << drops << " dropped";
        if (frames.size() > pictures.size())
            std::cout << ", " << frames.size() - pictures.size() << " returned empty";
        std::cout << "\n";
    }
    return 0;
}

struct VbiOptions {
    int fields = 120;
    std::string raw, png;
    bool cc = false;
    bool fast = false;
};

constexpr int kVbiLineSamples = 1600;

int RunVbi(const Global& global, const VbiOptions& options)
{
    Engine engine;
    if (int failed = StartEngine(global, engine))
        return failed;
    std::vector<Frame> frames;
    const std::string error = engine.CaptureVbi(options.fields, !options.fast, &frames);
    ProgressLine(global, options.fields).Show(static_cast<int>(frames.size()), 0);
    if (!error.empty())
        return Fail(error);
    std::string raw;
    std::vector<uint8_t> lines;
    vexsim::board::Cc1Decoder cc1;
    for (const Frame& frame : frames) {
        raw.append(frame.data.begin(), frame.data.end());
        lines.insert(lines.end(), frame.data.begin(), frame.data.end());
        for (size_t at = 0; at + kVbiLineSamples <= frame.data.size(); at += kVbiLineSamples) {
            const vexsim::board::DecodedLine line =
                vexsim::board::DecodeCaptionLine(frame.data.data() + at, kVbiLineSamples);
            if (line.Ok())
                cc1.Push(line.pair);
        }
        if (global.json)
            std::cout << json{{"picture", frame.pictureNumber}, {"drops", frame.dropCount},
                              {"flags", frame.vbiFlags}, {"bytes", frame.bytes}}
                             .dump()
                      << "\n";
    }
    std::string failure;
    if (!options.raw.empty())
        failure = WriteFileAtomically(options.raw, raw);
    if (failure.empty() && !options.png.empty())
        failure = WriteFileAtomically(
            options.png,
            GreyPng(lines, kVbiLineSamples, static_cast<int>(lines.size() / kVbiLineSamples)));
    if (!failure.empty())
        return Fail(failure);
    if (options.cc) {
        for (const std::string& caption : cc1.Captions()) {
            if (global.json)
                std::cout << json{{"caption", caption}}.dump() << "\n";
            else
                std::cout << caption << "\n";
        }
    } else if (!global.json) {
        std::cout << frames.size() << " VBI frames\n";
    }
    return 0;
}

const char* KindName(vexsim::board::TransferKind kind)
{
    switch (kind) {
    case vexsim::board::TransferKind::Write:
        return "write";
    case vexsim::board::TransferKind::Read:
        return "read";
    default:
        return "write-read";
    }
}

const char* ResultName(vexsim::board::TransactionResult result)
{
    switch (result) {
    case vexsim::board::TransactionResult::Ok:
        return "ok";
    case vexsim::board::TransactionResult::NoAcknowledge:
        return "no-ack";
    case vexsim::board::TransactionResult::Error:
        return "error";
    default:
        return "reset";
    }
}

std::string Bytes(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char hex[8];
    for (uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%s0x%02X", text.empty() ? "" : " ", byte);
        text += hex;
    }
    return text;
}

// The bus transactions of the action, one a line, with register names; a
// plain read names the register the last sub-address pointed at.
void PrintTrace(const Global& global, Engine& engine)
{
    std::optional<uint8_t> pointer;
    for (const vexsim::board::Transaction& t : engine.Board().Bus().Transactions()) {
        std::optional<uint8_t> target = t.subAddress;
        if (!target && t.kind == vexsim::board::TransferKind::Read)
            target = pointer;
        if (t.subAddress && t.result == vexsim::board::TransactionResult::Ok)
            pointer = t.subAddress;
        std::string reg;
        if (target) {
            const char* name = RegisterName(*target);
            reg = name != nullptr ? name : std::to_string(*target);
        }
        if (global.json) {
            json line = {{"kind", KindName(t.kind)}, {"chip", t.chipAddress},
                         {"written", t.written},     {"read", t.read},
                         {"result", ResultName(t.result)}};
            if (target)
                line["register"] = reg;
            std::cout << line.dump() << "\n";
            continue;
        }
        std::printf("%-10s chip 0x%02X %-18s", KindName(t.kind), t.chipAddress,
                    reg.empty() ? "-" : reg.c_str());
        if (!t.written.empty())
            std::printf(" <- %s", Bytes(t.written).c_str());
        if (!t.read.empty())
            std::printf(" -> %s", Bytes(t.read).c_str());
        std::printf(" %s\n", ResultName(t.result));
    }
}

int RunRegs(const Global& global, const CaptureOptions& options, bool trace)
{
    Size size;
    if (!ParseSize(options.size, &size))
        return Usage("bad --size " + options.size + " (WIDTHxHEIGHT)");
    Engine engine;
    if (int failed = StartEngine(global, engine))
        return failed;
    if (std::string error = ApplyPicture(engine, options.picture); !error.empty())
        return Fail(error);
    if (options.frames > 0) {
        CaptureRequest request;
        request.width = size.width;
        request.height = size.height;
        request.frames = options.frames;
        request.fps = options.fps;
        std::vector<Frame> frames;
        if (std::string error = engine.CaptureVideo(request, &frames); !error.empty())
            return Fail(error);
    }
    if (trace) {
        PrintTrace(global, engine);
        return 0;
    }
    for (uint8_t index = 0; index < kRegisterCount; index++) {
        const char* name = RegisterName(index);
        if (name == nullptr)
            continue;
        const unsigned value = engine.Board().Chip().Register(index);
        if (global.json) {
            std::cout << json{{"register", name}, {"index", index}, {"value", value}}.dump()
                      << "\n";
        } else {
            std::printf("0x%02X %-18s 0x%02X\n", index, name, value);
        }
    }
    return 0;
}

int RunProps(const Global& global, const std::vector<std::string>& items)
{
    Engine engine;
    if (int failed = StartEngine(global, engine))
        return failed;
    std::vector<std::string> names = items.empty() ? PropertyNames() : items;
    for (const std::string& item : names) {
        PropertyResult result;
        const size_t equals = item.find('=');
        const std::string name = item.substr(0, equals);
        bool known;
        if (equals == std::string::npos) {
            known = GetProperty(engine.Adapter(), name, &result);
        } else {
            char* end = nullptr;
            const std::string text = item.substr(equals + 1);
            const long value = std::strtol(text.c_str(), &end, 0);
            if (text.empty() || *end != '\0') {
                std::cerr << "vexsim: bad value in " << item << "\n";
                return kUsage;
            }
            known = SetProperty(engine.Adapter(), name, value, &result);
        }
        if (!known) {
            std::cerr << "vexsim: unknown or read-only property " << name << "\n";
            return kUsage;
        }
        Print(global, result);
    }
    return 0;
}

int RunScriptFile(const Global& global, const std::string& file)
{
    std::ifstream opened;
    if (file != "-") {
        opened.open(file);
        if (!opened)
            return Usage("cannot read the script " + file);
    }
    std::istream& in = file == "-" ? std::cin : opened;
    std::string error;
    const std::vector<ScriptAction> actions =
        ParseScript(in, file == "-" ? "stdin" : file, &error);
    if (!error.empty())
        return Usage(error);
    EngineConfig config;
    if (std::string bad = ConfigFor(global, &config); !bad.empty())
        return Usage(bad);
    if (std::string bad = ReadBoard(global, &config); !bad.empty())
        return Fail(bad);
    if (std::string failed = RunScript(actions, config, global.json, std::cout); !failed.empty())
        return Fail(failed);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"vexsim: the virtual capture board, driven through its real driver"};
    app.require_subcommand(1);
    app.fallthrough();
    Global global;
    app.add_option("--board", global.boardFile,
                   "the board's installer INF (default: install/vexcap.inf, built in)")
        ->check(CLI::ExistingFile);
    app.add_option("--chip-id", global.chipId, "decoder identity register value")
        ->check(CLI::Range(0, 255));
    app.add_option("--i2c-busy", global.i2cBusy, "the bus answers busy that many times")
        ->check(CLI::Range(0, 1000000));
    app.add_option("--i2c-fail", global.i2cFailAt, "the k-th bus transaction fails (from 1)")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--dd-refuse", global.ddRefuse,
                   "DirectDraw refuses: open-directdraw, open-videoport, open-capture (the "
                   "next open of that kind) or buffers:N (the next N capture buffers)")
        ->type_name("WHAT")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--driver", global.driver, "the driver module");
    app.add_flag("--json", global.json, "one JSON object per result line");
    app.add_flag("--quiet", global.quiet, "no progress line");

    CaptureOptions capture;
    CLI::App* captureCommand = app.add_subcommand("capture", "capture video frames");
    captureCommand->add_option("--size", capture.size, "WIDTHxHEIGHT")->capture_default_str();
    captureCommand->add_option("--fps", capture.fps, "frames per second")->capture_default_str()
        ->check(CLI::Range(1.0, 30.0));
    captureCommand->add_option("--frames", capture.frames, "frames to capture")->capture_default_str()
        ->check(CLI::Range(1, 100000));
    captureCommand->add_option("--buffers", capture.buffers, "reads kept in flight")->capture_default_str()
        ->check(CLI::Range(1, 16));
    captureCommand->add_option("--out", capture.y4m, "Y4M file");
    captureCommand->add_option("--png", capture.png, "PNG of the frames (contact sheet)");
    captureCommand->add_option("--png-every", capture.pngEvery,
                               "every Kth frame on the contact sheet, from the first")
        ->capture_default_str()->check(CLI::Range(1, 100000));
    captureCommand->add_option("--log", capture.log, "JSON lines, one per frame");
    CLI::Option* fast = captureCommand->add_flag("--fast", capture.fast, "fields as fast as they go");
    captureCommand->add_flag("--realtime", "59.94 fields a second (the default)")->excludes(fast);
    captureCommand->add_option("--skip-fields-at", capture.skipAt,
                               "the port skips four fields before this frame");
    captureCommand->add_option("--mode-change-at", capture.modeChangeAt,
                               "the display mode changes before this frame (from 0)")
        ->check(CLI::Range(0, 100000));
    captureCommand->add_option("--surface-origin", capture.surfaceOrigin,
                               "the first surface line the video port writes")
        ->capture_default_str()
        ->check(CLI::Range(0, 400));
    AddPictureOptions(captureCommand, &capture.picture);

    VbiOptions vbi;
    CLI::App* vbiCommand = app.add_subcommand("vbi", "capture VBI fields");
    vbiCommand->add_option("--fields", vbi.fields, "VBI frames to capture")->capture_default_str()
        ->check(CLI::Range(1, 100000));
    vbiCommand->add_option("--raw", vbi.raw, "raw 8-bit samples");
    vbiCommand->add_option("--png", vbi.png, "PNG of the lines");
    vbiCommand->add_flag("--cc", vbi.cc, "decode captions from line 21 and print them");
    vbiCommand->add_flag("--fast", vbi.fast, "fields as fast as they go");

    CaptureOptions regs;
    regs.frames = 1;
    CLI::App* regsCommand =
        app.add_subcommand("regs", "decoder registers after a capture of that size");
    regsCommand->add_option("--size", regs.size, "WIDTHxHEIGHT")->capture_default_str();
    regsCommand->add_option("--frames", regs.frames, "frames to capture first (0: none)")->capture_default_str()
        ->check(CLI::Range(0, 1000));
    AddPictureOptions(regsCommand, &regs.picture);

    CaptureOptions trace;
    trace.frames = 1;
    CLI::App* traceCommand = app.add_subcommand(
        "trace", "the I2C transactions of the driver's start and a capture of that size");
    traceCommand->add_option("--size", trace.size, "WIDTHxHEIGHT")->capture_default_str();
    traceCommand->add_option("--frames", trace.frames, "frames to capture (0: start only)")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000));
    AddPictureOptions(traceCommand, &trace.picture);

    std::vector<std::string> items;
    CLI::App* propsCommand = app.add_subcommand("props", "get (NAME) or set (NAME=VALUE) properties");
    propsCommand->add_option("items", items, "properties; every one when none is given");

    std::string vmiLibrary = VEXMOVE_MODULE_PATH;
    std::vector<std::string> vmiWords;
    CLI::App* vmiCommand = app.add_subcommand(
        "vmi", "load the VMI library with its port service and run one operation: dma-start "
               "FIRST SECOND, dma-pause, dma-resume, dma-abort, read-reg REG, write-reg REG "
               "VALUE, callback FIRST SECOND THIRD, set-amode FIRST SECOND, set-vmode FIRST "
               "SECOND");
    vmiCommand->add_option("--library", vmiLibrary, "the VMI library")->capture_default_str();
    vmiCommand->add_option("operation", vmiWords, "the operation and its numbers")->required();

    std::string scriptFile;
    CLI::App* scriptCommand = app.add_subcommand(
        "script", "run a script of actions, one a line (load, open, state, read, get, set, "
                  "power, mode-change, dos-box, surface, wait, close)");
    scriptCommand->add_option("file", scriptFile, "the script, or - for standard input")
        ->required();
    scriptCommand->footer(
        "Actions (# starts a comment):\n"
        "  load                      the driver and the board; the first action\n"
        "  open STREAM [WxH]         0 capture (320x240 by default), 1 video port, 2 VBI,\n"
        "                            3 VBI video port, 4 analog video input\n"
        "  state STREAM STATE        stop, acquire, pause or run\n"
        "  read STREAM K             K reads on stream 0 or 2; the port runs until they\n"
        "                            are back or K + 12 frame periods have passed\n"
        "  get NAME, set NAME VALUE  an adapter property, as props names them\n"
        "  power D0|D1|D2|D3         the adapter's power state\n"
        "  mode-change, dos-box      a display event\n"
        "  surface STREAM            a new surface for video-port stream 1 or 3\n"
        "  wait FIELDS               the port runs that many fields\n"
        "  close STREAM");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::cerr << "vexsim: " << error.what() << "\n" << app.help();
        return kUsage;
    }
    if (*captureCommand)
        return RunCapture(global, capture);
    if (*vbiCommand)
        return RunVbi(global, vbi);
    if (*regsCommand)
        return RunRegs(global, regs, false);
    if (*traceCommand)
        return RunRegs(global, trace, true);
    if (*scriptCommand)
        return RunScriptFile(global, scriptFile);
    if (*vmiCommand) {
        const std::vector<std::string> args(vmiWords.begin() + 1, vmiWords.end());
        if (std::string error = CheckVmiOperation(vmiWords[0], args); !error.empty())
            return Usage(error);
        if (std::string error = RunVmi(vmiLibrary, vmiWords[0], args, global.json, std::cout);
            !error.empty())
            return Fail(error);
        return 0;
    }
    return RunProps(global, items);
}

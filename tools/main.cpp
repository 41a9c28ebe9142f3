// vexsim: the virtual capture board from the command line. The real driver
// runs on the simulated platform; each subcommand is one action on it.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/bus_commands.h"
#include "tools/capture_command.h"
#include "tools/check/command.h"
#include "client/cli_values.h"
#include "tools/discovery.h"
#include "tools/global.h"
#include "client/properties.h"
#include "tools/props_command.h"
#include "tools/script_command.h"
#include "tools/source_options.h"
#include "tools/standard_output.h"
#include "tools/vbi_command.h"
#include "tools/vmi_command.h"

#ifndef VEXCAP_MODULE_PATH
// Used only when the build defines no path of its own; --driver replaces it at run time.
#define VEXCAP_MODULE_PATH "vexcap.so"
#endif
#ifndef VEXMOVE_MODULE_PATH
#define VEXMOVE_MODULE_PATH "vexmove.so"
#endif
#ifndef VEXSIM_VERSION
#define VEXSIM_VERSION "0"
#endif
#ifndef VEXSIM_BUILD
#define VEXSIM_BUILD "unknown build"
#endif

namespace {

using namespace vexsim::tool;

void PrintVersion(const Global& global, const std::string& library)
{
    // Written straight to std::cout, not through Results(), and as plain text even with --json.
    std::cout << "vexsim " << VEXSIM_VERSION << "\n";
    if (!global.verbose)
        return;
    std::cout << "build: " << VEXSIM_BUILD << ", " << sizeof(void*) * 8 << "-bit\n"
              << "driver: " << global.driver << "\n"
              << "VMI library: " << library << "\n";
}

// Where the options of the command the line names are explained.
std::string SeeHelp(const CLI::App& app)
{
    // Without a filter, get_subcommands lists the commands found on the line, at most one here.
    // With info named the hint is `vexsim info --help`, with none it is `vexsim --help`.
    const auto named = app.get_subcommands();
    return "see `vexsim " + (named.empty() ? std::string() : named[0]->get_name() + " ") +
           "--help`";
}

std::string CommandNames(const CLI::App& app)
{
    std::string names;
    // Given a filter, get_subcommands goes through every registered command instead of the parsed
    // ones, so a filter that accepts everything yields the full list.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        names += (names.empty() ? "" : ", ") + command->get_name();
    return names;
}

int Run(int argc, char** argv)
{
    CLI::App app{"vexsim: the virtual capture board, driven through its real driver"};
    app.get_formatter()->column_width(36);
    // Zero commands are let through so that --version can stand alone; the missing command is
    // reported further down, with the list of names.
    app.require_subcommand(0, 1);
    // Lets global options follow the command, as in `vexsim info --json`. A subcommand copies this
    // setting from its parent when it is created, so it must be set before the commands are added.
    app.fallthrough();
    Global global;
    global.driver = VEXCAP_MODULE_PATH;
    bool version = false;
    app.add_flag("--version", version, "the tool's version (with -v, its build and modules)");
    app.add_flag("-v,--verbose", global.verbose, "more detail where it helps");
    app.add_option("--board", global.boardFile,
                   "the board's installer INF (default: install/vexcap.inf, built in)")
        ->check(CLI::ExistingFile);
    app.add_option("--family", global.family,
                   "the platform family whose installer installs the board's INF: 98 (98 SE, "
                   "Me) or nt")
        ->check(CLI::IsMember({"98", "nt"}))
        ->capture_default_str();
    // The check runs only on a value that is given, so the default of -1, outside the range,
    // survives and stands for the board's own identity.
    app.add_option("--chip-id", global.chipId, "decoder identity register value")
        ->type_name("0..255")
        ->check(Plain(IntegerIn(0, 255)));
    app.add_option("--i2c-busy", global.i2cBusy, "the bus answers busy that many times")
        ->type_name("0..1000000")
        ->check(Plain(IntegerIn(0, 1000000)));
    app.add_option("--i2c-fail", global.i2cFailAt, "the k-th bus transaction fails (from 1)")
        ->type_name("1..1000000")
        ->check(Plain(IntegerIn(1, 1000000)));
    // The words are not checked here. ApplyRefusal does that when a command builds its engine
    // configuration, so a bad one goes unnoticed with --version.
    app.add_option("--dd-refuse", global.ddRefuse,
                   "DirectDraw refuses: open-directdraw, open-videoport, open-capture (the "
                   "next open of that kind) or buffers:N (the next N capture buffers)")
        ->type_name("WHAT")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--driver", global.driver, "the driver module")->capture_default_str();
    app.add_flag("--json", global.json,
                 "results as JSON: info, formats, controls, props and check one document, "
                 "capture, vbi, regs, trace, script and vmi one object a line; messages on "
                 "standard error one object a line");
    app.add_flag("--quiet", global.quiet, "no progress line");
    // The names accepted here must all be known to LogLevelNamed, because its result is
    // dereferenced below without a test.
    std::string logLevel = "info";
    app.add_option("--loglevel", logLevel,
                   "what goes to standard error: quiet, error, warning, info (the progress "
                   "line too) or debug (each property request sent to the driver too)")
        ->capture_default_str()
        ->type_name("quiet|error|warning|info|debug")
        ->check(Plain(CLI::IsMember({"quiet", "error", "warning", "info", "debug"})));
    AddSourceOptions(app, &global);

    CaptureOptions capture;
    CLI::App* captureCommand = AddCaptureCommand(app, &capture);
    VbiOptions vbi;
    CLI::App* vbiCommand = AddVbiCommand(app, &vbi);
    BusOptions regs;
    CLI::App* regsCommand = AddRegsCommand(app, &regs);
    BusOptions trace;
    CLI::App* traceCommand = AddTraceCommand(app, &trace);
    std::vector<std::string> items;
    CLI::App* propsCommand = AddPropsCommand(app, &items);
    CLI::App* infoCommand = app.add_subcommand(
        "info", "the driver, the board and its INF values, the decoder, the crossbar, the "
                "filters with their pins and mediums, the streams and the property sets");
    CLI::App* formatsCommand =
        app.add_subcommand("formats", "each stream's format ranges, as the catalogue states them");
    CLI::App* controlsCommand = app.add_subcommand(
        "controls", "every settable property: type, range, step, default and current value");
    VmiOptions vmi;
    // Set before parsing, so --version -v has a library to print when no vmi command is given.
    vmi.library = VEXMOVE_MODULE_PATH;
    CLI::App* vmiCommand = AddVmiCommand(app, &vmi);
    std::string scriptFile;
    CLI::App* scriptCommand = AddScriptCommand(app, &scriptFile);
    vexsim::check::CheckCommand check;
    CLI::App* checkCommand = vexsim::check::AddCheckCommand(app, &check);
    // Words no command takes are left over, so that the error can say what
    // they are.
    app.allow_extras();

    // Both help exceptions derive from ParseError, so their handlers must come first, or asking
    // for help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // global.json may not be filled in yet when parsing fails, because CLI11 stores values
        // after reading the line. The option's own count already tells whether --json was seen.
        SetJsonMessages(app.get_option("--json")->count() > 0);
        return Usage(std::string(error.what()) + "; " + SeeHelp(app));
    }
    SetJsonMessages(global.json);
    const std::vector<std::string> extra = app.remaining();
    if (!extra.empty()) {
        // With no command parsed, a first leftover word without a dash is taken for a mistyped
        // command: `vexsim inof` lists the commands, while `vexsim info extra` and `vexsim
        // --bogus` get the other message. Only the first leftover is named.
        const bool command = app.get_subcommands().empty() && extra[0][0] != '-';
        return Usage((command ? "unknown command " + extra[0] + " (the commands: " +
                                    CommandNames(app) + ")"
                              : "the following argument was not expected: " + extra[0]) +
                     "; " + SeeHelp(app));
    }
    // The errors above come before this call and so appear at the default level, whatever
    // --loglevel says.
    SetLogLevel(*LogLevelNamed(logLevel));
    // The observer is installed only at debug, so at other levels no request text is passed on
    // just to be dropped.
    if (*LogLevelNamed(logLevel) >= LogLevel::Debug)
        ObservePropertyRequests([](const std::string& request) { Debug(request); });
    // Wins over a command on the same line: `vexsim --version info` prints the version and returns
    // 0.
    if (version) {
        PrintVersion(global, vmi.library);
        return 0;
    }
    if (app.get_subcommands().empty()) {
        return Usage("a command is required (" + CommandNames(app) + "); " + SeeHelp(app));
    }
    // A reader of standard output that goes away makes writes fail (and the
    // command with them) instead of ending the process unannounced.
    std::signal(SIGPIPE, SIG_IGN);
    // A CLI::App converts to true when it was found on the line. At most one command can be, so
    // the order of these tests does not matter.
    if (*captureCommand)
        return RunCapture(global, capture);
    if (*vbiCommand)
        return RunVbi(global, vbi);
    if (*regsCommand)
        return RunRegs(global, regs);
    if (*traceCommand)
        return RunTrace(global, trace);
    if (*propsCommand)
        return RunProps(global, items);
    if (*infoCommand)
        return RunInfo(global);
    if (*formatsCommand)
        return RunFormats(global);
    if (*controlsCommand)
        return RunControls(global);
    if (*scriptCommand)
        return RunScriptFile(global, scriptFile);
    if (*vmiCommand)
        return RunVmiCommand(global, vmi);
    // The check command takes its own settings instead of Global. They are filled by position, so
    // their order must follow that type's fields; errors come back through the callback, whose
    // exit code is dropped in favour of the command's own.
    if (*checkCommand)
        return vexsim::check::RunCheckCommand(
            check, {global.driver, global.boardFile, global.chipId, global.json,
                    [](const std::string& error) { Fail(error); }});
    // Reached only when a command is registered above but has no branch here.
    return kUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    CheckStandardOutput();
    int code = kFailed;
    try {
        code = Run(argc, argv);
    } catch (const std::exception& error) {
        // Unwound, so that no output is left half-written.
        code = Fail(std::string("internal error: ") + error.what());
    }
    // Runs after a normal return and after a caught exception alike. A failed close turns 0 into 1
    // but leaves another code alone, so a usage error stays 2 and an interrupted run 130.
    if (std::string error = CloseStandardOutput(); !error.empty()) {
        Fail(error);
        if (code == 0)
            code = kFailed;
    }
    return code;
}

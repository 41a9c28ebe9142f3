/*
 * Declares the script subcommand and runs the file it names. RunScriptFile reads and checks the
 * whole script before it looks at the board's configuration, so a mistake in the script is
 * reported first and without a board. What is wrong in the input goes through Usage, and what goes
 * wrong with the board or during the run goes through Fail.
 */
#include "tools/script_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "tools/script.h"

namespace vexsim::tool {

// The parser writes the name into *file later, while it parses, so the string must outlive this
// call.
CLI::App* AddScriptCommand(CLI::App& app, std::string* file)
{
    CLI::App* command = app.add_subcommand(
        "script", "run a script of actions, one a line (load, open, state, read, get, set, "
                  "power, mode-change, dos-box, surface, wait, close)");
    command->add_option("file", *file, "the script, or - for standard input")->required();
    command->footer(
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
        "  close STREAM\n"
        "A failed action (a status other than success, a stream not open, reads still\n"
        "waiting, a set the driver leaves unchanged) does not stop the script; the exit\n"
        "code is then 1.");
    return command;
}

int RunScriptFile(const Global& global, const std::string& file)
{
    std::ifstream opened;
    if (file != "-") {
        // On Linux a folder can be opened for reading and only the reads fail, which would look
        // like a script with no action. The test gives the real reason.
        struct stat info;
        if (stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return Usage("the script " + file + " is a folder");
        opened.open(file);
        if (!opened)
            return Usage("cannot read the script " + file + ": " + std::strerror(errno));
    }
    // For "-" the file stream stays unopened and is not read.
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
    std::vector<unsigned> failed;
    // A script that could not go on reports why it stopped; the list of failed lines below is for
    // one that reached its end.
    if (std::string stopped = RunScript(actions, config, global.json, Results(), &failed);
        !stopped.empty())
        return Fail(stopped);
    if (failed.empty())
        return 0;
    std::string lines;
    for (unsigned line : failed)
        lines += (lines.empty() ? "" : ", ") + std::to_string(line);
    return Fail(std::to_string(failed.size()) + " of " + std::to_string(actions.size()) +
                " actions failed (line" + (failed.size() == 1 ? " " : "s ") + lines + ")");
}

}  // namespace vexsim::tool

/*
 * Binds the vmi subcommand's words to VmiOptions, then splits them into an operation and its
 * arguments, which are checked before RunVmi loads the library.
 */
#include "tools/vmi_command.h"

#include "tools/vmi.h"

namespace vexsim::tool {

CLI::App* AddVmiCommand(CLI::App& app, VmiOptions* options)
{
    CLI::App* command = app.add_subcommand(
        "vmi", "load the VMI library with its port service and run one operation: dma-start "
               "FIRST SECOND, dma-pause, dma-resume, dma-abort, read-reg REG, write-reg REG "
               "VALUE, callback FIRST SECOND THIRD, set-amode FIRST SECOND, set-vmode FIRST "
               "SECOND");
    // CLI11 writes through these references while it parses, so the options object must outlive
    // the parse; the default shown is what the field holds now.
    command->add_option("--library", options->library, "the VMI library")->capture_default_str();
    command->add_option("operation", options->words, "the operation and its numbers")
        ->required();
    return command;
}

int RunVmiCommand(const Global& global, const VmiOptions& options)
{
    // Safe to index because the operation is a required option.
    const std::string& operation = options.words[0];
    const std::vector<std::string> args(options.words.begin() + 1, options.words.end());
    if (std::string error = CheckVmiOperation(operation, args); !error.empty())
        return Usage(error);
    std::string failure;
    if (std::string error =
            RunVmi(options.library, operation, args, global.json, Results(), &failure);
        !error.empty())
        return Fail(error);
    // Here the results are already printed, yet a failed operation still ends in Fail.
    return failure.empty() ? 0 : Fail(failure);
}

}  // namespace vexsim::tool

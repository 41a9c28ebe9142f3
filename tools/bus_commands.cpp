/*
 * Runs the driver on a simulated board and prints either the decoder's registers or the I2C
 * traffic that led there. The Add functions bind command-line options to a BusOptions, which the
 * matching Run function later reads. Both Run functions create their own Engine, let RunAction
 * start it and capture, and print from that engine's board only when RunAction returned 0. Output
 * goes out as aligned text or, with the global JSON flag, as one object a line.
 */
#include "tools/bus_commands.h"

#include <cstdio>
#include <optional>
#include <ostream>

#include <nlohmann/json.hpp>

#include "client/catalogue.h"
#include "client/cli_values.h"
#include "tools/registers.h"

namespace vexsim::tool {
namespace {

using nlohmann::json;

const char* KindName(board::TransferKind kind)
{
    switch (kind) {
    case board::TransferKind::Write:
        return "write";
    case board::TransferKind::Read:
        return "read";
    default:
        return "write-read";
    }
}

const char* ResultName(board::TransactionResult result)
{
    switch (result) {
    case board::TransactionResult::Ok:
        return "ok";
    case board::TransactionResult::NoAcknowledge:
        return "no-ack";
    case board::TransactionResult::Error:
        return "error";
    default:
        return "reset";
    }
}

// A space precedes each byte but the first, so 0x12 and 0xAB give "0x12 0xAB"; no bytes give an
// empty string.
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

void AddOptions(CLI::App* command, BusOptions* options, const char* framesHelp)
{
    // CLI11 keeps a reference to the option's variable and writes it during parsing, so the
    // BusOptions must outlive the app's parse. The default shown in the help is the value the
    // field holds at this moment.
    command->add_option("--size", options->size, "WIDTHxHEIGHT")
        ->capture_default_str()
        ->type_name("80x60..720x480")
        ->check(Plain(SizeValue()));
    command->add_option("--frames", options->frames, framesHelp)
        ->capture_default_str()
        ->type_name("0..1000")
        ->check(Plain(IntegerIn(0, 1000)));
    AddPictureOptions(command, &options->picture);
}

// The driver's start, the picture controls, then a capture: 0, or the exit
// code after the error line.
int RunAction(const Global& global, const BusOptions& options, Engine& engine)
{
    if (int failed = StartEngine(global, engine))
        return failed;
    if (int failed = ApplyPicture(engine, options.picture))
        return failed;
    // With no frames to capture, the size is never compared with the driver's catalogue; start and
    // picture controls have already taken effect.
    if (options.frames == 0)
        return 0;
    Size size;
    // The result is not tested here: a size given on the command line has been through the
    // validator set in AddOptions.
    ParseSize(options.size, &size);
    const std::optional<CaptureCoverage> coverage = CoverageOf(ReadCatalogue(engine.Adapter()));
    if (!coverage)
        return Fail("the driver's catalogue has no capture range");
    // A size the driver does not offer is answered as a usage error, unlike the failures around
    // it, which go through Fail.
    if (std::string error = CheckCapture(*coverage, size.width, size.height, 29.97);
        !error.empty())
        return Usage(error);
    CaptureRequest request;
    request.width = size.width;
    request.height = size.height;
    request.frames = options.frames;
    const CaptureResult result = engine.CaptureVideo(request);
    if (!result.error.empty())
        return Fail(result.error);
    return 0;
}

// One transaction a line, with register names; a plain read names the
// register the last sub-address pointed at.
void PrintTrace(const Global& global, board::I2cBus& bus)
{
    const std::vector<board::Transaction> transactions = bus.Transactions();
    // One slot more than there are transactions: slot i counts the busy answers before transaction
    // i, and the last slot those after the final one. With 3 transactions and indexes 1, 1, 3 the
    // counts are 0, 2, 0, 1.
    std::vector<unsigned> busy(transactions.size() + 1, 0);
    for (size_t index : bus.BusyAnswers())
        busy[std::min(index, transactions.size())]++;
    std::optional<uint8_t> pointer;
    for (size_t i = 0; i < transactions.size(); i++) {
        const board::Transaction& t = transactions[i];
        std::optional<uint8_t> target = t.subAddress;
        // A read that carries no sub-address is labelled with the remembered one; before any is
        // known it stays unnamed, as "-" in text and without "register" in JSON.
        if (!target && t.kind == board::TransferKind::Read)
            target = pointer;
        // Only a successful transaction moves the pointer. After an ok write to sub-address 2 and
        // an unacknowledged one to 5, a plain read is still labelled with register 2.
        if (t.subAddress && t.result == board::TransactionResult::Ok)
            pointer = t.subAddress;
        std::string reg;
        if (target) {
            const char* name = RegisterName(*target);
            // A register without a name is shown by its decimal number, so 0x1F becomes "31".
            reg = name != nullptr ? name : std::to_string(*target);
        }
        if (global.json) {
            json line = {{"kind", KindName(t.kind)}, {"chip", t.chipAddress},
                         {"written", t.written},     {"read", t.read},
                         {"result", ResultName(t.result)}, {"busy", busy[i]}};
            if (target)
                line["register"] = reg;
            Results() << line.dump() << "\n";
            continue;
        }
        char head[64];
        std::snprintf(head, sizeof head, "%-10s chip 0x%02X %-18s", KindName(t.kind),
                      t.chipAddress, reg.empty() ? "-" : reg.c_str());
        Results() << head;
        if (!t.written.empty())
            Results() << " <- " << Bytes(t.written);
        if (!t.read.empty())
            Results() << " -> " << Bytes(t.read);
        Results() << " " << ResultName(t.result);
        if (busy[i] > 0)
            Results() << " after " << busy[i] << " busy answer" << (busy[i] == 1 ? "" : "s");
        Results() << "\n";
    }
    // These belong to no transaction, so they get a line of their own; in JSON it is an object
    // holding "busy" alone.
    if (busy.back() > 0) {
        const std::string after =
            std::to_string(busy.back()) + " busy answers after the last transaction";
        Results() << (global.json ? json{{"busy", busy.back()}}.dump() : after) << "\n";
    }
}

}  // namespace

CLI::App* AddRegsCommand(CLI::App& app, BusOptions* options)
{
    CLI::App* command =
        app.add_subcommand("regs", "decoder registers after a capture of that size");
    AddOptions(command, options, "frames to capture first (0: none)");
    return command;
}

CLI::App* AddTraceCommand(CLI::App& app, BusOptions* options)
{
    CLI::App* command = app.add_subcommand(
        "trace", "the I2C transactions of the driver's start and a capture of that size");
    AddOptions(command, options, "frames to capture (0: start only)");
    return command;
}

int RunRegs(const Global& global, const BusOptions& options)
{
    Engine engine;
    if (int failed = RunAction(global, options, engine))
        return failed;
    // The counter is 8 bits wide, so kRegisterCount has to stay at 255 or below; at 256 it would
    // wrap to 0 and the loop would not end.
    for (uint8_t index = 0; index < kRegisterCount; index++) {
        const char* name = RegisterName(index);
        if (name == nullptr)
            continue;
        const unsigned value = engine.Board().Chip().Register(index);
        if (global.json) {
            Results() << json{{"register", name}, {"index", index}, {"value", value}}.dump()
                      << "\n";
        } else {
            char line[48];
            // The buffer holds 47 characters, 11 of them around the name when the value has two
            // hex digits; a name over 36 characters would cost the line its newline.
            std::snprintf(line, sizeof line, "0x%02X %-18s 0x%02X\n", index, name, value);
            Results() << line;
        }
    }
    return 0;
}

int RunTrace(const Global& global, const BusOptions& options)
{
    Engine engine;
    // A failed start or capture returns here, so the transactions up to the failure are not
    // printed.
    if (int failed = RunAction(global, options, engine))
        return failed;
    PrintTrace(global, engine.Board().Bus());
    return 0;
}

}  // namespace vexsim::tool

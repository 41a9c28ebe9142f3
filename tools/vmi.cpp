/*
 * Makes one call into the VMI library, chosen by name, and shows what it caused. A table ties each
 * command word to an export, an argument count and a reading of the result. CheckVmiOperation
 * tests the words against it; RunVmi relies on that test having passed and does not repeat it.
 * RunVmi resets the simulated devices and ports, loads the library, calls the export, then prints
 * the result, the service's requests and the serial words. Trouble with loading is returned, while
 * a failed operation goes to *failure with the output already printed.
 */
#include "tools/vmi.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include <nlohmann/json.hpp>

#include "sim/ports/port_bus.h"
#include "sim/vxd/port_service.h"
#include "sim/win32/devices.h"
#include "sim/win32/loader.h"
#include "vmi/vexmove.h"

namespace vexsim::tool {
namespace {

using nlohmann::json;

// How an operation's result reads: 1 for done and 0 for failed, the DMA
// start's result (0: started), or a result that means nothing.
enum class Outcome { OneIsDone, StartResult, Always };

// The argument count is exact: Call indexes its vector without a size test because
// CheckVmiOperation has refused any other count.
struct Operation {
    const char* name;
    const char* exported;
    size_t args;
    Outcome outcome;
};

// A new row also needs a branch in Call, where a name not matched is called as SetVMode. The last
// two rows are Always because SetAMode returns a constant 1 and SetVMode a constant 0.
constexpr Operation kOperations[] = {
    {"dma-start", "VMI_DMAStart", 2, Outcome::StartResult},
    {"dma-pause", "VMI_DMAPause", 0, Outcome::OneIsDone},
    {"dma-resume", "VMI_DMAResume", 0, Outcome::OneIsDone},
    {"dma-abort", "VMI_DMAAbort", 0, Outcome::OneIsDone},
    {"read-reg", "ReadVMIReg", 1, Outcome::OneIsDone},
    {"write-reg", "WriteVMIReg", 2, Outcome::OneIsDone},
    {"callback", "QuillonVMI_Callback", 3, Outcome::OneIsDone},
    {"set-amode", "SetAMode", 2, Outcome::Always},
    {"set-vmode", "SetVMode", 2, Outcome::Always},
};

// Why the result says the operation failed, or empty.
std::string Failure(const Operation& operation, const std::string& call, int result)
{
    // A pause that returns 0 gives "VMI_DMAPause() failed (it returned 0)". The DMA start reads
    // the other way round, with 0 for started and 1 also standing for a request that failed.
    if (operation.outcome == Outcome::OneIsDone && result != 1)
        return call + " failed (it returned " + std::to_string(result) + ")";
    if (operation.outcome == Outcome::StartResult && result != 0)
        return call + " did not start a transfer (it returned " + std::to_string(result) + ")";
    return {};
}

// The match is exact, case included. The pointer leads into the constant table, so it stays valid;
// null means an unknown name.
const Operation* Find(const std::string& name)
{
    for (const Operation& operation : kOperations)
        if (name == operation.name)
            return &operation;
    return nullptr;
}

bool Number(const std::string& text, unsigned long long max, unsigned long long* value)
{
    char* end = nullptr;
    // Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8.
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    // strtoull gives 0 for an empty text and wraps a negative number round, so both are refused by
    // their text. The end test refuses trailing characters, as in 12x. A number too large for the
    // type comes back as its maximum, which is above the limit used here. On refusal *value is
    // left alone.
    if (text.empty() || text[0] == '-' || *end != '\0' || parsed > max)
        return false;
    *value = parsed;
    return true;
}

// The JSON output carries the number beside this name, so a code that reads "unknown" can still be
// told apart.
const char* CodeName(DWORD code)
{
    switch (code) {
    case vxd::kCallbackCode:
        return "callback";
    case vxd::kReadRegisterCode:
        return "read-register";
    case vxd::kWriteRegisterCode:
        return "write-register";
    case vxd::kDmaStartCode:
        return "dma-start";
    case vxd::kDmaPauseCode:
        return "dma-pause";
    case vxd::kDmaResumeCode:
        return "dma-resume";
    case vxd::kDmaAbortCode:
        return "dma-abort";
    default:
        return "unknown";
    }
}

// The bytes of a request that carry something: a register write's last
// three are padding the library leaves unset.
std::vector<uint8_t> Meaningful(const vxd::PortRequest& request)
{
    // Four bytes of register number and one of value. A full 8-byte input is cut to 5; a shorter
    // one stays whole.
    constexpr size_t kWriteRegisterData = 5;
    std::vector<uint8_t> bytes = request.input;
    if (request.code == vxd::kWriteRegisterCode && bytes.size() > kWriteRegisterData)
        bytes.resize(kWriteRegisterData);
    return bytes;
}

// Each byte that Meaningful drops shows as "..", which keeps the true length visible. Writing 0x12
// to register 5 reads "05 00 00 00 12 .. .. ..", and a request without input reads "-".
std::string Hex(const vxd::PortRequest& request)
{
    const std::vector<uint8_t> bytes = Meaningful(request);
    std::string text;
    // Holds a space, two digits and the terminator.
    char byte[4];
    for (uint8_t value : bytes) {
        std::snprintf(byte, sizeof byte, "%s%02X", text.empty() ? "" : " ", value);
        text += byte;
    }
    for (size_t i = bytes.size(); i < request.input.size(); i++)
        text += " ..";
    return text.empty() ? "-" : text;
}

// Function is the type of the header's own declaration, so arguments and calling convention match
// the export. A missing export would give a null pointer; RunVmi rules that out before Call.
template <typename Function>
Function Resolve(HMODULE module, const char* name)
{
    // Through void (*)(void), the type that stands for any function.
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

// Calls the operation; its result, and the register value a read gave.
int Call(HMODULE module, const Operation& operation, const std::vector<unsigned long long>& a,
         DWORD* value)
{
    // Only read-reg touches *value. The DWORD casts lose nothing, since arguments are at most
    // 0xFFFFFFFF.
    const std::string name = operation.name;
    if (name == "dma-start")
        return Resolve<decltype(&VMI_DMAStart)>(module, operation.exported)(
            static_cast<DWORD>(a[0]), static_cast<DWORD>(a[1]));
    if (name == "dma-pause")
        return Resolve<decltype(&VMI_DMAPause)>(module, operation.exported)();
    if (name == "dma-resume")
        return Resolve<decltype(&VMI_DMAResume)>(module, operation.exported)();
    if (name == "dma-abort")
        return Resolve<decltype(&VMI_DMAAbort)>(module, operation.exported)();
    if (name == "read-reg")
        return Resolve<decltype(&ReadVMIReg)>(module, operation.exported)(
            static_cast<DWORD>(a[0]), reinterpret_cast<PDWORD>(value));
    // The value is cut to its low 8 bits: 0x1FF is sent as 0xFF.
    if (name == "write-reg")
        return Resolve<decltype(&WriteVMIReg)>(module, operation.exported)(
            static_cast<DWORD>(a[0]), static_cast<BYTE>(a[1]));
    if (name == "callback")
        return Resolve<decltype(&QuillonVMI_Callback)>(module, operation.exported)(
            static_cast<DWORD>(a[0]), static_cast<DWORD>(a[1]), static_cast<BYTE>(a[2]));
    if (name == "set-amode")
        return Resolve<decltype(&SetAMode)>(module, operation.exported)(static_cast<int>(a[0]),
                                                                        static_cast<int>(a[1]));
    return Resolve<decltype(&SetVMode)>(module, operation.exported)(static_cast<int>(a[0]),
                                                                    static_cast<int>(a[1]));
}

}  // namespace

std::string CheckVmiOperation(const std::string& operation, const std::vector<std::string>& args)
{
    const Operation* found = Find(operation);
    if (found == nullptr)
    {
        std::string names;
        for (const Operation& known : kOperations)
            names += (names.empty() ? "" : ", ") + std::string(known.name);
        return "unknown VMI operation " + operation + " (the operations: " + names + ")";
    }
    if (args.size() != found->args)
        return operation + " takes " + std::to_string(found->args) + " argument(s)";
    // Only the verdict counts here; RunVmi parses the same texts again for their values.
    unsigned long long value = 0;
    for (const std::string& arg : args)
        if (!Number(arg, 0xFFFFFFFFull, &value))
            return "bad argument " + arg + " (a number from 0 to 0xFFFFFFFF)";
    return {};
}

std::string RunVmi(const std::string& library, const std::string& operation,
                   const std::vector<std::string>& args, bool asJson, std::ostream& out,
                   std::string* failure)
{
    const Operation& op = *Find(operation);
    std::vector<unsigned long long> values;
    for (const std::string& arg : args) {
        unsigned long long value = 0;
        Number(arg, 0xFFFFFFFFull, &value);
        values.push_back(value);
    }
    // Both resets precede the load, because the library opens its port service while it is being
    // attached.
    win32::ResetVxDDirectory();
    ports::ResetBus();
    HMODULE module = LoadLibraryA(library.c_str());
    if (module == nullptr) {
        // Read at once, before another call can change it.
        const DWORD error = GetLastError();
        const std::string why = win32::LastLoadError();
        return "cannot load " + library + " (error " + std::to_string(error) + ")" +
               (why.empty() ? "" : ": " + why);
    }
    // The service can be looked up only after the load that opens it.
    vxd::PortService* service = vxd::FindPortService();
    if (service == nullptr || GetProcAddress(module, op.exported) == nullptr) {
        FreeLibrary(module);
        return library + " has no " + op.exported + " or its service is not loaded";
    }

    // A read prints this 0 if the service writes no value.
    DWORD value = 0;
    const int result = Call(module, op, values, &value);
    // Arguments appear as they were typed, so 0x10 stays hexadecimal in the output and in failure
    // texts.
    std::string call = std::string(op.exported) + "(";
    for (size_t i = 0; i < args.size(); i++)
        call += (i ? ", " : "") + args[i];
    call += ")";
    const bool read = operation == "read-reg";
    if (asJson) {
        json line = {{"operation", op.exported}, {"result", result}};
        if (read)
            line["value"] = value;
        out << line.dump() << "\n";
    } else {
        out << call << " = " << result;
        if (read) {
            char text[16];
            // Two digits is a minimum: 5 prints as 0x05, and a larger value prints in full.
            std::snprintf(text, sizeof text, "0x%02X", value);
            out << ", value " << text;
        }
        out << "\n";
    }
    for (const vxd::PortRequest& request : service->Requests()) {
        if (asJson)
            out << json{{"service", CodeName(request.code)}, {"code", request.code},
                        {"input", Meaningful(request)}, {"inputBytes", request.input.size()},
                        {"error", request.error}}
                       .dump()
                << "\n";
        else
            out << "service: " << CodeName(request.code) << " input " << Hex(request)
                << (request.error == 0 ? " ok" : " error " + std::to_string(request.error))
                << "\n";
    }
    // Of the operations only set-amode sends a word: arguments 1 and 2 give (1 << 9) | 2, printed
    // as 0x0202.
    for (const ports::SerialWord& word : ports::SerialWords()) {
        if (asJson) {
            out << json{{"serial", word.bits}, {"bits", word.bitCount}}.dump() << "\n";
        } else {
            char text[16];
            std::snprintf(text, sizeof text, "0x%04X", word.bits);
            out << "serial device: " << text << " (" << word.bitCount << " bits)\n";
        }
    }
    *failure = Failure(op, call, result);
    // Adds to the result's own failure text, or starts from the call when the result looked fine,
    // so a service error is reported either way. Each failed request adds its own error.
    for (const vxd::PortRequest& request : service->Requests())
        if (request.error != 0)
            *failure = (failure->empty() ? call : *failure) +
                       ": the port service answered error " + std::to_string(request.error);
    // Comes after the last use of service, because detaching the library closes the handle that
    // keeps it loaded.
    FreeLibrary(module);
    return {};
}

}  // namespace vexsim::tool

/*
 * Turns rule violations into readable reports and either stores them or ends the process.
 * ReportViolation first names the caller through Describe, which asks the mapped PE images, then
 * the dynamic linker, and falls back to a bare address. Only then does it take the lock that
 * guards the mode and the list, so symbol lookup does not run under it. TakeVerifierReports
 * empties the list under the same lock.
 */
#include "sim/kernel/verifier.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "sim/pe/image.h"

namespace vexsim::kernel {
namespace {

struct VerifierState {
    std::mutex lock;
    VerifierMode mode = VerifierMode::Abort;
    std::vector<VerifierReport> reports;
};

// Never destroyed: system threads may still report while the process exits.
VerifierState& State()
{
    static VerifierState* state = new VerifierState;
    return *state;
}

std::string Hex(uintptr_t value)
{
    // Room for "0x", two hex digits for each byte of the value and the terminator: 19 characters
    // for an 8-byte address.
    char text[2 + 2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "0x%zx", static_cast<size_t>(value));
    return text;
}

std::string ModuleName(const char* path)
{
    // The dynamic linker may give no path for the main program, which is then named by the
    // process's own short name.
    if (path == nullptr || *path == '\0')
        return program_invocation_short_name;
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string Demangled(const char* symbol)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), std::free);
    // A plain C symbol does not demangle and is returned as it stands.
    return status == 0 && name ? name.get() : symbol;
}

// Names `address` by the symbol that holds `lookup`.
std::string Describe(const void* address, const void* lookup)
{
    // The symbol is chosen by `lookup` but the offset counted from `address`: for a call that ends
    // a function at 0x1040, lookup 0x103F finds the function and the text still shows 0x1040's
    // offset.
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    std::string image;
    if (pe::DescribeImageAddress(address, lookup, &image))
        return image;
    Dl_info info{};
    void* symbolEntry = nullptr;
    // The symbol entry is asked for as well because Dl_info carries no symbol size.
    if (dladdr1(lookup, &info, &symbolEntry, RTLD_DL_SYMENT) == 0)
        return Hex(at);
    const auto* symbol = static_cast<const ElfW(Sym)*>(symbolEntry);
    const std::string module = ModuleName(info.dli_fname);
    const uintptr_t start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    // The symbol counts only when `lookup` lies within its st_size bytes; otherwise the offset is
    // given from the module's load address.
    if (info.dli_sname != nullptr && symbol != nullptr &&
        reinterpret_cast<uintptr_t>(lookup) < start + symbol->st_size)
        return module + "!" + Demangled(info.dli_sname) + "+" + Hex(at - start);
    return module + "+" + Hex(at - reinterpret_cast<uintptr_t>(info.dli_fbase));
}

}  // namespace

void SetVerifierMode(VerifierMode mode)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().mode = mode;
}

VerifierMode GetVerifierMode()
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().mode;
}

std::vector<VerifierReport> TakeVerifierReports()
{
    std::lock_guard<std::mutex> guard(State().lock);
    std::vector<VerifierReport> taken;
    // The swap hands over the reports and leaves an empty list in one step under the lock, so a
    // report made meanwhile goes to the next call.
    taken.swap(State().reports);
    return taken;
}

std::string DescribeCodeAddress(const void* address)
{
    return Describe(address, address);
}

void ReportViolation(std::string_view rule, const void* caller, std::string detail)
{
    // A return address may be the first byte after the calling function;
    // its symbol is looked up one byte earlier.
    const auto* before = static_cast<const char*>(caller) - 1;
    VerifierReport report{std::string(rule), Describe(caller, before), std::move(detail)};
    std::unique_lock<std::mutex> guard(State().lock);
    if (State().mode == VerifierMode::Record) {
        State().reports.push_back(std::move(report));
        return;
    }
    // The report is a local object, so printing it needs no lock, and other threads are not held
    // up by the output.
    guard.unlock();
    std::fprintf(stderr, "*** kernel verifier: %s\n    caller: %s\n", report.rule.c_str(),
                 report.caller.c_str());
    if (!report.detail.empty())
        std::fprintf(stderr, "    %s\n", report.detail.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace vexsim::kernel

#include "sim/pe/system_modules.h"

#include <strings.h>

#include <cstring>

#include "platform/ddkernel.h"
#include "platform/kernel.h"
#include "platform/stream_class.h"
#include "platform/win32.h"
#include "sim/pe/system_exports.h"

namespace vexsim::pe {
namespace {

// The kernel's C memory routines, called by images with the C convention.
void* CDECL KernelMemcpy(void* destination, const void* source, size_t count)
{
    return std::memcpy(destination, source, count);
}

void* CDECL KernelMemmove(void* destination, const void* source, size_t count)
{
    return std::memmove(destination, source, count);
}

void* CDECL KernelMemset(void* destination, int fill, size_t count)
{
    return std::memset(destination, fill, count);
}

struct Export {
    const char* name;
    const void* address;
};

struct Module {
    const char* name;
    const Export* exports;
    size_t count;
};

#define VEX_EXPORT_OF(function) {#function, reinterpret_cast<const void*>(&function)},

// The order of entries fixes the ordinals, so adding one in the middle renumbers those after it.
const Export kNtoskrnl[] = {
    VEX_NTOSKRNL_EXPORTS(VEX_EXPORT_OF)
    {"memcpy", reinterpret_cast<const void*>(&KernelMemcpy)},
    {"memmove", reinterpret_cast<const void*>(&KernelMemmove)},
    {"memset", reinterpret_cast<const void*>(&KernelMemset)},
};

const Export kHal[] = {VEX_HAL_EXPORTS(VEX_EXPORT_OF)};

// Two names share one address: StreamClassRegisterMinidriver, ordinal 6, resolves to the same
// function as StreamClassRegisterAdapter, ordinal 3.
const Export kStream[] = {
    VEX_STREAM_EXPORTS(VEX_EXPORT_OF)
    {"StreamClassRegisterMinidriver", reinterpret_cast<const void*>(&StreamClassRegisterAdapter)},
};

// DirectDraw's entry by its stdcall-decorated name, as dxapi.sys exports it.
const Export kDxapi[] = {
    {"_DxApi@20", reinterpret_cast<const void*>(&DxApi)},
};

const Export kKernel32[] = {VEX_KERNEL32_EXPORTS(VEX_EXPORT_OF)};

const Export kUser32[] = {VEX_USER32_EXPORTS(VEX_EXPORT_OF)};

#undef VEX_EXPORT_OF

template <size_t N>
constexpr Module ModuleOf(const char* name, const Export (&exports)[N])
{
    return Module{name, exports, N};
}

const Module kModules[] = {
    ModuleOf("ntoskrnl.exe", kNtoskrnl), ModuleOf("hal.dll", kHal),
    ModuleOf("stream.sys", kStream),     ModuleOf("dxapi.sys", kDxapi),
    ModuleOf("kernel32.dll", kKernel32), ModuleOf("user32.dll", kUser32),
};

const Module* FindModule(std::string_view name)
{
    for (const Module& module : kModules) {
        // The lengths are compared first because a string_view need not end in a zero byte, and
        // because strncasecmp over a shorter name would accept a mere prefix such as "hal".
        if (name.size() == std::strlen(module.name) &&
            strncasecmp(name.data(), module.name, name.size()) == 0)
            return &module;
    }
    return nullptr;
}

}  // namespace

const void* ResolveSystemImport(std::string_view module, std::string_view name, uint32_t ordinal)
{
    const Module* found = FindModule(module);
    if (found == nullptr)
        return nullptr;
    // An empty name selects by ordinal: hal.dll has 5 entries, so 1 gives KeGetCurrentIrql, while
    // 0 or 6 gives null. With a name, the ordinal is ignored and letter case matters.
    if (name.empty())
        return ordinal >= 1 && ordinal <= found->count ? found->exports[ordinal - 1].address
                                                       : nullptr;
    for (size_t i = 0; i < found->count; i++) {
        if (name == found->exports[i].name)
            return found->exports[i].address;
    }
    return nullptr;
}

std::vector<std::string> SystemModuleExports(std::string_view module)
{
    std::vector<std::string> names;
    if (const Module* found = FindModule(module)) {
        for (size_t i = 0; i < found->count; i++)
            names.push_back(found->exports[i].name);
    }
    return names;
}

}  // namespace vexsim::pe

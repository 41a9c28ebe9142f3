#include "sim/pe/system_modules.h"

#include <strings.h>

#include <cstring>

#include "platform/ddkernel.h"
#include "platform/kernel.h"
#include "platform/stream_class.h"
#include "platform/win32.h"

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

#define VEX_EXPORT_OF(function) {#function, reinterpret_cast<const void*>(&function)}

const Export kNtoskrnl[] = {
    VEX_EXPORT_OF(ExAllocatePoolWithTag),
    VEX_EXPORT_OF(ExFreePool),
    VEX_EXPORT_OF(ExFreePoolWithTag),
    VEX_EXPORT_OF(ExInterlockedInsertHeadList),
    VEX_EXPORT_OF(ExInterlockedInsertTailList),
    VEX_EXPORT_OF(ExInterlockedRemoveHeadList),
    VEX_EXPORT_OF(IoAllocateIrp),
    VEX_EXPORT_OF(IoFreeIrp),
    VEX_EXPORT_OF(IoOpenDeviceRegistryKey),
    VEX_EXPORT_OF(IofCallDriver),
    VEX_EXPORT_OF(IofCompleteRequest),
    VEX_EXPORT_OF(KeClearEvent),
    VEX_EXPORT_OF(KeDelayExecutionThread),
    VEX_EXPORT_OF(KeInitializeEvent),
    VEX_EXPORT_OF(KeInitializeSpinLock),
    VEX_EXPORT_OF(KeQuerySystemTime),
    VEX_EXPORT_OF(KeReadStateEvent),
    VEX_EXPORT_OF(KeResetEvent),
    VEX_EXPORT_OF(KeSetEvent),
    VEX_EXPORT_OF(KeWaitForMultipleObjects),
    VEX_EXPORT_OF(KeWaitForSingleObject),
    VEX_EXPORT_OF(PsCreateSystemThread),
    VEX_EXPORT_OF(PsTerminateSystemThread),
    VEX_EXPORT_OF(RtlCompareMemory),
    VEX_EXPORT_OF(RtlEqualUnicodeString),
    VEX_EXPORT_OF(RtlInitUnicodeString),
    VEX_EXPORT_OF(RtlUnicodeStringToInteger),
    VEX_EXPORT_OF(ZwClose),
    VEX_EXPORT_OF(ZwQueryValueKey),
    {"memcpy", reinterpret_cast<const void*>(&KernelMemcpy)},
    {"memmove", reinterpret_cast<const void*>(&KernelMemmove)},
    {"memset", reinterpret_cast<const void*>(&KernelMemset)},
};

const Export kHal[] = {
    VEX_EXPORT_OF(KeGetCurrentIrql),
    VEX_EXPORT_OF(KfAcquireSpinLock),
    VEX_EXPORT_OF(KfLowerIrql),
    VEX_EXPORT_OF(KfRaiseIrql),
    VEX_EXPORT_OF(KfReleaseSpinLock),
};

const Export kStream[] = {
    VEX_EXPORT_OF(StreamClassDeviceNotification),
    VEX_EXPORT_OF(StreamClassQueryMasterClockSync),
    VEX_EXPORT_OF(StreamClassRegisterAdapter),
    {"StreamClassRegisterMinidriver", reinterpret_cast<const void*>(&StreamClassRegisterAdapter)},
    VEX_EXPORT_OF(StreamClassRegisterFilterWithNoKSPins),
    VEX_EXPORT_OF(StreamClassStreamNotification),
};

// The platform's import library binds DxApi to this name.
const Export kDxapi[] = {
    {"_DxApi", reinterpret_cast<const void*>(&DxApi)},
};

const Export kKernel32[] = {
    VEX_EXPORT_OF(CloseHandle),
    VEX_EXPORT_OF(CreateFileA),
    VEX_EXPORT_OF(DeviceIoControl),
    VEX_EXPORT_OF(DisableThreadLibraryCalls),
    VEX_EXPORT_OF(FreeLibrary),
    VEX_EXPORT_OF(GetLastError),
    VEX_EXPORT_OF(GetProcAddress),
    VEX_EXPORT_OF(LoadLibraryA),
    VEX_EXPORT_OF(OutputDebugStringA),
    VEX_EXPORT_OF(SetLastError),
};

const Export kUser32[] = {
    VEX_EXPORT_OF(wvsprintfA),
};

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

// Every routine the simulated system modules export, referenced from a PE
// image linked against the platform's import libraries: a declaration
// whose convention or argument bytes differ from what the platform's
// module exports has no decorated name to bind to, and the win32 build
// fails.
#include "platform/ddkernel.h"
#include "platform/kernel.h"
#include "platform/stream_class.h"
#include "platform/win32.h"
#include "sim/pe/system_exports.h"

#define VEX_REFERENCE(function) reinterpret_cast<const void *>(&function),

extern "C" __attribute__((dllexport)) const void *const PlatformRoutines[] = {
    VEX_NTOSKRNL_EXPORTS(VEX_REFERENCE) VEX_HAL_EXPORTS(VEX_REFERENCE)
    VEX_STREAM_EXPORTS(VEX_REFERENCE) VEX_KERNEL32_EXPORTS(VEX_REFERENCE)
    VEX_USER32_EXPORTS(VEX_REFERENCE) VEX_REFERENCE(DxApi)
};

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

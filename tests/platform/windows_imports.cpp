// Every routine the platform headers declare, referenced from a PE image
// linked against the system's import libraries: a declaration whose
// convention or argument bytes differ from what the platform's module
// exports has no decorated name to bind to, and the win32 build fails.
#include "platform/ddkernel.h"
#include "platform/kernel.h"
#include "platform/stream_class.h"
#include "platform/win32.h"

#define VEX_REFERENCE(function) reinterpret_cast<const void *>(&function)

extern "C" __attribute__((dllexport)) const void *const PlatformRoutines[] = {
    // ntoskrnl.exe
    VEX_REFERENCE(ExAllocatePoolWithTag), VEX_REFERENCE(ExFreePool),
    VEX_REFERENCE(ExFreePoolWithTag), VEX_REFERENCE(ExInterlockedInsertHeadList),
    VEX_REFERENCE(ExInterlockedInsertTailList), VEX_REFERENCE(ExInterlockedRemoveHeadList),
    VEX_REFERENCE(IoAllocateIrp), VEX_REFERENCE(IoFreeIrp),
    VEX_REFERENCE(IoOpenDeviceRegistryKey), VEX_REFERENCE(IofCallDriver),
    VEX_REFERENCE(IofCompleteRequest), VEX_REFERENCE(KeClearEvent),
    VEX_REFERENCE(KeDelayExecutionThread), VEX_REFERENCE(KeInitializeEvent),
    VEX_REFERENCE(KeInitializeSpinLock), VEX_REFERENCE(KeQuerySystemTime),
    VEX_REFERENCE(KeReadStateEvent), VEX_REFERENCE(KeResetEvent), VEX_REFERENCE(KeSetEvent),
    VEX_REFERENCE(KeWaitForMultipleObjects), VEX_REFERENCE(KeWaitForSingleObject),
    VEX_REFERENCE(PsCreateSystemThread), VEX_REFERENCE(PsTerminateSystemThread),
    VEX_REFERENCE(RtlCompareMemory), VEX_REFERENCE(RtlEqualUnicodeString),
    VEX_REFERENCE(RtlInitUnicodeString), VEX_REFERENCE(RtlUnicodeStringToInteger),
    VEX_REFERENCE(ZwClose), VEX_REFERENCE(ZwQueryValueKey),
    // hal.dll
    VEX_REFERENCE(KeGetCurrentIrql), VEX_REFERENCE(KfAcquireSpinLock),
    VEX_REFERENCE(KfLowerIrql), VEX_REFERENCE(KfRaiseIrql), VEX_REFERENCE(KfReleaseSpinLock),
    // stream.sys
    VEX_REFERENCE(StreamClassDeviceNotification), VEX_REFERENCE(StreamClassQueryMasterClockSync),
    VEX_REFERENCE(StreamClassRegisterAdapter),
    VEX_REFERENCE(StreamClassRegisterFilterWithNoKSPins),
    VEX_REFERENCE(StreamClassStreamNotification),
    // dxapi.sys
    VEX_REFERENCE(DxApi),
    // kernel32.dll, user32.dll
    VEX_REFERENCE(CloseHandle), VEX_REFERENCE(CreateFileA), VEX_REFERENCE(DeviceIoControl),
    VEX_REFERENCE(DisableThreadLibraryCalls), VEX_REFERENCE(FreeLibrary),
    VEX_REFERENCE(GetLastError), VEX_REFERENCE(GetProcAddress), VEX_REFERENCE(LoadLibraryA),
    VEX_REFERENCE(OutputDebugStringA), VEX_REFERENCE(SetLastError), VEX_REFERENCE(wvsprintfA),
};

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

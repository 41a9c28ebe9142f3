// The platform routines each system module exports under their own name:
// the simulated modules' export tables are made from these lists, and the
// win32 build links every one of them against the platform's import
// libraries, so that each declaration's convention and argument bytes are
// what the real module exports. X(function) for each.
#pragma once

#define VEX_NTOSKRNL_EXPORTS(X)                                                              \
    X(ExAllocatePoolWithTag) X(ExFreePool) X(ExFreePoolWithTag)                              \
    X(ExInterlockedInsertHeadList) X(ExInterlockedInsertTailList)                            \
    X(ExInterlockedRemoveHeadList) X(IoAllocateIrp) X(IoFreeIrp) X(IoOpenDeviceRegistryKey)  \
    X(IofCallDriver) X(IofCompleteRequest) X(KeClearEvent) X(KeDelayExecutionThread)         \
    X(KeInitializeEvent) X(KeInitializeSpinLock) X(KeQuerySystemTime) X(KeReadStateEvent)    \
    X(KeResetEvent) X(KeSetEvent) X(KeWaitForMultipleObjects) X(KeWaitForSingleObject)       \
    X(ObReferenceObjectByHandle) X(ObfDereferenceObject)                                     \
    X(PsCreateSystemThread) X(PsTerminateSystemThread) X(RtlCompareMemory)                   \
    X(RtlEqualUnicodeString) X(RtlInitUnicodeString) X(RtlUnicodeStringToInteger) X(ZwClose) \
    X(ZwQueryValueKey)

#define VEX_HAL_EXPORTS(X) \
    X(KeGetCurrentIrql) X(KfAcquireSpinLock) X(KfLowerIrql) X(KfRaiseIrql) X(KfReleaseSpinLock)

#define VEX_STREAM_EXPORTS(X)                                                          \
    X(StreamClassDeviceNotification) X(StreamClassQueryMasterClockSync)                \
    X(StreamClassRegisterAdapter) X(StreamClassRegisterFilterWithNoKSPins)             \
    X(StreamClassStreamNotification)

#define VEX_KERNEL32_EXPORTS(X)                                                              \
    X(CloseHandle) X(CreateFileA) X(DeviceIoControl) X(DisableThreadLibraryCalls)            \
    X(FreeLibrary) X(GetLastError) X(GetProcAddress) X(LoadLibraryA) X(OutputDebugStringA)   \
    X(SetLastError)

#define VEX_USER32_EXPORTS(X) X(wvsprintfA)

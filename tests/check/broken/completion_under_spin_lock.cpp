// Completes reads while holding a spin lock of its own.
#include "tests/check/broken/support.h"

namespace {

KSPIN_LOCK CompletionLock;

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    // The lock is initialised before the registration is passed on, so it is ready before a read
    // can complete.
    KeInitializeSpinLock(&CompletionLock);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command != SRB_READ_DATA) {
        PassStreamRequestComplete(Object, Srb);
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&CompletionLock, &irql);
    // KeAcquireSpinLock has raised the IRQL to DISPATCH_LEVEL, and the completion runs there until
    // the release restores it.
    PassStreamRequestComplete(Object, Srb);
    KeReleaseSpinLock(&CompletionLock, irql);
}

// Waits on an event at DISPATCH_LEVEL before each device property get.
#include "tests/check/broken/support.h"

namespace {

KEVENT Signalled;

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    // Created signalled, and a notification event is not reset by a wait, so each wait is
    // satisfied at once.
    KeInitializeEvent(&Signalled, NotificationEvent, TRUE);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_DEVICE_PROPERTY) {
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        // A null timeout asks for an unlimited wait, which the kernel allows only below
        // DISPATCH_LEVEL, even if the event is already signalled.
        KeWaitForSingleObject(&Signalled, Executive, KernelMode, FALSE, NULL);
        KeLowerIrql(irql);
    }
    PassReceivePacket(Srb);
}

// Starts a system thread at bring-up that never ends.
#include "tests/check/broken/support.h"

namespace {

// Nothing signals this event, so the wait in Linger, which has no timeout, does not end.
KEVENT Never;

VOID NTAPI Linger(PVOID)
{
    KeWaitForSingleObject(&Never, Executive, KernelMode, FALSE, NULL);
}

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    KeInitializeEvent(&Never, NotificationEvent, FALSE);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    // Read beforehand, since the request may be gone once the driver has completed it.
    const BOOLEAN bringUp = Srb->Command == SRB_INITIALIZE_DEVICE;
    PassReceivePacket(Srb);
    HANDLE thread;
    // Closing the handle does not end the thread.
    if (bringUp && NT_SUCCESS(PsCreateSystemThread(&thread, 0, NULL, NULL, NULL, Linger, NULL)))
        ZwClose(thread);
}

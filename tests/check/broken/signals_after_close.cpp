// Keeps a stream it closed on its list of streams to notify: each display
// change signals it too.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostClosed = 8;
PHW_STREAM_OBJECT Closed[kMostClosed];
KSPIN_LOCK ClosedLock;

// Replaces `from` with `to` in the list: a close adds, an open of the same
// object removes.
VOID Swap(PHW_STREAM_OBJECT From, PHW_STREAM_OBJECT To)
{
    KIRQL irql;
    KeAcquireSpinLock(&ClosedLock, &irql);
    for (ULONG i = 0; i < kMostClosed; i++)
        if (Closed[i] == From) {
            Closed[i] = To;
            break;
        }
    KeReleaseSpinLock(&ClosedLock, irql);
}

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    KeInitializeSpinLock(&ClosedLock);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_OPEN_STREAM)
        Swap(Srb->StreamObject, NULL);
    if (Srb->Command == SRB_CLOSE_STREAM && Srb->StreamObject->HwEventRoutine != NULL)
        Swap(NULL, Srb->StreamObject);
    PassReceivePacket(Srb);
}

VOID HookSignalStreamEvents(PHW_STREAM_OBJECT Object, const GUID *Set, ULONG Id)
{
    PassSignalStreamEvents(Object, Set, Id);
    PHW_STREAM_OBJECT closed[kMostClosed];
    KIRQL irql;
    KeAcquireSpinLock(&ClosedLock, &irql);
    for (ULONG i = 0; i < kMostClosed; i++)
        closed[i] = Closed[i];
    KeReleaseSpinLock(&ClosedLock, irql);
    for (ULONG i = 0; i < kMostClosed; i++)
        if (closed[i] != NULL && closed[i] != Object)
            PassSignalStreamEvents(closed[i], Set, Id);
}

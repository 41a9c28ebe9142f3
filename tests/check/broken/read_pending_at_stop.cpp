// Gives back the reads it returns empty (those a STOP takes back) only when
// their stream closes: a STOP is answered with reads still pending.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostHeld = 64;
PHW_STREAM_REQUEST_BLOCK Held[kMostHeld];
KSPIN_LOCK HeldLock;

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    KeInitializeSpinLock(&HeldLock);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_READ_DATA && HeaderOf(Srb)->DataUsed == 0) {
        KIRQL irql;
        KeAcquireSpinLock(&HeldLock, &irql);
        for (ULONG i = 0; i < kMostHeld; i++) {
            if (Held[i] == NULL) {
                Held[i] = Srb;
                KeReleaseSpinLock(&HeldLock, irql);
                return;
            }
        }
        KeReleaseSpinLock(&HeldLock, irql);
    }
    PassStreamRequestComplete(Object, Srb);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_CLOSE_STREAM) {
        for (ULONG i = 0; i < kMostHeld; i++) {
            KIRQL irql;
            KeAcquireSpinLock(&HeldLock, &irql);
            PHW_STREAM_REQUEST_BLOCK read = Held[i];
            if (read != NULL && read->StreamObject == Srb->StreamObject)
                Held[i] = NULL;
            else
                read = NULL;
            KeReleaseSpinLock(&HeldLock, irql);
            if (read != NULL)
                PassStreamRequestComplete(read->StreamObject, read);
        }
    }
    PassReceivePacket(Srb);
}

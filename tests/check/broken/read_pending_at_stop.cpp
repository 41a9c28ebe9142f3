// Gives back the reads it returns empty (those a STOP takes back) only when
// their stream closes: a STOP is answered with reads still pending.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostHeld = 64;
struct HeldRead {
    PHW_STREAM_OBJECT Object;
    PHW_STREAM_REQUEST_BLOCK Srb;
};
HeldRead Held[kMostHeld];
KSPIN_LOCK HeldLock;
// The stream whose close is under way, or null: what it gives back goes
// straight to the host.
PVOID Closing;

// Takes out one held read of the stream; null when none is left.
PHW_STREAM_REQUEST_BLOCK TakeHeld(PHW_STREAM_OBJECT Object)
{
    PHW_STREAM_REQUEST_BLOCK read = NULL;
    KIRQL irql;
    KeAcquireSpinLock(&HeldLock, &irql);
    for (ULONG i = 0; i < kMostHeld && read == NULL; i++) {
        if (Held[i].Srb != NULL && Held[i].Object == Object) {
            read = Held[i].Srb;
            Held[i].Srb = NULL;
        }
    }
    KeReleaseSpinLock(&HeldLock, irql);
    return read;
}

BOOLEAN Hold(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    BOOLEAN held = FALSE;
    KIRQL irql;
    KeAcquireSpinLock(&HeldLock, &irql);
    for (ULONG i = 0; i < kMostHeld && !held; i++) {
        if (Held[i].Srb == NULL) {
            Held[i].Object = Object;
            Held[i].Srb = Srb;
            held = TRUE;
        }
    }
    KeReleaseSpinLock(&HeldLock, irql);
    return held;
}

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    KeInitializeSpinLock(&HeldLock);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_READ_DATA && HeaderOf(Srb)->DataUsed == 0 &&
        ReadPointerNoFence(&Closing) != Object && Hold(Object, Srb))
        return;
    PassStreamRequestComplete(Object, Srb);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command != SRB_CLOSE_STREAM) {
        PassReceivePacket(Srb);
        return;
    }
    WritePointerNoFence(&Closing, Srb->StreamObject);
    for (PHW_STREAM_REQUEST_BLOCK read = TakeHeld(Srb->StreamObject); read != NULL;
         read = TakeHeld(Srb->StreamObject))
        PassStreamRequestComplete(Srb->StreamObject, read);
    PassReceivePacket(Srb);
    WritePointerNoFence(&Closing, NULL);
}

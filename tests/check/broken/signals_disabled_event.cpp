// Keeps every event entry an enable showed it and signals each by its
// entry whenever the display changes, disabled or not.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostKept = 32;
struct Kept {
    PHW_STREAM_OBJECT Object;
    PKSEVENT_ENTRY Entry;
};
Kept Entries[kMostKept];
ULONG KeptCount;
KSPIN_LOCK KeptLock;

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    KeInitializeSpinLock(&KeptLock);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

NTSTATUS HookEventRoutine(PHW_EVENT_DESCRIPTOR Descriptor)
{
    if (Descriptor->Enable) {
        KIRQL irql;
        KeAcquireSpinLock(&KeptLock, &irql);
        if (KeptCount < kMostKept)
            Entries[KeptCount++] = {Descriptor->StreamObject, Descriptor->EventEntry};
        KeReleaseSpinLock(&KeptLock, irql);
    }
    return PassEventRoutine(Descriptor);
}

VOID HookSignalStreamEvents(PHW_STREAM_OBJECT Object, const GUID *Set, ULONG Id)
{
    PassSignalStreamEvents(Object, Set, Id);
    Kept mine[kMostKept];
    ULONG count = 0;
    KIRQL irql;
    KeAcquireSpinLock(&KeptLock, &irql);
    for (ULONG i = 0; i < KeptCount; i++)
        if (Entries[i].Object == Object)
            mine[count++] = Entries[i];
    KeReleaseSpinLock(&KeptLock, irql);
    for (ULONG i = 0; i < count; i++)
        PassSignalStreamEvent(mine[i].Object, mine[i].Entry);
}

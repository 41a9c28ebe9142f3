// Stamps presentation times from a count of its own that begins again at
// each RUN: after a PAUSE the times go back.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostStreams = 8;
const LONGLONG kFrame = 333667;
// Per stream: the frames stamped since the last RUN.
LONGLONG Stamped[kMostStreams];
KSPIN_LOCK StampLock;

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    KeInitializeSpinLock(&StampLock);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG Number = Srb->StreamObject->StreamNumber;
    if (Srb->Command == SRB_SET_STREAM_STATE && Srb->CommandData.StreamState == KSSTATE_RUN &&
        Number < kMostStreams) {
        KIRQL irql;
        KeAcquireSpinLock(&StampLock, &irql);
        Stamped[Number] = 0;
        KeReleaseSpinLock(&StampLock, irql);
    }
    PassReceiveControlPacket(Srb);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb) && Object->StreamNumber < kMostStreams &&
        (HeaderOf(Srb)->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0) {
        KIRQL irql;
        KeAcquireSpinLock(&StampLock, &irql);
        HeaderOf(Srb)->PresentationTime.Time = kFrame * ++Stamped[Object->StreamNumber];
        KeReleaseSpinLock(&StampLock, irql);
    }
    PassStreamRequestComplete(Object, Srb);
}

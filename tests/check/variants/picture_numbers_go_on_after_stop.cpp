// A correct driver of another make: its picture numbers go on from where
// they were when a stream stopped, instead of beginning again with the
// next run.
#include "tests/check/broken/support.h"

namespace {

// Streams numbered 8 or higher keep the driver's own numbers.
const ULONG kMostStreams = 8;
// Base is added to the numbers of the current run; Last is the number most recently given out.
// NumbersLock guards both.
LONGLONG Base[kMostStreams];
LONGLONG Last[kMostStreams];
KSPIN_LOCK NumbersLock;

// The number lies in the frame information behind the stream header; null when the stream's
// extended header is too short to hold it.
LONGLONG *PictureNumberOf(PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG at = FIELD_OFFSET(KS_FRAME_INFO, PictureNumber);
    if (!IsFilledRead(Srb) || Srb->StreamObject->StreamHeaderMediaSpecific < at + sizeof(LONGLONG))
        return NULL;
    return (LONGLONG *)((PUCHAR)(HeaderOf(Srb) + 1) + at);
}

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    // The lock must be ready before registration, after which requests can arrive.
    KeInitializeSpinLock(&NumbersLock);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    // Other commands get kMostStreams, which fails the range test below.
    const ULONG Number =
        Srb->Command == SRB_OPEN_STREAM ? Srb->StreamObject->StreamNumber : kMostStreams;
    if (Number < kMostStreams) {
        KIRQL irql;
        KeAcquireSpinLock(&NumbersLock, &irql);
        Base[Number] = Last[Number] = 0;
        KeReleaseSpinLock(&NumbersLock, irql);
    }
    PassReceivePacket(Srb);
}

VOID HookReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG Number = Srb->StreamObject->StreamNumber;
    if (Srb->Command == SRB_SET_STREAM_STATE && Srb->CommandData.StreamState == KSSTATE_STOP &&
        Number < kMostStreams) {
        KIRQL irql;
        KeAcquireSpinLock(&NumbersLock, &irql);
        // Last already includes the old base, so it replaces it: after a stop at 10, the next
        // run's 1 becomes 11.
        Base[Number] = Last[Number];
        KeReleaseSpinLock(&NumbersLock, irql);
    }
    PassReceiveControlPacket(Srb);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    LONGLONG *picture = PictureNumberOf(Srb);
    if (picture != NULL && Object->StreamNumber < kMostStreams) {
        KIRQL irql;
        KeAcquireSpinLock(&NumbersLock, &irql);
        *picture += Base[Object->StreamNumber];
        Last[Object->StreamNumber] = *picture;
        KeReleaseSpinLock(&NumbersLock, irql);
    }
    PassStreamRequestComplete(Object, Srb);
}

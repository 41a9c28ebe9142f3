// Numbers each run from the first frame that comes: a run that begins
// with no signal shows no gap, its first frame unmarked and its drops
// uncounted.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostStreams = 8;
// Per stream: a run begun and no frame yet; the drops to take off.
BOOLEAN Fresh[kMostStreams];
LONGLONG DropsBefore[kMostStreams];
KSPIN_LOCK NumbersLock;

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    KeInitializeSpinLock(&NumbersLock);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG Number = Srb->StreamObject->StreamNumber;
    if (Srb->Command == SRB_SET_STREAM_STATE && Srb->CommandData.StreamState == KSSTATE_STOP &&
        Number < kMostStreams) {
        KIRQL irql;
        KeAcquireSpinLock(&NumbersLock, &irql);
        Fresh[Number] = TRUE;
        KeReleaseSpinLock(&NumbersLock, irql);
    }
    PassReceiveControlPacket(Srb);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG Number =
        Srb->Command == SRB_OPEN_STREAM ? Srb->StreamObject->StreamNumber : kMostStreams;
    if (Number < kMostStreams) {
        KIRQL irql;
        KeAcquireSpinLock(&NumbersLock, &irql);
        Fresh[Number] = TRUE;
        KeReleaseSpinLock(&NumbersLock, irql);
    }
    PassReceivePacket(Srb);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PKS_FRAME_INFO info = VideoFrameInfoOf(Srb);
    if (info != NULL && Object->StreamNumber < kMostStreams) {
        KIRQL irql;
        KeAcquireSpinLock(&NumbersLock, &irql);
        if (Fresh[Object->StreamNumber]) {
            Fresh[Object->StreamNumber] = FALSE;
            DropsBefore[Object->StreamNumber] = info->DropCount;
            HeaderOf(Srb)->OptionsFlags &= ~KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        }
        info->DropCount -= DropsBefore[Object->StreamNumber];
        KeReleaseSpinLock(&NumbersLock, irql);
    }
    PassStreamRequestComplete(Object, Srb);
}

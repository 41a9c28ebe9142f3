// Leaves the discontinuity flag off a frame that follows a single missing
// picture.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostStreams = 8;
LONGLONG Last[kMostStreams];
KSPIN_LOCK LastLock;

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    KeInitializeSpinLock(&LastLock);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG at = FIELD_OFFSET(KS_FRAME_INFO, PictureNumber);
    if (IsFilledRead(Srb) && Object->StreamNumber < kMostStreams &&
        Object->StreamHeaderMediaSpecific >= at + sizeof(LONGLONG)) {
        const LONGLONG picture = *(LONGLONG *)((PUCHAR)(HeaderOf(Srb) + 1) + at);
        KIRQL irql;
        KeAcquireSpinLock(&LastLock, &irql);
        const BOOLEAN single = picture == Last[Object->StreamNumber] + 2;
        Last[Object->StreamNumber] = picture;
        KeReleaseSpinLock(&LastLock, irql);
        if (single)
            HeaderOf(Srb)->OptionsFlags &= ~KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    }
    PassStreamRequestComplete(Object, Srb);
}

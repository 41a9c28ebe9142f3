// A correct driver of another make: it stamps each frame with the time its
// capture began, from its picture number, not with the master clock at
// completion. The first frame a stream gives after it opens is stamped one
// duration before its completion; each later one as many durations after
// it as its picture number is higher.
#include "tests/check/broken/support.h"

namespace {

struct Base {
    PHW_STREAM_OBJECT Object;
    LONGLONG Time;
    LONGLONG Picture;
};
const ULONG kMostStreams = 8;
Base Bases[kMostStreams];
KSPIN_LOCK BaseLock;

// The picture number a filled read carries, or null.
LONGLONG *PictureNumberOf(PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG at = FIELD_OFFSET(KS_FRAME_INFO, PictureNumber);
    if (!IsFilledRead(Srb) || Srb->StreamObject->StreamHeaderMediaSpecific < at + sizeof(LONGLONG))
        return NULL;
    return (LONGLONG *)((PUCHAR)(HeaderOf(Srb) + 1) + at);
}

// The time of the stream's first frame and its picture number, taken from
// this frame when it is the first.
Base BaseFor(PHW_STREAM_OBJECT Object, LONGLONG Time, LONGLONG Picture)
{
    Base base = {Object, Time, Picture};
    KIRQL irql;
    KeAcquireSpinLock(&BaseLock, &irql);
    ULONG i = 0;
    while (i < kMostStreams && Bases[i].Object != Object && Bases[i].Object != NULL)
        i++;
    if (i < kMostStreams) {
        if (Bases[i].Object == NULL)
            Bases[i] = base;
        base = Bases[i];
    }
    KeReleaseSpinLock(&BaseLock, irql);
    return base;
}

void ForgetBase(PHW_STREAM_OBJECT Object)
{
    KIRQL irql;
    KeAcquireSpinLock(&BaseLock, &irql);
    for (ULONG i = 0; i < kMostStreams; i++)
        if (Bases[i].Object == Object)
            Bases[i].Object = NULL;
    KeReleaseSpinLock(&BaseLock, irql);
}

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    KeInitializeSpinLock(&BaseLock);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_CLOSE_STREAM)
        ForgetBase(Srb->StreamObject);
    PassReceivePacket(Srb);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    const LONGLONG *picture = PictureNumberOf(Srb);
    PKSSTREAM_HEADER header = HeaderOf(Srb);
    if (picture != NULL && (header->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0) {
        const Base base =
            BaseFor(Object, header->PresentationTime.Time - header->Duration, *picture);
        header->PresentationTime.Time = base.Time + (*picture - base.Picture) * header->Duration;
    }
    PassStreamRequestComplete(Object, Srb);
}

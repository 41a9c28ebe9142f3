// Marks every frame's presentation time valid, a master clock or not:
// without one it stamps the frames with a count of its own.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostStreams = 8;
volatile LONG HasClock[kMostStreams];
volatile LONG Stamps;

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_OPEN_STREAM && Srb->StreamObject->StreamNumber < kMostStreams)
        InterlockedExchange(&HasClock[Srb->StreamObject->StreamNumber], 0);
    PassReceivePacket(Srb);
}

VOID HookReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG Number = Srb->StreamObject->StreamNumber;
    if (Srb->Command == SRB_INDICATE_MASTER_CLOCK && Number < kMostStreams)
        InterlockedExchange(&HasClock[Number], Srb->CommandData.MasterClockHandle != NULL);
    PassReceiveControlPacket(Srb);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb) && Object->StreamNumber < kMostStreams &&
        InterlockedCompareExchange(&HasClock[Object->StreamNumber], 0, 0) == 0) {
        HeaderOf(Srb)->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
        HeaderOf(Srb)->PresentationTime.Time = 166833LL * InterlockedIncrement(&Stamps);
    }
    PassStreamRequestComplete(Object, Srb);
}

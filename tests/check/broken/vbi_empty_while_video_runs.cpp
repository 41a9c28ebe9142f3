// Shares one capture path between its capture streams: while the video
// capture stream runs, every VBI read comes back empty.
#include "tests/check/broken/support.h"

namespace {

const ULONG kVideoCapture = 0;
const ULONG kVbiCapture = 2;
volatile LONG VideoRunning;

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if ((Srb->Command == SRB_OPEN_STREAM || Srb->Command == SRB_CLOSE_STREAM) &&
        Srb->StreamObject->StreamNumber == kVideoCapture)
        InterlockedExchange(&VideoRunning, 0);
    PassReceivePacket(Srb);
}

VOID HookReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_SET_STREAM_STATE && Srb->StreamObject->StreamNumber == kVideoCapture)
        InterlockedExchange(&VideoRunning, Srb->CommandData.StreamState == KSSTATE_RUN);
    PassReceiveControlPacket(Srb);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb) && Object->StreamNumber == kVbiCapture &&
        InterlockedCompareExchange(&VideoRunning, 0, 0) != 0) {
        HeaderOf(Srb)->DataUsed = 0;
        HeaderOf(Srb)->OptionsFlags = 0;
    }
    PassStreamRequestComplete(Object, Srb);
}

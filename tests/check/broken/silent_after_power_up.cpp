// Never brings a capture back after a power-down: a stream open through a
// D3 and the D0 after it comes back empty on every read until it is
// opened again.
#include "tests/check/broken/support.h"

namespace {

const ULONG kMostStreams = 8;
volatile LONG Open[kMostStreams];
volatile LONG Muted[kMostStreams];
volatile LONG PoweredDown;

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    const ULONG Number = Srb->StreamObject != NULL ? Srb->StreamObject->StreamNumber : kMostStreams;
    if ((Srb->Command == SRB_OPEN_STREAM || Srb->Command == SRB_CLOSE_STREAM) &&
        Number < kMostStreams) {
        InterlockedExchange(&Open[Number], Srb->Command == SRB_OPEN_STREAM);
        InterlockedExchange(&Muted[Number], 0);
    }
    if (Srb->Command == SRB_CHANGE_POWER_STATE) {
        if (Srb->CommandData.DeviceState != PowerDeviceD0)
            InterlockedExchange(&PoweredDown, 1);
        else if (InterlockedExchange(&PoweredDown, 0) != 0)
            for (ULONG i = 0; i < kMostStreams; i++)
                InterlockedExchange(&Muted[i], InterlockedCompareExchange(&Open[i], 0, 0));
    }
    PassReceivePacket(Srb);
}

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (IsFilledRead(Srb) && Object->StreamNumber < kMostStreams &&
        InterlockedCompareExchange(&Muted[Object->StreamNumber], 0, 0) != 0) {
        HeaderOf(Srb)->DataUsed = 0;
        HeaderOf(Srb)->OptionsFlags = 0;
    }
    PassStreamRequestComplete(Object, Srb);
}

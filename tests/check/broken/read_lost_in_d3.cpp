// Drops a read that arrives while the device is in D3: it is never
// completed.
#include "tests/check/broken/support.h"

namespace {

volatile LONG Asleep;

}  // namespace

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_CHANGE_POWER_STATE)
        InterlockedExchange(&Asleep, Srb->CommandData.DeviceState == PowerDeviceD3);
    PassReceivePacket(Srb);
}

VOID HookReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_READ_DATA && InterlockedCompareExchange(&Asleep, 0, 0) != 0)
        return;
    PassReceiveDataPacket(Srb);
}

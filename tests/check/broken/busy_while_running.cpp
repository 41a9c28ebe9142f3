// Refuses device property sets while the capture stream runs.
#include "tests/check/broken/support.h"

namespace {

// 1 after a successful change of stream 0 to KSSTATE_RUN, 0 after a successful change to any other
// state. The completion hook writes it and the receive hook reads it.
LONG CaptureRunning;

}  // namespace

VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_SET_STREAM_STATE && Object->StreamNumber == 0 &&
        Srb->Status == STATUS_SUCCESS)
        InterlockedExchange(&CaptureRunning, Srb->CommandData.StreamState == KSSTATE_RUN);
    PassStreamRequestComplete(Object, Srb);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    // Exchanging 0 for 0 only reads the flag.
    if (Srb->Command == SRB_SET_DEVICE_PROPERTY && InterlockedCompareExchange(&CaptureRunning, 0, 0)) {
        Srb->Status = STATUS_UNSUCCESSFUL;
        // The request is completed here, so it must not also go to PassReceivePacket.
        PassDeviceRequestComplete(Srb->HwDeviceExtension, Srb);
        return;
    }
    PassReceivePacket(Srb);
}

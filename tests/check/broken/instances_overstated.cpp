// Announces two instances of stream 4 and refuses to open a second one.
#include "tests/check/broken/support.h"

namespace {

// Counts the open instances of one stream as its opens and closes complete, and uses the count to
// turn further opens away on arrival.
const ULONG kStream = 4;
LONG OpenInstances;

BOOLEAN IsOfStream(PHW_STREAM_REQUEST_BLOCK Srb)
{
    return Srb->StreamObject != NULL && Srb->StreamObject->StreamNumber == kStream;
}

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_INFO)
        CatalogueEntryOf(Srb, kStream)->NumberOfPossibleInstances = 2;
    // Only a successful open counts, while a close counts down whatever its status.
    if (Srb->Command == SRB_OPEN_STREAM && IsOfStream(Srb) && Srb->Status == STATUS_SUCCESS)
        InterlockedIncrement(&OpenInstances);
    if (Srb->Command == SRB_CLOSE_STREAM && IsOfStream(Srb))
        InterlockedDecrement(&OpenInstances);
    PassDeviceRequestComplete(Extension, Srb);
}

VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    // With one instance open the count is 1, so the next open is answered here and not passed on;
    // its failure status keeps it out of the count.
    if (Srb->Command == SRB_OPEN_STREAM && IsOfStream(Srb) && OpenInstances > 0) {
        Srb->Status = STATUS_INSUFFICIENT_RESOURCES;
        PassDeviceRequestComplete(Srb->HwDeviceExtension, Srb);
        return;
    }
    PassReceivePacket(Srb);
}

// Refuses every event a client enables on its streams.
#include "tests/check/broken/support.h"

namespace {

// Fails an enable and lets a disable succeed. It replaces a stream's own event routine when an
// open succeeds, and only if the stream has one.
NTSTATUS STREAMAPI RefusingEventRoutine(PHW_EVENT_DESCRIPTOR Descriptor)
{
    return Descriptor->Enable ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

}  // namespace

VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_OPEN_STREAM && Srb->Status == STATUS_SUCCESS &&
        Srb->StreamObject->HwEventRoutine != NULL)
        Srb->StreamObject->HwEventRoutine = RefusingEventRoutine;
    PassDeviceRequestComplete(Extension, Srb);
}

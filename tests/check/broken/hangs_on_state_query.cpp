// Waits for ever, in its receive routine, when asked for a stream's state.
#include "tests/check/broken/support.h"

namespace {

KEVENT Never;

}  // namespace

NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    KeInitializeEvent(&Never, NotificationEvent, FALSE);
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

VOID HookReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Srb->Command == SRB_GET_STREAM_STATE)
        KeWaitForSingleObject(&Never, Executive, KernelMode, FALSE, NULL);
    PassReceiveControlPacket(Srb);
}

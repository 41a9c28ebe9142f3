// I/O request packets: allocated from the pool with their stack locations
// after them, sent down one stack location at a time and completed back up
// through the completion routines the senders set.
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/kernel.h"
#include "sim/kernel/objects.h"
#include "sim/kernel/pool.h"
#include "sim/kernel/verifier.h"

namespace vexsim::kernel {
namespace {

constexpr ULONG kIrpTag = PoolTag("Irp ");

// Threads inside a completion routine: its code belongs to the sender's
// driver, which must not be unloaded before they have returned from it.
struct RoutinesRunning {
    std::mutex lock;
    std::condition_variable none;
    unsigned count = 0;
};

RoutinesRunning& TheRoutinesRunning()
{
    static RoutinesRunning running;
    return running;
}

NTSTATUS CallCompletionRoutine(PIO_STACK_LOCATION location, PDEVICE_OBJECT sender, PIRP irp)
{
    RoutinesRunning& running = TheRoutinesRunning();
    {
        std::lock_guard<std::mutex> guard(running.lock);
        ++running.count;
    }
    const NTSTATUS status = location->CompletionRoutine(sender, irp, location->Context);
    std::lock_guard<std::mutex> guard(running.lock);
    if (--running.count == 0)
        running.none.notify_all();
    return status;
}

bool CompletionRoutineWanted(const IRP& irp, UCHAR control)
{
    const NTSTATUS status = irp.IoStatus.Status;
    return (NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
           (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
           (irp.Cancel && (control & SL_INVOKE_ON_CANCEL));
}

// What a completed stack location keeps of its request.
void ZeroStackLocation(PIO_STACK_LOCATION location)
{
    location->MinorFunction = 0;
    location->Flags = 0;
    location->Control = 0;
    location->Parameters.Others = {};
    location->FileObject = nullptr;
}

}  // namespace

bool WaitForCompletionRoutines(std::chrono::milliseconds timeout)
{
    RoutinesRunning& running = TheRoutinesRunning();
    std::unique_lock<std::mutex> guard(running.lock);
    return running.none.wait_for(guard, timeout, [&] { return running.count == 0; });
}

}  // namespace vexsim::kernel

using namespace vexsim::kernel;

extern "C" {

NTSYSAPI PIRP NTAPI IoAllocateIrp(CCHAR StackSize, BOOLEAN)
{
    if (StackSize < 1)
        return nullptr;
    const USHORT size = IoSizeOfIrp(StackSize);
    auto* irp = static_cast<PIRP>(
        detail::AllocatePool(NonPagedPool, size, kIrpTag, __builtin_return_address(0)));
    if (irp == nullptr)
        return nullptr;
    RtlZeroMemory(irp, size);
    irp->Type = IO_TYPE_IRP;
    irp->Size = size;
    irp->StackCount = StackSize;
    irp->CurrentLocation = static_cast<CHAR>(StackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + StackSize;
    return irp;
}

NTSYSAPI VOID NTAPI IoFreeIrp(PIRP Irp)
{
    detail::FreePool(Irp, kIrpTag, __builtin_return_address(0));
}

NTSYSAPI NTSTATUS FASTCALL IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    if (Irp->CurrentLocation <= 1) {
        ReportViolation(rules::NoStackLocation, __builtin_return_address(0),
                        "stack count " + std::to_string(Irp->StackCount));
        return STATUS_INVALID_PARAMETER;
    }
    --Irp->CurrentLocation;
    PIO_STACK_LOCATION location = --Irp->Tail.Overlay.CurrentStackLocation;
    location->DeviceObject = DeviceObject;
    if (location->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION)
        return detail::InvalidDeviceRequest(DeviceObject, Irp);
    return DeviceObject->DriverObject->MajorFunction[location->MajorFunction](DeviceObject, Irp);
}

NTSYSAPI VOID FASTCALL IofCompleteRequest(PIRP Irp, CCHAR)
{
    if (Irp->CurrentLocation > Irp->StackCount) {
        ReportViolation(rules::IrpCompletedTwice, __builtin_return_address(0));
        return;
    }
    // Each step moves the IRP up to the sender of the location just
    // completed; the routine a sender set is called there, with the
    // sender's device object (none for the IRP's originator).
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(Irp);
    for (;;) {
        ++Irp->CurrentLocation;
        ++Irp->Tail.Overlay.CurrentStackLocation;
        const bool top = Irp->CurrentLocation > Irp->StackCount;
        Irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
        const bool invoke = CompletionRoutineWanted(*Irp, location->Control);
        ZeroStackLocation(location);
        if (invoke) {
            PDEVICE_OBJECT sender = top ? nullptr : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
            // After STATUS_MORE_PROCESSING_REQUIRED the IRP belongs to the
            // routine's owner again, which may already have freed it.
            if (CallCompletionRoutine(location, sender, Irp) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (Irp->PendingReturned && !top) {
            IoMarkIrpPending(Irp);
        }
        if (top)
            break;
        ++location;
    }
    // Nothing above the sender: an IRP the sender allocated must be taken
    // back by its completion routine.
    ReportViolation(rules::IrpNotReclaimed, __builtin_return_address(0),
                    "status " + std::to_string(Irp->IoStatus.Status));
}

}  // extern "C"

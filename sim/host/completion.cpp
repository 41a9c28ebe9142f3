// The driver's notifications: a request's completion is checked against the
// host's rules, shown to the client's hook, then recorded; waiters wake.
// Stream event signals go to sim/host/events.cpp.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/stream_class.h"
#include "sim/host/guard_zones.h"
#include "sim/host/host_state.h"
#include "sim/host/rules.h"
#include "sim/kernel/spin_locks.h"
#include "sim/kernel/verifier.h"

namespace vexsim::host::detail {
namespace {

// Shared by the completions of every adapter, so RequestResult::order compares across adapters;
// the first completion gets 1.
std::atomic<uint64_t> completionsRecorded{0};

std::string Address(const void* pointer)
{
    // Room for "0x", two hex digits per byte and the terminator: 2 + 16 + 1 = 19 characters with
    // 8-byte pointers.
    char text[2 + 2 * sizeof pointer + 1];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

std::string Describe(const RequestState& request)
{
    return CommandName(request.command) + " at " + Address(request.srb);
}

// The checks that need only the calling thread and the notification.
void CheckCompletingContext(const RequestState& request, Notification through,
                            const void* object, const void* caller)
{
    // The lock, IRQL and notification checks are independent, so one completion can give several
    // reports.
    if (kernel::SpinLocksHeldByCurrentThread() != 0)
        kernel::ReportViolation(rules::CompletedUnderSpinLock, caller, Describe(request));
    const KIRQL irql = KeGetCurrentIrql();
    if (irql != PASSIVE_LEVEL && irql != DISPATCH_LEVEL)
        kernel::ReportViolation(rules::CompletedAtWrongIrql, caller,
                                Describe(request) + " at IRQL " + std::to_string(irql));
    const Notification expected = request.isStreamRequest ? Notification::StreamRequestComplete
                                                          : Notification::DeviceRequestComplete;
    // One report at most from this chain. The object is compared only when the notification is the
    // right kind, since it is a device extension for one kind and a stream object for the other.
    if (through != expected)
        kernel::ReportViolation(rules::WrongNotification, caller,
                                Describe(request) + (request.isStreamRequest
                                                         ? " is a stream request"
                                                         : " is an adapter request"));
    else if (through == Notification::DeviceRequestComplete &&
             object != request.deviceExtension)
        kernel::ReportViolation(rules::WrongDeviceExtension, caller,
                                Describe(request) + " with extension " + Address(object));
    else if (through == Notification::StreamRequestComplete && object != request.streamObject)
        kernel::ReportViolation(rules::WrongStreamObject, caller,
                                Describe(request) + " with stream object " + Address(object));
}

// Checks run first, then the hook, then the result is recorded and waiters wake. Breaches are
// reported but do not stop the completion from being recorded; only an SRB that is not in the
// directory ends it early.
void Complete(Notification through, const void* object, PHW_STREAM_REQUEST_BLOCK srb,
              const void* caller)
{
    // The shared pointer keeps the request alive to the end of this function, even if its waiter
    // lets go of it after waking. For an unknown SRB only the address is used; its memory is not
    // read.
    const std::shared_ptr<RequestState> request = FindRequest(srb);
    if (request == nullptr) {
        kernel::ReportViolation(rules::UnknownRequest, caller, "SRB at " + Address(srb));
        return;
    }
    CheckCompletingContext(*request, through, object, caller);
    CheckGuardZones(*request, caller);
    // The driver's cancel routine may mark the request from another thread.
    const NTSTATUS status = __atomic_load_n(&srb->Status, __ATOMIC_RELAXED);
    // Status and byte count are taken before the hook runs, so what the hook does to the SRB does
    // not alter the recorded result.
    const ULONG bytes = srb->ActualBytesTransferred;

    AdapterState& adapter = *request->adapter;
    // Only the pointer is copied under the lock. The hook runs with the lock free and may call
    // adapter methods that take it; PendingRequestCount still includes this request at that point.
    std::shared_ptr<const CompletionHook> hook;
    {
        std::lock_guard<std::mutex> guard(adapter.lock);
        hook = adapter.hook;
    }
    if (hook != nullptr)
        (*hook)(CompletionNotice{srb, request->command, through});

    bool again = false;
    {
        std::lock_guard<std::mutex> guard(adapter.lock);
        RequestResult& result = request->result;
        // The count before the increment decides: the first completion sees 0 and is recorded, a
        // second sees 1 and only raises completionCount, leaving the first result as it was.
        again = result.completionCount++ != 0;
        if (!again) {
            request->pending = false;
            result.completed = true;
            result.status = status;
            result.actualBytesTransferred = bytes;
            result.through = through;
            result.completingThread = std::this_thread::get_id();
            // Atomic because adapter.lock covers one adapter only, while completions of others may
            // be numbered at the same time.
            result.order = ++completionsRecorded;
            // The search may find nothing: StopAdapter swaps the list out when it removes an
            // adapter with requests outstanding.
            auto& pending = adapter.pending;
            for (auto at = pending.begin(); at != pending.end(); ++at) {
                if (at->get() == request.get()) {
                    pending.erase(at);
                    break;
                }
            }
        }
    }
    // Woken with the lock free, so that a waiter does not wake only to block
    // on it; the request keeps itself and the adapter's state alive. Only
    // the request's own waiter sleeps there.
    request->done.notify_all();
    // Reported after the lock is released, using the decision made under it.
    if (again)
        kernel::ReportViolation(rules::CompletedTwice, caller, Describe(*request));
}

void Unsupported(const char* call, int type, const void* caller)
{
    kernel::ReportViolation(rules::UnsupportedNotification, caller,
                            std::string(call) + " type " + std::to_string(type));
}

}  // namespace
}  // namespace vexsim::host::detail

using vexsim::host::Notification;

extern "C" {

NTSYSAPI VOID STREAMAPI StreamClassDeviceNotification(
    STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...)
{
    // Has to be read in the exported function itself, where it is an address in the calling
    // driver; inside Complete it would point into the host.
    const void* caller = __builtin_return_address(0);
    // The arguments that follow depend on the type, so for any other type none are read.
    if (NotificationType != DeviceRequestComplete) {
        vexsim::host::detail::Unsupported("StreamClassDeviceNotification", NotificationType,
                                          caller);
        return;
    }
    va_list arguments;
    va_start(arguments, HwDeviceExtension);
    auto srb = va_arg(arguments, PHW_STREAM_REQUEST_BLOCK);
    va_end(arguments);
    // Notification is the host's own enumeration; its DeviceRequestComplete is distinct from the
    // platform's enumerator tested above.
    vexsim::host::detail::Complete(Notification::DeviceRequestComplete, HwDeviceExtension, srb,
                                   caller);
}

NTSYSAPI VOID STREAMAPI StreamClassStreamNotification(
    STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType, PHW_STREAM_OBJECT StreamObject,
    ...)
{
    const void* caller = __builtin_return_address(0);
    // Each type has its own argument list, and va_arg must read it with the same types in the same
    // order: a GUID pointer and a ULONG here, an event entry or an SRB below. So the type is
    // settled before anything is read.
    if (NotificationType == SignalMultipleStreamEvents) {
        va_list arguments;
        va_start(arguments, StreamObject);
        auto set = va_arg(arguments, const GUID*);
        auto id = va_arg(arguments, ULONG);
        va_end(arguments);
        vexsim::host::detail::SignalStreamEvents(StreamObject, set, id, caller);
        return;
    }
    if (NotificationType == SignalStreamEvent) {
        va_list arguments;
        va_start(arguments, StreamObject);
        auto entry = va_arg(arguments, PKSEVENT_ENTRY);
        va_end(arguments);
        vexsim::host::detail::SignalStreamEvent(StreamObject, entry, caller);
        return;
    }
    if (NotificationType != StreamRequestComplete) {
        vexsim::host::detail::Unsupported("StreamClassStreamNotification", NotificationType,
                                          caller);
        return;
    }
    va_list arguments;
    va_start(arguments, StreamObject);
    auto srb = va_arg(arguments, PHW_STREAM_REQUEST_BLOCK);
    va_end(arguments);
    vexsim::host::detail::Complete(Notification::StreamRequestComplete, StreamObject, srb,
                                   caller);
}

}  // extern "C"

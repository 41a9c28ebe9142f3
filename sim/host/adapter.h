// One adapter of a loaded minidriver: the board's physical device object as
// the host started it. The host allocates the zero-filled device extension,
// hands the driver its configuration record and sends SRB_INITIALIZE_DEVICE,
// then (only if that succeeded) SRB_INITIALIZATION_COMPLETE and
// SRB_GET_STREAM_INFO. Removal (Driver::RemoveAdapter) sends
// SRB_UNINITIALIZE_DEVICE to an adapter that initialised, waits for every
// callback into the driver to return, then frees what the host owns.
//
// The driver's HwReceivePacket runs on the sending thread; requests from
// several threads reach it concurrently. Every request is tracked until the
// driver completes it; each breach of the completion rules is a verifier
// report (see sim/host/rules.h). Requests may come from any thread until
// removal begins; the timer is started and stopped from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/stream_class.h"
#include "sim/host/request.h"
#include "sim/host/stream.h"

namespace vexsim::host {

namespace detail {
struct AdapterState;
}

struct AdapterConfig {
    PDEVICE_OBJECT physicalDeviceObject = nullptr;
    ULONG numberOfAccessRanges = 0;  // zero-filled ACCESS_RANGE entries
    // What StreamClassRegisterFilterWithNoKSPins returns for this adapter.
    NTSTATUS filterRegistrationStatus = STATUS_SUCCESS;
};

struct FilterPin {
    bool output = false;
    KSPIN_MEDIUM medium{};
    std::optional<GUID> category;  // when the driver gave a category list
};

// One StreamClassRegisterFilterWithNoKSPins call, as the driver made it.
struct RegisteredFilter {
    GUID category{};
    std::vector<FilterPin> pins;
    NTSTATUS returned = STATUS_SUCCESS;
};

// The start-up requests and their results.
struct StartupResults {
    RequestResult initialize;
    std::optional<RequestResult> initializationComplete;  // sent only after a
    std::optional<RequestResult> streamInfo;              // successful initialise
};

struct CompletionNotice {
    PHW_STREAM_REQUEST_BLOCK srb;
    SRB_COMMAND command;
    Notification through;
};

// Runs on the completing thread inside the host's notification, before the
// completion is recorded (waiters wake after it returns), with no host lock
// held; it runs for every notification of a request of this adapter.
using CompletionHook = std::function<void(const CompletionNotice&)>;

class Adapter {
public:
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;
    ~Adapter();

    // Calls HwReceivePacket on this thread; the request may complete before
    // or after this returns.
    Request SendAsync(SRB_COMMAND command, const RequestParameters& parameters = {});
    // Sends and waits; a request not completed within `limit` is reported.
    RequestResult Send(SRB_COMMAND command, const RequestParameters& parameters = {},
                       std::chrono::milliseconds limit = kDefaultWait);
    // SRB_CHANGE_POWER_STATE with the state in CommandData.DeviceState.
    RequestResult ChangePowerState(DEVICE_POWER_STATE state);

    // SRB_OPEN_STREAM for stream `number`; OpenFormat points at a host copy
    // of `format` (a KSDATAFORMAT and what follows it). A format shorter
    // than a KSDATAFORMAT, or whose FormatSize is below that or beyond the
    // bytes given, is refused by the host itself with
    // STATUS_INVALID_PARAMETER (RequestResult::answeredByHost): the driver
    // may rely on the format holding FormatSize bytes.
    OpenedStream OpenStream(ULONG number, const std::vector<uint8_t>& format);
    // SRB_CLOSE_STREAM; the stream is gone afterwards. Removal closes the
    // streams still open before SRB_UNINITIALIZE_DEVICE.
    RequestResult CloseStream(Stream* stream);

    // Calls the driver's HwCancelPacket for a request still pending; false
    // when it has completed or the driver has no cancel routine.
    bool Cancel(const Request& request);
    // Cancels, as above, every request of `command` still pending (adapter
    // and stream requests alike); those the cancel routine was called for.
    std::vector<Request> CancelPending(SRB_COMMAND command);

    // Counts every pending request's TimeoutCounter down by one and calls
    // the driver's HwRequestTimeoutHandler for each that reaches 0; a
    // counter already at 0 stays there. Runs the handlers on this thread.
    void TickOneSecond();
    // A host thread that ticks once per second of the kernel's clock
    // (virtual time included); it waits in KeWaitForSingleObject.
    void StartTimer();
    void StopTimer();
    // Ticks done so far, by TickOneSecond and by the timer thread.
    uint64_t TicksDone() const;

    void SetCompletionHook(CompletionHook hook);  // empty: none

    PVOID DeviceExtension() const;
    const PORT_CONFIGURATION_INFORMATION& Configuration() const;
    PDEVICE_OBJECT ClassDeviceObject() const;
    PDEVICE_OBJECT PhysicalDeviceObject() const;
    const StartupResults& Startup() const;
    bool IsInitialized() const;  // SRB_INITIALIZE_DEVICE succeeded
    // The bytes the driver left in the SRB_GET_STREAM_INFO buffer.
    const std::vector<uint8_t>& StreamCatalogue() const;
    std::vector<RegisteredFilter> Filters() const;
    size_t PendingRequestCount() const;

private:
    friend class Driver;
    explicit Adapter(std::shared_ptr<detail::AdapterState> state);
    std::shared_ptr<detail::AdapterState> state_;
};

}  // namespace vexsim::host

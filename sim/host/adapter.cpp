// Adapters: bring-up with the start-up requests in order, the client's
// requests, and tear-down once no callback into the driver is running.
#include "sim/host/adapter.h"

#include "sim/host/host_state.h"
#include "sim/host/rules.h"
#include "sim/kernel/objects.h"
#include "sim/kernel/verifier.h"

namespace vexsim::host {
namespace detail {
namespace {

// Real time removal and close wait for the driver's callbacks before they
// report one that does not return (and then wait on).
constexpr std::chrono::milliseconds kCallbackDrainWait{30000};

}  // namespace

// Waits until `counter`, which must be guarded by adapter.lock, is zero. The first wait is
// limited; if it runs out the overrun is reported once and a second wait has no limit, so
// returning means the count did reach zero. callbackWaiters is raised only for the span of each
// wait.
void WaitForCallbacks(AdapterState& adapter, const unsigned& counter)
{
    std::unique_lock<std::mutex> guard(adapter.lock);
    const auto drained = [&] { return counter == 0; };
    ++adapter.callbackWaiters;
    const bool inTime = adapter.callbackReturned.wait_for(guard, kCallbackDrainWait, drained);
    --adapter.callbackWaiters;
    if (inTime)
        return;
    // Copied while the lock is held, because the count can change as soon as it is released for
    // the report.
    const unsigned running = counter;
    guard.unlock();
    kernel::ReportViolation(rules::CallbackStillRunning,
                            reinterpret_cast<const void*>(adapter.registration.HwReceivePacket),
                            std::to_string(running) + " callback(s) after " +
                                std::to_string(kCallbackDrainWait.count()) + " ms");
    guard.lock();
    ++adapter.callbackWaiters;
    adapter.callbackReturned.wait(guard, drained);
    --adapter.callbackWaiters;
}

void StartAdapter(const std::shared_ptr<AdapterState>& adapter)
{
    PDEVICE_OBJECT const physical = adapter->config.physicalDeviceObject;
    // The class device sits one level above the physical device, so a physical StackSize of 1
    // gives it 2.
    adapter->classDevice = kernel::CreateDeviceObject(
        adapter->driver->object, 0, static_cast<CCHAR>(physical->StackSize + 1));
    adapter->deviceExtension = HostBlock(adapter->registration.DeviceExtensionSize);
    adapter->accessRanges.assign(adapter->config.numberOfAccessRanges, ACCESS_RANGE{});

    PORT_CONFIGURATION_INFORMATION& config = adapter->portConfig;
    config.SizeOfThisPacket = sizeof config;
    config.HwDeviceExtension = adapter->deviceExtension.get();
    config.ClassDeviceObject = adapter->classDevice;
    config.PhysicalDeviceObject = physical;
    config.RealPhysicalDeviceObject = physical;
    config.AdapterInterfaceType = PCIBus;
    config.NumberOfAccessRanges = adapter->config.numberOfAccessRanges;
    // The driver gets a pointer into the vector itself, so accessRanges must not be resized from
    // here on.
    config.AccessRanges = adapter->accessRanges.empty() ? nullptr : adapter->accessRanges.data();
    config.StreamDescriptorSize = 0;
    // Done before the first request, so that FindAdapter already resolves the physical device
    // object while the driver handles SRB_INITIALIZE_DEVICE.
    RegisterAdapterDevice(adapter);

    RequestParameters initialize;
    initialize.commandData.ConfigInfo = &config;
    StartupResults& startup = adapter->startup;
    startup.initialize =
        AwaitResult(SendRequest(adapter, SRB_INITIALIZE_DEVICE, initialize), kDefaultWait);
    // Both parts are needed: a request that ran out of time has no status from the driver. On
    // failure the later start-up results stay empty.
    adapter->initialized = startup.initialize.completed && NT_SUCCESS(startup.initialize.status);
    if (!adapter->initialized)
        return;
    startup.initializationComplete =
        AwaitResult(SendRequest(adapter, SRB_INITIALIZATION_COMPLETE, {}), kDefaultWait);

    // StreamDescriptorSize was set to 0 above and is read again here, after the driver had the
    // record during initialisation; what it wrote there sizes the buffer.
    RequestParameters streamInfo;
    streamInfo.hostBuffer.assign(config.StreamDescriptorSize, 0);
    const auto request = SendRequest(adapter, SRB_GET_STREAM_INFO, streamInfo);
    startup.streamInfo = AwaitResult(request, kDefaultWait);
    // The buffer is copied only once the driver has finished with it; after a time-out it could
    // still be writing. The completion status is not looked at, so a failed request also leaves
    // its bytes in the catalogue.
    if (startup.streamInfo->completed) {
        const auto* bytes = static_cast<const uint8_t*>(request->buffer.get());
        adapter->catalogue.assign(bytes, bytes + request->buffer.size());
    }
}

// The order matters: the timer stops first so that it starts no more time-out handlers, streams
// close while the driver is still initialised, and nothing is freed until the callbacks in flight
// have drained.
void StopAdapter(const std::shared_ptr<AdapterState>& state)
{
    AdapterState& adapter = *state;
    StopTimerThread(adapter);
    // The loop ends only because CloseStream takes the stream off adapter.streams.
    while (!adapter.streams.empty())
        CloseStream(state, StateOf(*adapter.streams.back()));
    if (adapter.initialized)
        AwaitResult(SendRequest(state, SRB_UNINITIALIZE_DEVICE, {}), kDefaultWait);
    WaitForCallbacks(adapter, adapter.callbacksInFlight);

    // The leftover requests are moved out under the lock and reported after it is released.
    // Clearing `pending` makes a later Cancel of one of them return false without calling the
    // driver.
    std::vector<std::shared_ptr<RequestState>> left;
    {
        std::lock_guard<std::mutex> guard(adapter.lock);
        left.swap(adapter.pending);
        for (const auto& request : left)
            request->pending = false;
        adapter.hook.reset();
    }
    for (const auto& request : left)
        kernel::ReportViolation(
            rules::RequestNotCompleted,
            reinterpret_cast<const void*>(adapter.registration.HwReceivePacket),
            CommandName(request->command) + " still pending when its adapter is removed");
    left.clear();

    // Taken out of the directory before anything is freed, so FindAdapter cannot hand out an
    // adapter that is half torn down.
    UnregisterAdapterDevice(adapter);
    adapter.deviceExtension.reset();
    kernel::DeleteDeviceObject(adapter.classDevice);
    adapter.classDevice = nullptr;
}

}  // namespace detail

Adapter::Adapter(std::shared_ptr<detail::AdapterState> state) : state_(std::move(state)) {}

Adapter::~Adapter() = default;

Request Adapter::SendAsync(SRB_COMMAND command, const RequestParameters& parameters)
{
    return Request(detail::SendRequest(state_, command, parameters));
}

RequestResult Adapter::Send(SRB_COMMAND command, const RequestParameters& parameters,
                            std::chrono::milliseconds limit)
{
    return detail::AwaitResult(detail::SendRequest(state_, command, parameters), limit);
}

RequestResult Adapter::ChangePowerState(DEVICE_POWER_STATE state)
{
    RequestParameters parameters;
    parameters.commandData.DeviceState = state;
    return Send(SRB_CHANGE_POWER_STATE, parameters);
}

// Refuses an empty handle, a request of another adapter and a driver without a cancel routine
// before touching the request. True means the cancel routine was called, not that the request has
// completed.
bool Adapter::Cancel(const Request& request)
{
    const PHW_CANCEL_SRB cancel = state_->registration.HwCancelPacket;
    if (!request || request.state_->adapter != state_ || cancel == nullptr)
        return false;
    detail::RequestState& state = *request.state_;
    // Admitted only while the request is still pending, so that a close or
    // removal after its completion waits for the cancel routine.
    const auto stillPending = [&] {
        if (!state.pending)
            return false;
        ++state.result.cancelCalls;
        return true;
    };
    return detail::CallDriverIf(*state_, state.stream.get(), stillPending,
                                [&] { cancel(state.srb); });
}

// Works from a snapshot, because the cancel routine may complete its request at once, and Complete
// takes the same lock and erases from the same list. If three requests match and one completes
// before its turn, Cancel refuses that one and two are returned.
std::vector<Request> Adapter::CancelPending(SRB_COMMAND command)
{
    std::vector<Request> requests;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        for (const auto& request : state_->pending)
            if (request->srb->Command == command)
                requests.push_back(Request(request));
    }
    std::vector<Request> cancelled;
    for (const Request& request : requests)
        if (Cancel(request))
            cancelled.push_back(request);
    return cancelled;
}

void Adapter::TickOneSecond()
{
    detail::Tick(*state_);
}

void Adapter::StartTimer()
{
    detail::StartTimerThread(*state_);
}

void Adapter::StopTimer()
{
    detail::StopTimerThread(*state_);
}

uint64_t Adapter::TicksDone() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->ticks;
}

// An empty hook is stored as null, which Complete skips. Complete copies the shared pointer before
// calling, so a hook being replaced stays alive while it runs and may still be running when this
// returns.
void Adapter::SetCompletionHook(CompletionHook hook)
{
    auto installed = hook ? std::make_shared<const CompletionHook>(std::move(hook)) : nullptr;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->hook = std::move(installed);
}

// Null once StopAdapter has released the extension.
PVOID Adapter::DeviceExtension() const
{
    return state_->deviceExtension.get();
}

const PORT_CONFIGURATION_INFORMATION& Adapter::Configuration() const
{
    return state_->portConfig;
}

PDEVICE_OBJECT Adapter::ClassDeviceObject() const
{
    return state_->classDevice;
}

PDEVICE_OBJECT Adapter::PhysicalDeviceObject() const
{
    return state_->config.physicalDeviceObject;
}

const StartupResults& Adapter::Startup() const
{
    return state_->startup;
}

bool Adapter::IsInitialized() const
{
    return state_->initialized;
}

// Returned by reference without the lock, since the bytes are written only during StartAdapter.
const std::vector<uint8_t>& Adapter::StreamCatalogue() const
{
    return state_->catalogue;
}

// Returns a copy made under the lock, so the caller's list does not change with later
// registrations.
std::vector<RegisteredFilter> Adapter::Filters() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->filters;
}

size_t Adapter::PendingRequestCount() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->pending.size();
}

}  // namespace vexsim::host

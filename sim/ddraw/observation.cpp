// What a test reads back: logs, capture devices, registrations; and the
// reset between tests.
#include "sim/ddraw/state.h"

namespace vexsim::ddraw {

using namespace detail;

namespace {

CaptureDeviceView ViewOf(const CaptureDeviceState& device)
{
    CaptureDeviceView view;
    view.handle = device.handle;
    view.port = device.port;
    view.startLine = device.startLine;
    view.endLine = device.endLine;
    view.everyNFields = device.everyNFields;
    view.kind = device.kind;
    view.open = device.open;
    view.held.assign(device.held.begin(), device.held.end());
    view.heldBack.assign(device.heldBack.begin(), device.heldBack.end());
    view.counters = device.counters;
    return view;
}

}  // namespace

std::vector<DxApiCall> CallLog()
{
    State& state = TheState();
    Lock lock(state.lock);
    return state.calls;
}

std::vector<DxApiCall> CallLog(DWORD function)
{
    std::vector<DxApiCall> calls;
    for (DxApiCall& call : CallLog()) {
        if (call.function == function)
            calls.push_back(std::move(call));
    }
    return calls;
}

void ClearCallLog()
{
    State& state = TheState();
    Lock lock(state.lock);
    state.calls.clear();
}

std::vector<CaptureDeviceView> CaptureDevices()
{
    State& state = TheState();
    Lock lock(state.lock);
    std::vector<CaptureDeviceView> views;
    for (const std::shared_ptr<CaptureDeviceState>& device : state.captures)
        views.push_back(ViewOf(*device));
    return views;
}

CaptureDeviceView CaptureDevice(HANDLE capture)
{
    State& state = TheState();
    Lock lock(state.lock);
    for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
        if (device->handle == capture)
            return ViewOf(*device);
    }
    return {};
}

std::vector<BufferReturn> BufferReturns()
{
    State& state = TheState();
    Lock lock(state.lock);
    return state.returns;
}

void ClearBufferReturns()
{
    State& state = TheState();
    Lock lock(state.lock);
    state.returns.clear();
}

std::vector<Notification> Notifications()
{
    State& state = TheState();
    Lock lock(state.lock);
    return state.notifications;
}

std::vector<RegistrationView> Registrations()
{
    State& state = TheState();
    Lock lock(state.lock);
    std::vector<RegistrationView> views;
    for (const Registration& registration : state.registrations)
        views.push_back(registration.view);
    return views;
}

size_t OpenKernelHandleCount()
{
    State& state = TheState();
    Lock lock(state.lock);
    size_t open = 0;
    for (const auto& entry : state.handles)
        open += entry.second.closing ? 0 : 1;
    return open;
}

void Reset()
{
    std::lock_guard<std::mutex> control(ControlLock());
    State& state = TheState();
    std::vector<std::shared_ptr<VideoPort>> ports;
    {
        Lock lock(state.lock);
        for (auto& object : state.directDraws) {
            for (auto& port : object.second.videoPorts)
                ports.push_back(port.second);
        }
    }
    for (const std::shared_ptr<VideoPort>& port : ports)
        StopFieldClock(*port);

    Lock lock(state.lock);
    for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
        device->open = false;
        device->held.clear();
        device->heldBack.clear();
    }
    state.directDraws.clear();
    state.handles.clear();
    state.captures.clear();
    state.registrations.clear();
    state.faults.clear();
    state.flushHoldArmed = false;
    state.calls.clear();
    state.returns.clear();
    state.notifications.clear();
    state.changed.notify_all();
}

}  // namespace vexsim::ddraw

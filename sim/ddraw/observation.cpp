// What a test reads back: logs, capture devices, registrations; and the
// reset between tests.
#include <algorithm>

#include "sim/ddraw/state.h"

namespace vexsim::ddraw {

using namespace detail;

namespace {

// The device's lock is taken.
CaptureDeviceView ViewOf(CaptureDeviceState& device)
{
    // Taken for the whole copy, so the buffer lists and counters in a view belong to the same
    // moment. The callers already hold the state's lock; the order is state first, then device.
    Lock lock(device.lock);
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

namespace detail {

// Turns the log's fixed-size slot into the test's record, taking only the inputBytes bytes that
// Log wrote.
DxApiCall LoggedCall::View() const
{
    DxApiCall call;
    call.function = function;
    call.handle = handle;
    call.value = value;
    call.result = result;
    call.opened = opened;
    call.input.assign(input, input + inputBytes);
    return call;
}

}  // namespace detail

// Copies the raw slots under the lock and converts them after releasing it, so the allocation made
// for each call's input doesn't hold up threads that are logging in DxApi.
std::vector<DxApiCall> CallLog()
{
    std::vector<LoggedCall> logged;
    {
        Logs& logs = TheLogs();
        std::lock_guard guard(logs.lock);
        logs.calls.CopyTo(logged);
    }
    std::vector<DxApiCall> calls;
    calls.reserve(logged.size());
    for (const LoggedCall& call : logged)
        calls.push_back(call.View());
    return calls;
}

// Filters a private copy of the whole log, so the matching entries can be moved out of it; they
// stay in log order.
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
    Logs& logs = TheLogs();
    std::lock_guard guard(logs.lock);
    logs.calls.Clear();
}

// Lists devices in the order of state.captures, including those with open false, so a test should
// look at that field before it counts them.
std::vector<CaptureDeviceView> CaptureDevices()
{
    State& state = TheState();
    Lock lock(state.lock);
    std::vector<CaptureDeviceView> views;
    for (const std::shared_ptr<CaptureDeviceState>& device : state.captures)
        views.push_back(ViewOf(*device));
    return views;
}

// Counts only buffers that fields can still fill: those a flush has kept back are in heldBack and
// are left out, as are closed devices.
size_t BuffersHeld(DWORD kind)
{
    State& state = TheState();
    Lock lock(state.lock);
    size_t held = 0;
    for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
        if (device->kind != kind)
            continue;
        Lock deviceLock(device->lock);
        if (device->open)
            held += device->held.size();
    }
    return held;
}

// A handle that matches no device gives a default view rather than an error.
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
    std::vector<LoggedReturn> logged;
    {
        State& state = TheState();
        Lock lock(state.lock);
        for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
            Lock deviceLock(device->lock);
            device->returns.CopyTo(logged);
        }
    }
    // Each device keeps its own log, so the entries are gathered device by device and put in order
    // by sequence. If one device logged 1 and 4 and another 2 and 3, the test reads 1, 2, 3, 4.
    std::sort(logged.begin(), logged.end(), [](const LoggedReturn& a, const LoggedReturn& b) {
        return a.sequence < b.sequence;
    });
    std::vector<BufferReturn> returns;
    returns.reserve(logged.size());
    for (const LoggedReturn& entry : logged)
        returns.push_back(entry.record);
    return returns;
}

void ClearBufferReturns()
{
    State& state = TheState();
    Lock lock(state.lock);
    for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
        Lock deviceLock(device->lock);
        device->returns.Clear();
    }
}

std::vector<Notification> Notifications()
{
    Logs& logs = TheLogs();
    std::lock_guard guard(logs.lock);
    std::vector<Notification> notifications;
    logs.notifications.CopyTo(notifications);
    return notifications;
}

void SetLogLimits(const LogLimits& limits)
{
    State& state = TheState();
    Lock lock(state.lock);
    // Kept in the state as well as applied to the present devices below, so the setting outlasts
    // them.
    state.returnsKept = limits.returnsPerDevice;
    for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
        Lock deviceLock(device->lock);
        device->returns.SetLimit(limits.returnsPerDevice);
    }
    // The logs' lock is taken here with the state's lock still held. Code that holds the logs'
    // lock must therefore not go on to take the state's, or two threads could each wait for the
    // other.
    Logs& logs = TheLogs();
    std::lock_guard guard(logs.lock);
    logs.calls.SetLimit(limits.calls);
    logs.notifications.SetLimit(limits.notifications);
}

// The returns figure is a sum over the devices' separate logs. It is taken under the state's lock
// and the other two under the logs' lock, so the three may not belong to one moment while the
// driver is running.
DroppedRecords DroppedFromLogs()
{
    DroppedRecords dropped;
    {
        State& state = TheState();
        Lock lock(state.lock);
        for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
            Lock deviceLock(device->lock);
            dropped.returns += device->returns.Dropped();
        }
    }
    Logs& logs = TheLogs();
    std::lock_guard guard(logs.lock);
    dropped.calls = logs.calls.Dropped();
    dropped.notifications = logs.notifications.Dropped();
    return dropped;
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

// Handles marked as closing are still in the table but are not counted.
size_t OpenKernelHandleCount()
{
    State& state = TheState();
    Lock lock(state.lock);
    size_t open = 0;
    for (const auto& entry : state.handles)
        open += entry.second.closing ? 0 : 1;
    return open;
}

// Puts the simulation back to its start without telling the driver: no close callbacks are made
// and no buffer events are set for what was still open. The field clocks stop first, so that no
// clock thread delivers a field into state that is being cleared.
void Reset()
{
    std::lock_guard<std::mutex> control(ControlLock());
    State& state = TheState();
    // These references keep the ports alive after the state's maps are cleared, and let the clocks
    // be stopped without the state's lock.
    std::vector<std::shared_ptr<VideoPort>> ports;
    {
        Lock lock(state.lock);
        for (auto& object : state.directDraws) {
            for (auto& port : object.second.videoPorts)
                ports.push_back(port.second);
        }
    }
    // Joins each clock thread, so the state's lock must be free here: a clock thread waiting for
    // that lock could not end, and the join would not return.
    for (const std::shared_ptr<VideoPort>& port : ports)
        StopFieldClock(*port);

    Lock lock(state.lock);
    for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
        Lock deviceLock(device->lock);
        // The device is marked closed and emptied before its waiters are woken, so a thread that
        // still holds a reference to it finds it closed and without buffers.
        device->open = false;
        device->held.clear();
        device->heldBack.clear();
        device->changed.notify_all();
    }
    // A port reaches its devices through this list as well as through the state, so both have to
    // let go of them.
    for (const std::shared_ptr<VideoPort>& port : ports) {
        Lock portLock(port->lock);
        port->captures.clear();
    }
    ForgetHeldRecords();
    state.directDraws.clear();
    state.handles.clear();
    state.captures.clear();
    state.registrations.clear();
    state.faults.clear();
    state.flushHoldArmed = false;
    const LogLimits defaults;
    state.returnsKept = defaults.returnsPerDevice;
    state.changed.notify_all();
    // Released before the logs' lock is taken; nothing below needs the state.
    lock.unlock();
    Logs& logs = TheLogs();
    std::lock_guard guard(logs.lock);
    // Replaced rather than cleared, so limits set by SetLogLimits go back to the defaults along
    // with the contents.
    logs.calls = BoundedLog<LoggedCall>(defaults.calls);
    logs.notifications = BoundedLog<Notification>(defaults.notifications);
}

}  // namespace vexsim::ddraw

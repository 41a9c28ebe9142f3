// Calls into the driver's callbacks: close notifications and display
// events. A callback runs with the lock let go, so it may call DxApi; each
// running callback is recorded by the key of its handle or registration,
// so that an unregistration or a close waits until it has returned.
#include <algorithm>

#include "sim/ddraw/state.h"

namespace vexsim::ddraw::detail {
namespace {

// Lock held on entry and on return; let go during the call.
void RunCallback(Lock& lock, uint64_t key, LPDD_NOTIFYCALLBACK callback, DWORD code,
                 PVOID context, DWORD param1, DWORD param2)
{
    State& state = TheState();
    {
        Logs& logs = TheLogs();
        // The log has its own lock, held only for this entry and released before the callback
        // runs. The call is logged even if it never returns.
        std::lock_guard guard(logs.lock);
        logs.notifications.Add({code, callback, context, param1, param2});
    }
    // Recorded before the lock is let go, so a waiter can't miss a callback about to start. The
    // same key may be running more than once; the kept iterator removes just this call's entry.
    const auto running = state.callbacksRunning.emplace(key, std::this_thread::get_id());
    lock.unlock();
    callback(code, context, param1, param2);
    lock.lock();
    state.callbacksRunning.erase(running);
    // Wakes WaitForCallbacks to test its key again.
    state.changed.notify_all();
}

bool RunningElsewhere(State& state, uint64_t key)
{
    const auto range = state.callbacksRunning.equal_range(key);
    return std::any_of(range.first, range.second, [](const auto& entry) {
        // A call on this thread doesn't count: a callback that unregisters itself would otherwise
        // wait for its own return.
        return entry.second != std::this_thread::get_id();
    });
}

}  // namespace

bool RunningCallbackOnThisThread(State& state, uint64_t key)
{
    const auto range = state.callbacksRunning.equal_range(key);
    return std::any_of(range.first, range.second, [](const auto& entry) {
        return entry.second == std::this_thread::get_id();
    });
}

void WaitForCallbacks(Lock& lock, uint64_t key)
{
    State& state = TheState();
    // The wait lets the state lock go, so whatever the caller read under it may have changed on
    // return.
    state.changed.wait(lock, [&] { return !RunningElsewhere(state, key); });
}

void DropRegistrations(Lock& lock, HANDLE directDraw)
{
    State& state = TheState();
    // The keys are copied out and the registrations erased before any wait. NotifyRegistration
    // then finds none of them, so no new callback can start while the running ones finish.
    std::vector<uint64_t> dropped;
    auto& registrations = state.registrations;
    for (const Registration& registration : registrations) {
        if (registration.view.directDraw == directDraw)
            dropped.push_back(registration.key);
    }
    registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                       [&](const Registration& registration) {
                                           return registration.view.directDraw == directDraw;
                                       }),
                        registrations.end());
    for (uint64_t key : dropped)
        WaitForCallbacks(lock, key);
}

void BeginClose(State& state, HANDLE handle, std::vector<BufferHandBack>& buffers,
                std::vector<PendingClose>& closes)
{
    KernelHandle& kernelHandle = state.handles.at(handle);
    // The handle is only marked here; its entry stays in the table until FinishCloses has run the
    // close callback.
    kernelHandle.closing = true;
    DWORD code = DDNOTIFY_CLOSEDIRECTDRAW;
    switch (kernelHandle.kind) {
    case HandleKind::DirectDraw:
        break;
    case HandleKind::VideoPort:
        code = DDNOTIFY_CLOSEVIDEOPORT;
        break;
    case HandleKind::Capture:
        code = DDNOTIFY_CLOSECAPTURE;
        // Moves the device's buffers to the list; they are completed later by HandBack, outside
        // the state lock.
        CloseDevice(state, kernelHandle.capture, buffers);
        break;
    }
    closes.push_back({handle, code, kernelHandle.closeCallback, kernelHandle.closeContext});
}

void FinishCloses(std::vector<BufferHandBack>& buffers, std::vector<PendingClose>& closes)
{
    // Buffers go back first, before the state lock is taken, so their events are set before the
    // close callbacks run.
    HandBack(buffers);
    State& state = TheState();
    Lock lock(state.lock);
    for (const PendingClose& close : closes) {
        if (close.callback)
            RunCallback(lock, HandleKey(close.handle), close.callback, close.code, close.context, 0,
                        0);
        // Erased by handle, not through an iterator, because the lock was let go during the
        // callback and the table may have changed.
        state.handles.erase(close.handle);
        state.changed.notify_all();
    }
    closes.clear();
}

void NotifyRegistration(uint64_t key, DWORD code)
{
    State& state = TheState();
    Lock lock(state.lock);
    const auto found = std::find_if(state.registrations.begin(), state.registrations.end(),
                                    [&](const Registration& r) { return r.key == key; });
    if (found == state.registrations.end())
        return;
    // A copy, since the registration may be erased while RunCallback has the lock open.
    const RegistrationView view = found->view;
    RunCallback(lock, key, view.callback, code, view.context, static_cast<DWORD>(view.param1),
                static_cast<DWORD>(view.param2));
}

}  // namespace vexsim::ddraw::detail

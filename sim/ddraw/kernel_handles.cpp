// Kernel handles: opened from a client's user-mode DirectDraw handle and
// video-port ID, closed by the driver or by DirectDraw.
#include "sim/ddraw/state.h"

namespace vexsim::ddraw::detail {

Answer ServeOpenDirectDraw(const DDOPENDIRECTDRAWIN& in, const void*)
{
    State& state = TheState();
    Lock lock(state.lock);
    // The range is checked before the cast, which would otherwise cut 0x100000001 down to 1 and
    // could match another client's object.
    if (in.dwDirectDrawHandle > 0xFFFFFFFFu ||
        state.directDraws.count(static_cast<DWORD>(in.dwDirectDrawHandle)) == 0)
        return {kUnknownObject};
    KernelHandle handle;
    handle.kind = HandleKind::DirectDraw;
    handle.directDraw = static_cast<DWORD>(in.dwDirectDrawHandle);
    handle.closeCallback = in.pfnDirectDrawClose;
    handle.closeContext = in.pContext;
    const HANDLE opened = NewKernelHandle(state);
    state.handles.emplace(opened, handle);
    return {DD_OK, opened};
}

Answer ServeOpenVideoPort(const DDOPENVIDEOPORTIN& in, const void*)
{
    State& state = TheState();
    Lock lock(state.lock);
    const KernelHandle* directDraw = FindOpenHandle(state, in.hDirectDraw, HandleKind::DirectDraw);
    // The port is looked up on the object behind the kernel handle, so an ID that exists only on
    // another DirectDraw object is unknown here.
    if (!directDraw || !FindVideoPort(state, {directDraw->directDraw, in.dwVideoPortHandle}))
        return {kUnknownObject};
    KernelHandle handle;
    handle.kind = HandleKind::VideoPort;
    handle.directDraw = directDraw->directDraw;
    handle.videoPort = in.dwVideoPortHandle;
    handle.closeCallback = in.pfnVideoPortClose;
    handle.closeContext = in.pContext;
    const HANDLE opened = NewKernelHandle(state);
    state.handles.emplace(opened, handle);
    return {DD_OK, opened};
}

// The driver's own close: the handle is erased at once and its close callback is not called from
// here. A second close of the same value therefore answers kUnknownObject.
Answer ServeCloseHandle(const DDCLOSEHANDLE& in, const void*)
{
    State& state = TheState();
    Lock lock(state.lock);
    auto found = state.handles.find(in.hHandle);
    if (found == state.handles.end())
        return {kUnknownObject};
    if (found->second.closing) {
        // DirectDraw is closing it: once its notification has been made the
        // handle is gone, and answers as any closed handle.
        const uint64_t key = HandleKey(in.hHandle);
        // The second condition lets a close callback close its own handle. Without it, that thread
        // would wait for a notification that cannot end until the thread returns.
        state.changed.wait(lock, [&] {
            return state.handles.count(in.hHandle) == 0 || RunningCallbackOnThisThread(state, key);
        });
        return {kUnknownObject};
    }
    // Copied because the entry is erased next, while its kind and capture device are still needed.
    const KernelHandle handle = found->second;
    state.handles.erase(found);
    std::vector<BufferHandBack> buffers;
    switch (handle.kind) {
    case HandleKind::DirectDraw:
        // The handle is already erased, so no new registration can be made on it once these are
        // dropped.
        DropRegistrations(lock, in.hHandle);
        break;
    case HandleKind::VideoPort:
        break;
    case HandleKind::Capture:
        CloseDevice(state, handle.capture, buffers);
        break;
    }
    state.changed.notify_all();
    // Released before the buffers go back, so their events are set without the interface's lock
    // held.
    lock.unlock();
    HandBack(buffers);
    return {DD_OK};
}

}  // namespace vexsim::ddraw::detail

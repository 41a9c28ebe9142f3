// Capture devices: opened on a video port, they hold the driver's buffers
// until a field fills them or a flush gives them back.
#include <algorithm>

#include "sim/ddraw/state.h"
#include "sim/kernel/verifier.h"

namespace vexsim::ddraw::detail {
namespace {

bool IsOneCaptureKind(DWORD flags)
{
    return flags == DDOPENCAPTURE_VIDEO || flags == DDOPENCAPTURE_VBI;
}

// A buffer whose event or capture information a device still holds.
bool StillHeld(const State& state, const DDADDVPCAPTUREBUFF& in)
{
    const auto same = [&](const HeldBuffer& held) {
        return held.event == in.pKEvent || held.info == in.lpBuffInfo;
    };
    for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
        if (std::any_of(device->held.begin(), device->held.end(), same) ||
            std::any_of(device->heldBack.begin(), device->heldBack.end(), same))
            return true;
    }
    return false;
}

}  // namespace

Answer ServeOpenCapture(const DDOPENVPCAPTUREDEVICEIN& in, const void*)
{
    State& state = TheState();
    Lock lock(state.lock);
    const KernelHandle* directDraw = FindOpenHandle(state, in.hDirectDraw, HandleKind::DirectDraw);
    const KernelHandle* videoPort = FindOpenHandle(state, in.hVideoPort, HandleKind::VideoPort);
    if (!directDraw || !videoPort || videoPort->directDraw != directDraw->directDraw)
        return {kUnknownObject};
    if (!IsOneCaptureKind(in.dwFlags) || in.dwCaptureEveryNFields == 0 ||
        in.dwStartLine > in.dwEndLine)
        return {kBadRecord};

    auto device = std::make_shared<CaptureDeviceState>();
    device->handle = NewKernelHandle(state);
    device->port = {videoPort->directDraw, videoPort->videoPort};
    device->startLine = in.dwStartLine;
    device->endLine = in.dwEndLine;
    device->everyNFields = in.dwCaptureEveryNFields;
    device->kind = in.dwFlags;
    KernelHandle handle;
    handle.kind = HandleKind::Capture;
    handle.directDraw = device->port.directDraw;
    handle.videoPort = device->port.id;
    handle.closeCallback = in.pfnCaptureClose;
    handle.closeContext = in.pContext;
    handle.capture = device;
    state.handles.emplace(device->handle, handle);
    state.captures.push_back(device);
    return {DD_OK, device->handle};
}

Answer ServeAddBuffer(const DDADDVPCAPTUREBUFF& in, const void* caller)
{
    State& state = TheState();
    Lock lock(state.lock);
    const KernelHandle* handle = FindOpenHandle(state, in.hCapture, HandleKind::Capture);
    if (!handle)
        return {kUnknownObject};
    if (!(in.dwFlags & DDADDBUFF_SYSTEMMEMORY))
        return {kNotServed};
    if (!in.pMDL || !in.pKEvent || !in.lpBuffInfo)
        return {kBadRecord};
    if (StillHeld(state, in)) {
        lock.unlock();
        kernel::ReportViolation(rules::BufferAddedTwice, caller,
                                "its event or capture information is already with DirectDraw");
        return {kBadRecord};
    }
    handle->capture->held.push_back({in.pMDL, in.pKEvent, in.lpBuffInfo});
    ++handle->capture->counters.buffersAdded;
    state.changed.notify_all();
    return {DD_OK};
}

Answer ServeFlush(const HANDLE& capture, const void*)
{
    State& state = TheState();
    Lock lock(state.lock);
    const KernelHandle* handle = FindOpenHandle(state, capture, HandleKind::Capture);
    if (!handle)
        return {kUnknownObject};
    const std::shared_ptr<CaptureDeviceState> device = handle->capture;

    bool waitForRelease = false;
    if (state.flushHoldArmed) {
        state.flushHoldArmed = false;
        const size_t keep = std::min(state.flushKeep, device->held.size());
        device->heldBack.insert(device->heldBack.end(), device->held.end() - keep,
                                device->held.end());
        device->held.erase(device->held.end() - keep, device->held.end());
        waitForRelease = keep > 0 && state.flushHow == FlushHold::UntilReleased;
    }
    std::vector<BufferHandBack> buffers;
    for (const HeldBuffer& buffer : device->held)
        TakeBuffer(device, buffer, Return::Flushed, buffers);
    device->held.clear();
    state.changed.notify_all();
    lock.unlock();
    HandBack(buffers);

    if (waitForRelease) {
        lock.lock();
        state.changed.wait(lock,
                           [&] { return device->heldBack.empty() && device->returning == 0; });
    }
    return {DD_OK};
}

}  // namespace vexsim::ddraw::detail

// Capture devices: opened on a video port, they hold the driver's buffers
// until a field fills them or a flush gives them back.
#include <algorithm>

#include "sim/ddraw/state.h"
#include "sim/kernel/verifier.h"

namespace vexsim::ddraw::detail {
namespace {

// Compared for equality rather than tested by bit, so both kinds together, neither, or a kind with
// extra bits is refused.
bool IsOneCaptureKind(DWORD flags)
{
    return flags == DDOPENCAPTURE_VIDEO || flags == DDOPENCAPTURE_VBI;
}

// The open capture device of a handle, or null; the state lock is taken
// only for the look-up.
std::shared_ptr<CaptureDeviceState> OpenDevice(HANDLE capture)
{
    // The shared pointer keeps the device alive after the lock is let go, but not open: it may be
    // closed at once, so a caller that changes it must check `open` under the device's own lock.
    State& state = TheState();
    Lock lock(state.lock);
    const KernelHandle* handle = FindOpenHandle(state, capture, HandleKind::Capture);
    return handle ? handle->capture : nullptr;
}

// A fast clock of the device's port waits for a buffer to fill.
void TellFastClock(const CaptureDeviceState& device)
{
    // The device doesn't keep its port alive, so the port may already be gone, and then there is
    // no clock to tell.
    const std::shared_ptr<VideoPort> port = device.videoPort.lock();
    if (!port)
        return;
    Lock lock(port->lock);
    if (port->clock == FieldClock::Fast)
        port->NotifyWaiters();
}

}  // namespace

Answer ServeOpenCapture(const DDOPENVPCAPTUREDEVICEIN& in, const void*)
{
    State& state = TheState();
    Lock lock(state.lock);
    const KernelHandle* directDraw = FindOpenHandle(state, in.hDirectDraw, HandleKind::DirectDraw);
    const KernelHandle* videoPort = FindOpenHandle(state, in.hVideoPort, HandleKind::VideoPort);
    // Both handles must belong to the same DirectDraw object; a port of another object counts as
    // unknown.
    if (!directDraw || !videoPort || videoPort->directDraw != directDraw->directDraw)
        return {kUnknownObject};
    // An interval of 0 fields is refused, as is a start line after the end line. Equal lines are
    // accepted.
    if (!IsOneCaptureKind(in.dwFlags) || in.dwCaptureEveryNFields == 0 ||
        in.dwStartLine > in.dwEndLine)
        return {kBadRecord};
    const std::shared_ptr<VideoPort> port =
        FindVideoPort(state, {videoPort->directDraw, videoPort->videoPort});
    if (!port)
        return {kUnknownObject};

    // The handle is made only after all checks have passed, so a refused request uses none up.
    auto device =
        std::make_shared<CaptureDeviceState>(NewKernelHandle(state), port, state.returnsKept);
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
    // The port's lock is taken inside the state lock, the same order as in CloseDevice.
    Lock portLock(port->lock);
    port->captures.push_back(device);
    return {DD_OK, device->handle};
}

Answer ServeAddBuffer(const DDADDVPCAPTUREBUFF& in, const void* caller)
{
    const std::shared_ptr<CaptureDeviceState> device = OpenDevice(in.hCapture);
    if (!device)
        return {kUnknownObject};
    if (!(in.dwFlags & DDADDBUFF_SYSTEMMEMORY))
        return {kNotServed};
    if (!in.pMDL || !in.pKEvent || !in.lpBuffInfo)
        return {kBadRecord};
    const HeldBuffer buffer{in.pMDL, in.pKEvent, in.lpBuffInfo};
    // From here on the records are claimed, and each path must end in their release: the
    // closed-device path below does it directly, and TakeBuffer does it for a buffer that was
    // held.
    if (!ClaimHeldRecords(buffer)) {
        kernel::ReportViolation(rules::BufferAddedTwice, caller,
                                "its event or capture information is already with DirectDraw");
        return {kBadRecord};
    }
    {
        Lock lock(device->lock);
        if (!device->open) {  // closed since the look-up
            lock.unlock();
            ReleaseHeldRecords(buffer);
            return {kUnknownObject};
        }
        device->held.push_back(buffer);
        ++device->counters.buffersAdded;
    }
    // Called after the device lock is let go, so the port's lock is never taken inside it here.
    TellFastClock(*device);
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
    const bool hold = state.flushHoldArmed;
    // The hold works for one flush only and is used up even if this device has no buffers to keep.
    state.flushHoldArmed = false;
    const size_t wantKept = state.flushKeep;
    const bool untilReleased = state.flushHow == FlushHold::UntilReleased;

    std::vector<BufferHandBack> buffers;
    bool waitForRelease = false;
    {
        Lock deviceLock(device->lock);
        if (hold) {
            // The newest buffers are the ones kept. With 5 held and 2 wanted, the first 3 go back
            // now and the last 2 move to heldBack; with 8 wanted, all 5 are kept.
            const size_t keep = std::min(wantKept, device->held.size());
            device->heldBack.insert(device->heldBack.end(), device->held.end() - keep,
                                    device->held.end());
            device->held.erase(device->held.end() - keep, device->held.end());
            waitForRelease = keep > 0 && untilReleased;
        }
        for (const HeldBuffer& buffer : device->held)
            TakeBuffer(device, buffer, Return::Flushed, buffers);
        device->held.clear();
    }
    if (hold)
        state.changed.notify_all();
    // Both locks must be free before HandBack, which takes the device lock itself and sets the
    // driver's events.
    lock.unlock();
    HandBack(buffers);

    if (waitForRelease) {
        Lock deviceLock(device->lock);
        // Counted under the device lock before waiting, because HandBack notifies only when there
        // are waiters.
        ++device->waiters;
        // An empty heldBack is not enough: buffers taken from it may still be on their way, and
        // `returning` counts those until HandBack has written and logged them.
        device->changed.wait(deviceLock,
                             [&] { return device->heldBack.empty() && device->returning == 0; });
        --device->waiters;
    }
    return {DD_OK};
}

}  // namespace vexsim::ddraw::detail

// The client's DirectDraw objects, video ports and surfaces, and the close
// notifications their destruction owes the driver.
#include "sim/ddraw/state.h"

namespace vexsim::ddraw {
namespace detail {
namespace {

// User-mode values in ranges of their own, so that a value passed where
// another kind belongs is not found.
constexpr DWORD kFirstDirectDraw = 0x0DD00000u;
// Surfaces count up from their own base, the first being one above it.
constexpr DWORD kFirstSurface = 0x05F00000u;

DirectDrawObject& ClientDirectDraw(State& state, DWORD directDraw)
{
    // The lookup needs the state lock, and the reference returned is good only while the caller
    // holds it and the object exists.
    const auto found = state.directDraws.find(directDraw);
    if (found == state.directDraws.end())
        Misuse("no DirectDraw object " + std::to_string(directDraw));
    return found->second;
}

}  // namespace

// The caller holds the control lock; the state lock must be free, as it is taken and let go here
// several times.
void DestroyVideoPortLocked(VideoPortRef ref)
{
    State& state = TheState();
    // This reference keeps the port alive past its removal from the object's table below, and
    // while its clock is stopped without the state lock.
    std::shared_ptr<VideoPort> port;
    {
        Lock lock(state.lock);
        port = ClientVideoPort(state, ref);
    }
    StopFieldClock(*port);

    std::vector<BufferHandBack> buffers;
    std::vector<PendingClose> closes;
    {
        Lock lock(state.lock);
        // Capture devices first, then the handles to the port itself.
        for (auto& [handle, kernelHandle] : state.handles) {
            // Closes are notified in the order they are added, so the driver hears of a port's
            // captures before the port itself. BeginClose changes entries but adds and removes
            // none, which keeps this loop's iteration valid.
            if (!kernelHandle.closing && kernelHandle.kind == HandleKind::Capture &&
                kernelHandle.capture->port == ref)
                BeginClose(state, handle, buffers, closes);
        }
        for (auto& [handle, kernelHandle] : state.handles) {
            if (!kernelHandle.closing && kernelHandle.kind == HandleKind::VideoPort &&
                kernelHandle.directDraw == ref.directDraw && kernelHandle.videoPort == ref.id)
                BeginClose(state, handle, buffers, closes);
        }
        // Removed only after the captures have begun closing, since CloseDevice looks the port up
        // to take each device off its list.
        state.directDraws.at(ref.directDraw).videoPorts.erase(ref.id);
    }
    // Outside the block above because FinishCloses takes the state lock itself.
    FinishCloses(buffers, closes);
}

}  // namespace detail

using namespace detail;

DWORD CreateDirectDraw()
{
    State& state = TheState();
    Lock lock(state.lock);
    const DWORD handle = kFirstDirectDraw + ++state.lastDirectDraw;
    state.directDraws.emplace(handle, DirectDrawObject{});
    return handle;
}

void DestroyDirectDraw(DWORD directDraw)
{
    // Held for the whole teardown. The ports below therefore go through DestroyVideoPortLocked, as
    // DestroyVideoPort would take this same lock again.
    std::lock_guard<std::mutex> control(ControlLock());
    State& state = TheState();
    // The ids are copied first, since each port's destruction removes it from the table being read
    // and needs the state lock.
    std::vector<DWORD> ports;
    {
        Lock lock(state.lock);
        for (const auto& entry : ClientDirectDraw(state, directDraw).videoPorts)
            ports.push_back(entry.first);
    }
    for (DWORD id : ports)
        DestroyVideoPortLocked({directDraw, id});

    // With the ports gone, what is left to close is the handles to the object itself. These hold
    // no buffers, so this list stays empty.
    std::vector<BufferHandBack> buffers;
    std::vector<PendingClose> closes;
    {
        Lock lock(state.lock);
        for (auto& [handle, kernelHandle] : state.handles) {
            if (!kernelHandle.closing && kernelHandle.kind == HandleKind::DirectDraw &&
                kernelHandle.directDraw == directDraw)
                BeginClose(state, handle, buffers, closes);
        }
        // Registrations go before the close callback runs, so no display event follows it through
        // them. This can let the lock go while it waits, which is why the loop walks the local
        // list and not the handle table.
        for (const PendingClose& close : closes)
            DropRegistrations(lock, close.handle);
        state.directDraws.erase(directDraw);
    }
    FinishCloses(buffers, closes);
}

VideoPortRef CreateVideoPort(DWORD directDraw)
{
    State& state = TheState();
    Lock lock(state.lock);
    DirectDrawObject& object = ClientDirectDraw(state, directDraw);
    // Ids are numbered within each object, so two objects can have ports with the same id; only
    // the pair in VideoPortRef names one port.
    auto port = std::make_shared<VideoPort>(VideoPortRef{directDraw, object.nextVideoPortId++});
    object.videoPorts.emplace(port->ref.id, port);
    return port->ref;
}

void DestroyVideoPort(VideoPortRef port)
{
    std::lock_guard<std::mutex> control(ControlLock());
    DestroyVideoPortLocked(port);
}

DWORD CreateSurface(DWORD directDraw)
{
    State& state = TheState();
    Lock lock(state.lock);
    DirectDrawObject& object = ClientDirectDraw(state, directDraw);
    const DWORD surface = kFirstSurface + ++state.lastSurface;
    object.surfaces.insert(surface);
    return surface;
}

void DestroySurface(DWORD directDraw, DWORD surface)
{
    State& state = TheState();
    Lock lock(state.lock);
    // Nothing erased means the surface was never made on this object or is already destroyed, so
    // destroying it twice is reported as misuse.
    if (ClientDirectDraw(state, directDraw).surfaces.erase(surface) == 0)
        Misuse("no surface " + std::to_string(surface) + " on DirectDraw object " +
               std::to_string(directDraw));
}

bool SurfaceExists(DWORD directDraw, DWORD surface)
{
    State& state = TheState();
    Lock lock(state.lock);
    // An unknown DirectDraw object simply answers false here, where the other surface calls treat
    // it as misuse.
    const auto found = state.directDraws.find(directDraw);
    return found != state.directDraws.end() && found->second.surfaces.count(surface) != 0;
}

}  // namespace vexsim::ddraw

// The interface's state and the lookups its parts share.
#include "sim/ddraw/state.h"

#include <cstdio>
#include <cstdlib>

namespace vexsim::ddraw::detail {
namespace {

// Kernel handle values: a distinct range, 16 apart, so that a handle of
// this interface is easy to tell in a log and none is null.
constexpr uintptr_t kFirstHandle = 0x4B000000u;
constexpr uintptr_t kHandleStep = 16;

}  // namespace

State& TheState()
{
    static State* state = new State;
    return *state;
}

std::mutex& ControlLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void Misuse(const std::string& what)
{
    std::fprintf(stderr, "vexsim::ddraw: %s\n", what.c_str());
    std::abort();
}

HANDLE NewKernelHandle(State& state)
{
    ++state.lastHandle;
    return reinterpret_cast<HANDLE>(kFirstHandle + state.lastHandle * kHandleStep);
}

uint64_t HandleKey(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

std::shared_ptr<VideoPort> FindVideoPort(State& state, VideoPortRef ref)
{
    const auto object = state.directDraws.find(ref.directDraw);
    if (object == state.directDraws.end())
        return nullptr;
    const auto port = object->second.videoPorts.find(ref.id);
    return port == object->second.videoPorts.end() ? nullptr : port->second;
}

std::shared_ptr<VideoPort> ClientVideoPort(State& state, VideoPortRef ref)
{
    std::shared_ptr<VideoPort> port = FindVideoPort(state, ref);
    if (!port)
        Misuse("no video port " + std::to_string(ref.id) + " on DirectDraw object " +
               std::to_string(ref.directDraw));
    return port;
}

KernelHandle* FindOpenHandle(State& state, HANDLE handle, HandleKind kind)
{
    const auto found = state.handles.find(handle);
    if (found == state.handles.end() || found->second.closing || found->second.kind != kind)
        return nullptr;
    return &found->second;
}

}  // namespace vexsim::ddraw::detail

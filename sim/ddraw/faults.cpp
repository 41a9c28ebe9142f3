// Faults on demand: refused calls, held flushes, and capture devices that
// DirectDraw closes on its own.
#include <algorithm>

#include "sim/ddraw/state.h"

namespace vexsim::ddraw {
namespace detail {

// Goes through all armed faults even after one has refused the call, so that each later fault
// still counts it. With the 1st and 3rd calls armed (skips 0 and 2), call 1 is refused and takes
// the second skip to 1, call 2 passes and takes it to 0, and call 3 is refused. A fault that is
// already due when another refuses waits for the next call. result is written only when the answer
// is true.
bool TakeCallFault(DWORD function, DWORD& result)
{
    State& state = TheState();
    Lock lock(state.lock);
    bool refused = false;
    for (CallFault& fault : state.faults) {
        if (fault.function != function || fault.count == 0)
            continue;
        if (fault.skip > 0) {
            --fault.skip;
        } else if (!refused) {
            --fault.count;
            ++state.callsRefused;
            refused = true;
            result = fault.result;
        }
    }
    // Drops used-up faults, after the loop so that erasing doesn't disturb the iteration.
    state.faults.erase(std::remove_if(state.faults.begin(), state.faults.end(),
                                      [](const CallFault& fault) { return fault.count == 0; }),
                       state.faults.end());
    return refused;
}

namespace {

void Arm(const CallFault& fault)
{
    State& state = TheState();
    Lock lock(state.lock);
    state.faults.push_back(fault);
}

}  // namespace
}  // namespace detail

using namespace detail;

void RefuseNextOpen(OpenKind kind, DWORD result)
{
    DWORD function = DD_DXAPI_OPENDIRECTDRAW;
    switch (kind) {
    case OpenKind::DirectDraw:
        break;
    case OpenKind::VideoPort:
        function = DD_DXAPI_OPENVIDEOPORT;
        break;
    case OpenKind::CaptureDevice:
        function = DD_DXAPI_OPENVPCAPTUREDEVICE;
        break;
    }
    Arm({function, 0, 1, result});
}

// A count of 0 refuses nothing; the entry is dropped at the next DxApi call that checks for
// faults.
void RefuseBuffers(uint64_t count, DWORD result)
{
    Arm({DD_DXAPI_ADDVPCAPTUREBUFFER, 0, count, result});
}

void FailNthCall(DWORD function, uint64_t nth, DWORD result)
{
    // Without this check nth - 1 would wrap round to the largest uint64_t. For nth = 3 the fault
    // skips 2 calls and refuses one.
    if (nth == 0)
        Misuse("FailNthCall counts calls from 1");
    Arm({function, nth - 1, 1, result});
}

uint64_t CallsRefusedByFaults()
{
    State& state = TheState();
    Lock lock(state.lock);
    return state.callsRefused;
}

// There is one hold, not a queue: arming again before a flush replaces the earlier mode and count.
void HoldNextFlush(FlushHold how, size_t keep)
{
    State& state = TheState();
    Lock lock(state.lock);
    state.flushHoldArmed = true;
    state.flushHow = how;
    state.flushKeep = keep;
}

// Buffers are collected under the locks, the state's first and then each device's, and handed back
// once both are released, since setting an event may wake a driver thread that calls straight back
// in.
void ReleaseHeldBuffers()
{
    State& state = TheState();
    std::vector<BufferHandBack> buffers;
    {
        Lock lock(state.lock);
        for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
            Lock deviceLock(device->lock);
            for (const HeldBuffer& buffer : device->heldBack)
                TakeBuffer(device, buffer, Return::Flushed, buffers);
            device->heldBack.clear();
        }
    }
    HandBack(buffers);
}

// Returns at once if a device already has buffers kept back. On a time-out the answer is that of
// one last look at the devices.
bool WaitForHeldFlush(std::chrono::milliseconds timeout)
{
    State& state = TheState();
    Lock lock(state.lock);
    return state.changed.wait_for(lock, timeout, [&] {
        for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
            Lock deviceLock(device->lock);
            if (!device->heldBack.empty())
                return true;
        }
        return false;
    });
}

bool CloseCaptureDevice(HANDLE capture)
{
    State& state = TheState();
    std::vector<BufferHandBack> buffers;
    std::vector<PendingClose> closes;
    {
        Lock lock(state.lock);
        // The check and BeginClose share one hold of the lock, so no other thread can close the
        // handle between them. The callbacks wait for FinishCloses, after the lock is released.
        if (!FindOpenHandle(state, capture, HandleKind::Capture))
            return false;
        BeginClose(state, capture, buffers, closes);
    }
    FinishCloses(buffers, closes);
    return true;
}

// Leaves the count of refused calls alone, as well as flushHow and flushKeep, which HoldNextFlush
// sets afresh.
void ClearFaults()
{
    State& state = TheState();
    Lock lock(state.lock);
    state.faults.clear();
    state.flushHoldArmed = false;
}

}  // namespace vexsim::ddraw

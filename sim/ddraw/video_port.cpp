// The video port's fields: their numbers, their arrival at the capture
// devices of the port, and the controls a test has over them.
#include "platform/kernel.h"
#include "sim/ddraw/state.h"
#include "sim/kernel/clock.h"

namespace vexsim::ddraw {
namespace detail {

bool DeliverField(const std::shared_ptr<VideoPort>& port, const LONGLONG* arrival)
{
    State& state = TheState();
    std::shared_ptr<const FieldGate> gate;
    {
        Lock lock(state.lock);
        gate = port->gate;
    }
    if (gate && !(*gate)())
        return false;
    std::vector<BufferHandBack> filled;
    {
        Lock lock(state.lock);
        FieldPicture field;
        field.fieldNumber = port->nextField++;
        field.polarity = field.fieldNumber & 1;
        field.timeStamp = arrival ? *arrival : kernel::SystemTime();
        ++port->fieldsArrived;
        for (const std::shared_ptr<CaptureDeviceState>& device : state.captures) {
            if (!device->open || device->port != port->ref || device->held.empty() ||
                field.fieldNumber % device->everyNFields != 0)
                continue;
            TakeBuffer(device, device->held.front(), Return::Filled, filled);
            device->held.pop_front();
            BufferHandBack& handBack = filled.back();
            handBack.field = field;
            handBack.field.kind = device->kind;
            handBack.field.startLine = device->startLine;
            handBack.field.endLine = device->endLine;
            handBack.source = port->source;
        }
    }
    HandBack(filled);
    return true;
}

Answer ServeSetFieldNumber(const DDSETFIELDNUM& in, const void*)
{
    State& state = TheState();
    Lock lock(state.lock);
    const KernelHandle* directDraw = FindOpenHandle(state, in.hDirectDraw, HandleKind::DirectDraw);
    const KernelHandle* videoPort = FindOpenHandle(state, in.hVideoPort, HandleKind::VideoPort);
    if (!directDraw || !videoPort || videoPort->directDraw != directDraw->directDraw)
        return {kUnknownObject};
    const std::shared_ptr<VideoPort> port =
        FindVideoPort(state, {videoPort->directDraw, videoPort->videoPort});
    if (!port)
        return {kUnknownObject};
    port->nextField = in.dwFieldNum;
    return {DD_OK};
}

}  // namespace detail

using namespace detail;

void SetFieldClock(VideoPortRef ref, FieldClock clock)
{
    std::lock_guard<std::mutex> control(ControlLock());
    State& state = TheState();
    std::shared_ptr<VideoPort> port;
    {
        Lock lock(state.lock);
        port = ClientVideoPort(state, ref);
    }
    StopFieldClock(*port);
    StartFieldClock(port, clock);
}

void Step(VideoPortRef ref, DWORD count)
{
    State& state = TheState();
    std::shared_ptr<VideoPort> port;
    {
        Lock lock(state.lock);
        port = ClientVideoPort(state, ref);
        if (port->clock != FieldClock::Stepped)
            Misuse("Step on a video port whose field clock runs by itself");
    }
    for (DWORD i = 0; i < count; ++i)
        DeliverField(port, nullptr);
}

void SkipFields(VideoPortRef ref, DWORD count)
{
    State& state = TheState();
    Lock lock(state.lock);
    ClientVideoPort(state, ref)->nextField += count;
}

DWORD NextFieldNumber(VideoPortRef ref)
{
    State& state = TheState();
    Lock lock(state.lock);
    return ClientVideoPort(state, ref)->nextField;
}

uint64_t FieldsArrived(VideoPortRef ref)
{
    State& state = TheState();
    Lock lock(state.lock);
    return ClientVideoPort(state, ref)->fieldsArrived;
}

void WaitForFieldClock(VideoPortRef ref)
{
    State& state = TheState();
    Lock lock(state.lock);
    const std::shared_ptr<VideoPort> port = ClientVideoPort(state, ref);
    state.changed.wait(lock, [&] {
        return port->clock != FieldClock::Timed || port->clockWaitingFor > kernel::SystemTime();
    });
}

void SetPictureSource(VideoPortRef ref, PictureSource source)
{
    State& state = TheState();
    Lock lock(state.lock);
    ClientVideoPort(state, ref)->source =
        source ? std::make_shared<const PictureSource>(std::move(source)) : nullptr;
}

void SetFieldGate(VideoPortRef ref, FieldGate gate)
{
    State& state = TheState();
    Lock lock(state.lock);
    ClientVideoPort(state, ref)->gate =
        gate ? std::make_shared<const FieldGate>(std::move(gate)) : nullptr;
}

}  // namespace vexsim::ddraw

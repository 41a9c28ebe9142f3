// The video port's fields: their numbers, their arrival at the capture
// devices of the port, and the controls a test has over them.
#include "platform/kernel.h"
#include "sim/ddraw/state.h"
#include "sim/kernel/clock.h"

namespace vexsim::ddraw {
namespace detail {

bool DeliverField(const std::shared_ptr<VideoPort>& port, const LONGLONG* arrival)
{
    std::shared_ptr<const FieldGate> gate;
    {
        Lock lock(port->lock);
        // The copy keeps the gate alive while it is called without the lock, even if SetFieldGate
        // replaces it meanwhile.
        gate = port->gate;
    }
    // A shut gate leaves before the counters are touched, so the field uses up no number and the
    // next one to arrive gets it.
    if (gate && !(*gate)())
        return false;
    // A clock thread or stepping client delivers field after field: the
    // list's memory is kept for its next field (HandBack empties it).
    [[gnu::tls_model("initial-exec")]] thread_local std::vector<BufferHandBack> filled;
    {
        Lock lock(port->lock);
        FieldPicture field;
        // The number is used up and the arrival counted even when no device has a buffer for the
        // field.
        field.fieldNumber = port->nextField++;
        field.polarity = field.fieldNumber & 1;
        field.timeStamp = arrival ? *arrival : kernel::SystemTime();
        ++port->fieldsArrived;
        for (const std::shared_ptr<CaptureDeviceState>& device : port->captures) {
            Lock deviceLock(device->lock);
            // With N = 3 a device takes fields 0, 3 and 6. The number decides, not a count per
            // device, so setting or skipping numbers shifts which fields are taken. A device
            // without a buffer misses the field; nothing is queued for it.
            if (!device->open || device->held.empty() ||
                field.fieldNumber % device->everyNFields != 0)
                continue;
            // TakeBuffer gets a reference to the front entry, so the entry is popped only
            // afterwards.
            TakeBuffer(device, device->held.front(), Return::Filled, filled);
            device->held.pop_front();
            BufferHandBack& handBack = filled.back();
            handBack.field = field;
            handBack.field.kind = device->kind;
            handBack.field.startLine = device->startLine;
            handBack.field.endLine = device->endLine;
            // Taken under the port lock, so the field is drawn by the source in force when it
            // arrived, even if another is set before HandBack runs.
            handBack.source = port->source;
        }
    }
    // Both locks are released by now, as HandBack requires.
    HandBack(filled);
    return true;
}

Answer ServeSetFieldNumber(const DDSETFIELDNUM& in, const void*)
{
    State& state = TheState();
    Lock lock(state.lock);
    const KernelHandle* directDraw = FindOpenHandle(state, in.hDirectDraw, HandleKind::DirectDraw);
    const KernelHandle* videoPort = FindOpenHandle(state, in.hVideoPort, HandleKind::VideoPort);
    // Two open handles are not enough: the port must belong to the same DirectDraw object as the
    // handle given with it.
    if (!directDraw || !videoPort || videoPort->directDraw != directDraw->directDraw)
        return {kUnknownObject};
    const std::shared_ptr<VideoPort> port =
        FindVideoPort(state, {videoPort->directDraw, videoPort->videoPort});
    if (!port)
        return {kUnknownObject};
    Lock portLock(port->lock);
    // The next field to arrive bears exactly this number: after setting 10, fields 10 and 11
    // follow, with polarity 0 and 1.
    port->nextField = in.dwFieldNum;
    return {DD_OK};
}

}  // namespace detail

using namespace detail;

namespace {

// The state lock is released on return, so callers can take the port's lock alone; the shared
// pointer keeps the port valid for them.
std::shared_ptr<VideoPort> PortOf(VideoPortRef ref)
{
    State& state = TheState();
    Lock lock(state.lock);
    return ClientVideoPort(state, ref);
}

}  // namespace

void SetFieldClock(VideoPortRef ref, FieldClock clock)
{
    // Held from lookup to start, so that no other change of clock, nor the port's destruction,
    // comes between stopping the old clock and starting the new one.
    std::lock_guard<std::mutex> control(ControlLock());
    const std::shared_ptr<VideoPort> port = PortOf(ref);
    StopFieldClock(*port);
    StartFieldClock(port, clock);
}

void Step(VideoPortRef ref, DWORD count)
{
    const std::shared_ptr<VideoPort> port = PortOf(ref);
    {
        // The lock covers only this check, because DeliverField takes it again for each field.
        Lock lock(port->lock);
        if (port->clock != FieldClock::Stepped)
            Misuse("Step on a video port whose field clock runs by itself");
    }
    // Fields are delivered on the calling thread. The count is of fields that come due, so fewer
    // arrive if the gate is shut for some.
    for (DWORD i = 0; i < count; ++i)
        DeliverField(port, nullptr);
}

void SkipFields(VideoPortRef ref, DWORD count)
{
    const std::shared_ptr<VideoPort> port = PortOf(ref);
    Lock lock(port->lock);
    // Only the number moves: skipping 3 from 5 makes the next field 8, while the count of arrivals
    // stays as it was.
    port->nextField += count;
}

DWORD NextFieldNumber(VideoPortRef ref)
{
    const std::shared_ptr<VideoPort> port = PortOf(ref);
    Lock lock(port->lock);
    return port->nextField;
}

uint64_t FieldsArrived(VideoPortRef ref)
{
    const std::shared_ptr<VideoPort> port = PortOf(ref);
    Lock lock(port->lock);
    return port->fieldsArrived;
}

void WaitForFieldClock(VideoPortRef ref)
{
    const std::shared_ptr<VideoPort> port = PortOf(ref);
    Lock lock(port->lock);
    // NotifyWaiters signals only when this count is not zero, so it is raised under the lock
    // before the wait begins.
    ++port->waiters;
    port->changed.wait(lock, [&] {
        // A clock that is not timed ends the wait at once; a timed one ends it when the arrival it
        // waits for lies in the future.
        return port->clock != FieldClock::Timed || port->clockWaitingFor > kernel::SystemTime();
    });
    --port->waiters;
}

void SetPictureSource(VideoPortRef ref, PictureSource source)
{
    const std::shared_ptr<VideoPort> port = PortOf(ref);
    // An empty function becomes a null pointer, which selects the test pattern; a non-empty one is
    // wrapped before the lock is taken.
    auto shared = source ? std::make_shared<const PictureSource>(std::move(source)) : nullptr;
    Lock lock(port->lock);
    port->source = std::move(shared);
}

void SetFieldGate(VideoPortRef ref, FieldGate gate)
{
    const std::shared_ptr<VideoPort> port = PortOf(ref);
    auto shared = gate ? std::make_shared<const FieldGate>(std::move(gate)) : nullptr;
    Lock lock(port->lock);
    port->gate = std::move(shared);
}

}  // namespace vexsim::ddraw

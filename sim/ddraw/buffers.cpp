// Buffers leaving a capture device: filled by a field, flushed, or given
// back at the device's close. Each is written and its event set exactly
// once, with the lock let go; the event is the last thing touched, since
// the driver may reuse the buffer's records the moment it is set.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/kernel.h"
#include "sim/ddraw/state.h"

namespace vexsim::ddraw::detail {
namespace {

// Where the buffer's bytes are mapped for the system.
uint8_t* BufferMemory(const MDL& mdl)
{
    if (mdl.MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)
        return static_cast<uint8_t*>(mdl.MappedSystemVa);
    return static_cast<uint8_t*>(MmGetMdlVirtualAddress(&mdl));
}

DWORD ResultOf(Return why)
{
    switch (why) {
    case Return::Filled:
        return DD_OK;
    case Return::Flushed:
        return kFlushedBuffer;
    case Return::Closed:
        break;
    }
    return kClosedBuffer;
}

void Count(CaptureCounters& counters, Return why)
{
    switch (why) {
    case Return::Filled:
        ++counters.buffersFilled;
        break;
    case Return::Flushed:
        ++counters.buffersFlushed;
        break;
    case Return::Closed:
        ++counters.buffersClosed;
        break;
    }
    ++counters.eventsSet;
}

// The place of each return among those of every device.
std::atomic<uint64_t> returnsMade{0};

}  // namespace

void TakeBuffer(const std::shared_ptr<CaptureDeviceState>& device, const HeldBuffer& buffer,
                Return why, std::vector<BufferHandBack>& out)
{
    BufferHandBack handBack;
    handBack.device = device;
    handBack.buffer = buffer;
    handBack.why = why;
    out.push_back(std::move(handBack));
    ++device->returning;
    ReleaseHeldRecords(buffer);
}

void TakeAllBuffers(const std::shared_ptr<CaptureDeviceState>& device, Return why,
                    std::vector<BufferHandBack>& out)
{
    // Kept buffers were added before any the device still holds.
    for (const HeldBuffer& buffer : device->heldBack)
        TakeBuffer(device, buffer, why, out);
    for (const HeldBuffer& buffer : device->held)
        TakeBuffer(device, buffer, why, out);
    device->heldBack.clear();
    device->held.clear();
}

void CloseDevice(State& state, const std::shared_ptr<CaptureDeviceState>& device,
                 std::vector<BufferHandBack>& out)
{
    if (const std::shared_ptr<VideoPort> port = FindVideoPort(state, device->port)) {
        Lock portLock(port->lock);
        auto& captures = port->captures;
        captures.erase(std::remove(captures.begin(), captures.end(), device), captures.end());
    }
    Lock lock(device->lock);
    device->open = false;
    TakeAllBuffers(device, Return::Closed, out);
}

void HandBack(std::vector<BufferHandBack>& buffers)
{
    for (BufferHandBack& handBack : buffers) {
        DDCAPBUFFINFO info{};
        info.ddRVal = ResultOf(handBack.why);
        if (handBack.why == Return::Filled) {
            const MDL& mdl = *handBack.buffer.mdl;
            if (handBack.source)
                (*handBack.source)(handBack.field, BufferMemory(mdl), mdl.ByteCount);
            else
                WriteTestPattern(handBack.field, BufferMemory(mdl), mdl.ByteCount);
            info.dwFieldNumber = handBack.field.fieldNumber;
            info.bPolarity = handBack.field.polarity;
            info.liTimeStamp.QuadPart = handBack.field.timeStamp;
        }
        *handBack.buffer.info = info;
        {
            CaptureDeviceState& device = *handBack.device;
            Lock lock(device.lock);
            Count(device.counters, handBack.why);
            --device.returning;
            LoggedReturn logged;
            logged.sequence = returnsMade.fetch_add(1, std::memory_order_relaxed);
            BufferReturn& record = logged.record;
            record.capture = device.handle;
            record.mdl = handBack.buffer.mdl;
            record.event = handBack.buffer.event;
            record.result = info.ddRVal;
            record.fieldNumber = info.dwFieldNumber;
            record.eventSetNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
            device.returns.Add(logged);
            if (device.waiters != 0)
                device.changed.notify_all();
        }
        KeSetEvent(handBack.buffer.event, IO_NO_INCREMENT, FALSE);
    }
    buffers.clear();
}

}  // namespace vexsim::ddraw::detail

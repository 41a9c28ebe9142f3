// What a test sees of the interface: the DxApi calls, the capture devices
// with the buffers they hold and their counters, the buffers given back,
// the notifications made, the registrations and the open handles. The
// logs are bounded: each keeps its newest records (LogLimits) and counts
// the older ones it dropped.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ddkernel.h"
#include "sim/ddraw/client.h"

namespace vexsim::ddraw {

// One DxApi call. `handle`, `value` and `opened` by function:
//   CLOSEHANDLE            the handle closed
//   OPENDIRECTDRAW         value: the user-mode handle; opened: hDirectDraw
//   OPENVIDEOPORT          handle: hDirectDraw; value: the video-port ID; opened: hVideoPort
//   SET_VP_FIELD_NUMBER    handle: hVideoPort; value: the field number
//   (UN)REGISTER_CALLBACK  handle: hDirectDraw; value: the event
//   OPENVPCAPTUREDEVICE    handle: hVideoPort; value: the flags; opened: hCapture
//   ADDVPCAPTUREBUFFER     handle: hCapture; value: the flags
//   FLUSHVPCAPTUREBUFFERS  handle: hCapture
// and `input` is a copy of the input record as the caller passed it.
struct DxApiCall {
    DWORD function = 0;
    HANDLE handle = nullptr;
    DWORD value = 0;
    DWORD result = 0;
    HANDLE opened = nullptr;
    std::vector<uint8_t> input;

    // The input record, when it had the size of T.
    template <typename T>
    bool Input(T& record) const
    {
        if (input.size() != sizeof(T))
            return false;
        std::memcpy(&record, input.data(), sizeof(T));
        return true;
    }
};

// How many records the logs keep: the call log, the buffer returns of each
// capture device, the notifications. A full log drops its oldest record for
// each new one.
struct LogLimits {
    size_t calls = 65536;
    size_t returnsPerDevice = 8192;
    size_t notifications = 4096;
};
// Applies to the logs from now on (the returns of devices already open
// included); Reset restores the defaults.
void SetLogLimits(const LogLimits& limits);

// Records each log dropped since the last Reset (or Clear of that log).
struct DroppedRecords {
    uint64_t calls = 0;
    uint64_t returns = 0;  // of every device
    uint64_t notifications = 0;
};
DroppedRecords DroppedFromLogs();

// Oldest first.
std::vector<DxApiCall> CallLog();
// The calls of one function code only.
std::vector<DxApiCall> CallLog(DWORD function);
void ClearCallLog();

struct HeldBuffer {
    PMDL mdl = nullptr;
    PKEVENT event = nullptr;
    LPDDCAPBUFFINFO info = nullptr;
};

struct CaptureCounters {
    uint64_t buffersAdded = 0;
    uint64_t buffersFilled = 0;   // fields captured into buffers
    uint64_t buffersFlushed = 0;  // given back by flushes
    uint64_t buffersClosed = 0;   // given back when the device closed
    uint64_t eventsSet = 0;       // = filled + flushed + closed
};

struct CaptureDeviceView {
    HANDLE handle = nullptr;
    VideoPortRef port;
    DWORD startLine = 0;
    DWORD endLine = 0;
    DWORD everyNFields = 0;
    DWORD kind = 0;  // DDOPENCAPTURE_VIDEO or DDOPENCAPTURE_VBI
    bool open = false;
    std::vector<HeldBuffer> held;      // oldest first
    std::vector<HeldBuffer> heldBack;  // kept by a held flush
    CaptureCounters counters;
};

// Every capture device opened since the last Reset, in the order opened.
std::vector<CaptureDeviceView> CaptureDevices();
// The buffers the open capture devices of that kind hold now, in all (a
// held flush's kept ones not counted); a poll that copies nothing.
size_t BuffersHeld(DWORD kind);
// The device opened as `capture`; a view with a null handle if none was.
CaptureDeviceView CaptureDevice(HANDLE capture);

// One buffer given back: its event is set right after this is recorded.
// BufferReturns() lists them in the order they were made, every device's
// together.
struct BufferReturn {
    HANDLE capture = nullptr;
    PMDL mdl = nullptr;
    PKEVENT event = nullptr;
    DWORD result = 0;       // the ddRVal written
    DWORD fieldNumber = 0;  // of a filled buffer
    // Monotonic clock (std::chrono::steady_clock), in ns, as the record is
    // made: the moment the event is about to be set.
    int64_t eventSetNs = 0;
};
std::vector<BufferReturn> BufferReturns();
void ClearBufferReturns();

// One notification made to a driver callback.
struct Notification {
    DWORD code = 0;
    LPDD_NOTIFYCALLBACK callback = nullptr;
    PVOID context = nullptr;
    DWORD param1 = 0;
    DWORD param2 = 0;
};
std::vector<Notification> Notifications();

struct RegistrationView {
    HANDLE directDraw = nullptr;
    DWORD event = 0;
    LPDD_NOTIFYCALLBACK callback = nullptr;
    PVOID context = nullptr;
    ULONG_PTR param1 = 0;
    ULONG_PTR param2 = 0;
};
std::vector<RegistrationView> Registrations();

// Kernel handles the driver holds open (DirectDraw, video port, capture).
size_t OpenKernelHandleCount();

// Stops every field clock and forgets every object, handle, registration,
// log and fault, without notifying anybody and without giving buffers back
// (a test calls it when the driver is gone). Handle values already handed
// out are still never given again.
void Reset();

}  // namespace vexsim::ddraw

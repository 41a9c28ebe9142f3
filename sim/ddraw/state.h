// Inside the simulated DirectDraw kernel interface: one state record under
// one std::mutex, and the helpers the parts share. Driver memory (buffers,
// their events and capture information) is written only with the lock let
// go, and a buffer's event is the last thing of it touched.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/ddraw/ddraw.h"

namespace vexsim::ddraw::detail {

using Lock = std::unique_lock<std::mutex>;

struct CaptureDeviceState {
    HANDLE handle = nullptr;
    VideoPortRef port;
    DWORD startLine = 0;
    DWORD endLine = 0;
    DWORD everyNFields = 1;
    DWORD kind = 0;
    bool open = true;
    std::deque<HeldBuffer> held;      // oldest first; fields fill from the front
    std::deque<HeldBuffer> heldBack;  // kept by a held flush
    size_t returning = 0;             // taken, on their way back to the driver
    CaptureCounters counters;
};

struct ClockThread;  // field_clock.cpp

struct VideoPort {
    VideoPortRef ref;
    DWORD nextField = 0;
    uint64_t fieldsArrived = 0;
    FieldClock clock = FieldClock::Stepped;
    std::shared_ptr<const PictureSource> source;  // null: the test pattern
    std::shared_ptr<const FieldGate> gate;        // null: every field arrives
    LONGLONG clockWaitingFor = 0;  // the arrival a timed clock thread waits for
    // Started and stopped under ControlLock() only.
    std::shared_ptr<ClockThread> clockThread;
};

struct DirectDrawObject {
    DWORD nextVideoPortId = 0;
    std::map<DWORD, std::shared_ptr<VideoPort>> videoPorts;
    std::set<DWORD> surfaces;
};

enum class HandleKind { DirectDraw, VideoPort, Capture };

struct KernelHandle {
    HandleKind kind = HandleKind::DirectDraw;
    DWORD directDraw = 0;  // user-mode handle of the object behind it
    DWORD videoPort = 0;   // ID of the port behind a video-port handle
    LPDD_NOTIFYCALLBACK closeCallback = nullptr;
    PVOID closeContext = nullptr;
    std::shared_ptr<CaptureDeviceState> capture;
    bool closing = false;  // closed by DirectDraw, the notification on its way
};

struct Registration {
    uint64_t key = 0;
    RegistrationView view;
};

struct CallFault {
    DWORD function = 0;
    uint64_t skip = 0;   // calls to let through first
    uint64_t count = 0;  // calls to refuse then
    DWORD result = 0;
};

struct State {
    std::mutex lock;
    std::condition_variable changed;  // notified on every change a waiter looks for

    // Never reset, so that no value is handed out twice.
    DWORD lastDirectDraw = 0;
    DWORD lastSurface = 0;
    uintptr_t lastHandle = 0;
    uint64_t lastRegistration = 0;

    std::map<DWORD, DirectDrawObject> directDraws;
    std::map<HANDLE, KernelHandle> handles;  // open, or closing
    std::vector<std::shared_ptr<CaptureDeviceState>> captures;
    std::vector<Registration> registrations;
    // Callbacks running now, by the key of their handle or registration.
    std::multimap<uint64_t, std::thread::id> callbacksRunning;

    std::vector<CallFault> faults;
    bool flushHoldArmed = false;
    FlushHold flushHow = FlushHold::UntilReleased;
    size_t flushKeep = 0;

    std::vector<DxApiCall> calls;
    std::vector<BufferReturn> returns;
    std::vector<Notification> notifications;
};

State& TheState();

// Serialises starting and stopping clock threads (never taken by DxApi or
// by a clock thread).
std::mutex& ControlLock();

// A test's mistake: printed, then the process aborts.
[[noreturn]] void Misuse(const std::string& what);

// ---- Lookups and values; the state lock is held ----

HANDLE NewKernelHandle(State& state);
uint64_t HandleKey(HANDLE handle);
// The port, or null.
std::shared_ptr<VideoPort> FindVideoPort(State& state, VideoPortRef ref);
// The port of a client call; aborts when there is none.
std::shared_ptr<VideoPort> ClientVideoPort(State& state, VideoPortRef ref);
// The handle if it is open (not closing) and of that kind, else null.
KernelHandle* FindOpenHandle(State& state, HANDLE handle, HandleKind kind);

// ---- Buffers on their way back ----

enum class Return { Filled, Flushed, Closed };

struct BufferHandBack {
    std::shared_ptr<CaptureDeviceState> device;
    HeldBuffer buffer;
    Return why = Return::Flushed;
    FieldPicture field;                           // of a filled buffer
    std::shared_ptr<const PictureSource> source;  // of a filled buffer; null: test pattern
};

// Lock held: the buffer leaves its device for the driver.
void TakeBuffer(const std::shared_ptr<CaptureDeviceState>& device, const HeldBuffer& buffer,
                Return why, std::vector<BufferHandBack>& out);
// Lock held: every buffer the device holds or keeps, oldest first.
void TakeAllBuffers(const std::shared_ptr<CaptureDeviceState>& device, Return why,
                    std::vector<BufferHandBack>& out);
// Lock NOT held: writes each buffer (a filled one gets its picture), its
// capture information, then sets its event, in order.
void HandBack(std::vector<BufferHandBack>& buffers);

// ---- Callbacks ----

// A close notification DirectDraw owes the driver for a handle marked
// closing.
struct PendingClose {
    HANDLE handle = nullptr;
    DWORD code = 0;
    LPDD_NOTIFYCALLBACK callback = nullptr;
    PVOID context = nullptr;
};

// Lock held: marks an open handle closing and, for a capture device, takes
// its buffers; the notification is added to `closes`.
void BeginClose(State& state, HANDLE handle, std::vector<BufferHandBack>& buffers,
                std::vector<PendingClose>& closes);
// Lock NOT held: gives the buffers back, then makes each notification and
// forgets its handle.
void FinishCloses(std::vector<BufferHandBack>& buffers, std::vector<PendingClose>& closes);

// Lock NOT held: the notification to a registration that is still there.
void NotifyRegistration(uint64_t key, DWORD code);
// Lock held: drops the registrations of a kernel DirectDraw handle and
// waits until none of their callbacks runs on another thread.
void DropRegistrations(Lock& lock, HANDLE directDraw);
// Lock held: waits until no callback of `key` runs on another thread.
void WaitForCallbacks(Lock& lock, uint64_t key);
bool RunningCallbackOnThisThread(State& state, uint64_t key);

// ---- Video ports ----

// Lock NOT held: one field comes due at the port and arrives unless its
// gate is shut (then false). `arrival` null: now.
bool DeliverField(const std::shared_ptr<VideoPort>& port, const LONGLONG* arrival);
// ControlLock held, state lock NOT held.
void StartFieldClock(const std::shared_ptr<VideoPort>& port, FieldClock clock);
void StopFieldClock(VideoPort& port);
// ControlLock held, state lock NOT held: stops the port's clock, closes its
// capture devices and video-port handles from DirectDraw's side and
// forgets it.
void DestroyVideoPortLocked(VideoPortRef ref);

// ---- The functions DxApi serves; the state lock is NOT held ----

struct Answer {
    DWORD result = DD_OK;
    HANDLE opened = nullptr;
};

// True, with the result to answer, when a fault refuses this call of
// `function` (the fault is used up).
bool TakeCallFault(DWORD function, DWORD& result);

Answer ServeCloseHandle(const DDCLOSEHANDLE& in, const void* caller);
Answer ServeOpenDirectDraw(const DDOPENDIRECTDRAWIN& in, const void* caller);
Answer ServeOpenVideoPort(const DDOPENVIDEOPORTIN& in, const void* caller);
Answer ServeSetFieldNumber(const DDSETFIELDNUM& in, const void* caller);
Answer ServeRegister(const DDREGISTERCALLBACK& in, const void* caller);
Answer ServeUnregister(const DDREGISTERCALLBACK& in, const void* caller);
Answer ServeOpenCapture(const DDOPENVPCAPTUREDEVICEIN& in, const void* caller);
Answer ServeAddBuffer(const DDADDVPCAPTUREBUFF& in, const void* caller);
Answer ServeFlush(const HANDLE& capture, const void* caller);

}  // namespace vexsim::ddraw::detail

// Inside the simulated DirectDraw kernel interface: the objects, handles,
// registrations and faults under one std::mutex, each video port and each
// capture device under a lock of its own, so that a field touches only its
// port and the port's devices; and the helpers the parts share. Locks are
// taken in that order: the state's, a port's, a device's. Driver memory
// (buffers, their events and capture information) is written only with
// every lock let go, and a buffer's event is the last thing of it touched.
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

// A log that keeps its newest `limit` records and counts those it dropped.
template <typename Record>
class BoundedLog {
public:
    explicit BoundedLog(size_t limit) : limit_(limit) {}

    void Add(const Record& record)
    {
        AddWith([&](Record& slot) { slot = record; });
    }
    // Has `fill` write the new record in place, where the oldest one's
    // memory is reused once the log is full.
    template <typename Fill>
    void AddWith(Fill&& fill)
    {
        if (limit_ == 0) {
            ++dropped_;
        } else if (records_.size() < limit_) {
            fill(records_.emplace_back());
        } else {
            fill(records_[next_]);
            next_ = (next_ + 1) % limit_;
            ++dropped_;
        }
    }
    // Oldest first.
    template <typename Out>
    void CopyTo(Out& out) const
    {
        out.insert(out.end(), records_.begin() + static_cast<std::ptrdiff_t>(next_),
                   records_.end());
        out.insert(out.end(), records_.begin(),
                   records_.begin() + static_cast<std::ptrdiff_t>(next_));
    }
    void Clear()
    {
        records_.clear();
        next_ = 0;
        dropped_ = 0;
    }
    // Keeps the newest `limit` records.
    void SetLimit(size_t limit)
    {
        std::vector<Record> kept;
        CopyTo(kept);
        const size_t drop = kept.size() > limit ? kept.size() - limit : 0;
        records_.assign(kept.begin() + static_cast<std::ptrdiff_t>(drop), kept.end());
        next_ = 0;
        dropped_ += drop;
        limit_ = limit;
    }
    uint64_t Dropped() const { return dropped_; }

private:
    size_t limit_;
    std::vector<Record> records_;
    size_t next_ = 0;  // the oldest record, once the log is full
    uint64_t dropped_ = 0;
};

// A buffer return as a capture device logs it: with its place among the
// returns of every device.
struct LoggedReturn {
    uint64_t sequence = 0;
    BufferReturn record;
};

struct VideoPort;

struct CaptureDeviceState {
    CaptureDeviceState(HANDLE opened, std::shared_ptr<VideoPort> on, size_t returnsKept);

    // Set at open.
    const HANDLE handle;
    const VideoPortRef port;
    const std::weak_ptr<VideoPort> videoPort;
    DWORD startLine = 0;
    DWORD endLine = 0;
    DWORD everyNFields = 1;
    DWORD kind = 0;

    // Guards what follows.
    std::mutex lock;
    std::condition_variable changed;  // a buffer came back; only while waited on
    unsigned waiters = 0;
    bool open = true;
    std::deque<HeldBuffer> held;      // oldest first; fields fill from the front
    std::deque<HeldBuffer> heldBack;  // kept by a held flush
    size_t returning = 0;             // taken, on their way back to the driver
    CaptureCounters counters;
    BoundedLog<LoggedReturn> returns;
};

struct ClockThread;  // field_clock.cpp

struct VideoPort {
    explicit VideoPort(VideoPortRef id) : ref(id) {}

    const VideoPortRef ref;
    // Guards what follows.
    std::mutex lock;
    std::condition_variable changed;  // its clock changed; only while waited on
    unsigned waiters = 0;
    DWORD nextField = 0;
    uint64_t fieldsArrived = 0;
    FieldClock clock = FieldClock::Stepped;
    std::shared_ptr<const PictureSource> source;  // null: the test pattern
    std::shared_ptr<const FieldGate> gate;        // null: every field arrives
    LONGLONG clockWaitingFor = 0;  // the arrival a timed clock thread waits for
    std::vector<std::shared_ptr<CaptureDeviceState>> captures;  // open on the port
    // Started and stopped under ControlLock() only.
    std::shared_ptr<ClockThread> clockThread;

    // Port lock held: wakes whoever waits on the port.
    void NotifyWaiters()
    {
        if (waiters != 0)
            changed.notify_all();
    }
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
    // Notified when a handle goes, a callback returns or a flush keeps
    // buffers back.
    std::condition_variable changed;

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
    uint64_t callsRefused = 0;  // by faults; never reset, a test takes differences
    bool flushHoldArmed = false;
    FlushHold flushHow = FlushHold::UntilReleased;
    size_t flushKeep = 0;

    size_t returnsKept = LogLimits{}.returnsPerDevice;  // for devices opened from now
};

// The call log and the notifications, under a lock of their own that is
// held only to add a record or to copy the log.
struct Logs {
    std::mutex lock;
    BoundedLog<DxApiCall> calls{LogLimits{}.calls};
    BoundedLog<Notification> notifications{LogLimits{}.notifications};
};
Logs& TheLogs();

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

// The events and capture information that devices hold, in tables by
// address, so that an add finds a buffer held twice without looking at
// every device. Claim takes both or neither.
bool ClaimHeldRecords(const HeldBuffer& buffer);
void ReleaseHeldRecords(const HeldBuffer& buffer);
void ForgetHeldRecords();

// Device lock held: the buffer leaves its device for the driver.
void TakeBuffer(const std::shared_ptr<CaptureDeviceState>& device, const HeldBuffer& buffer,
                Return why, std::vector<BufferHandBack>& out);
// Device lock held: every buffer the device holds or keeps, oldest first.
void TakeAllBuffers(const std::shared_ptr<CaptureDeviceState>& device, Return why,
                    std::vector<BufferHandBack>& out);
// State lock held: the device closes: it leaves its port and gives back
// every buffer it holds or keeps.
void CloseDevice(State& state, const std::shared_ptr<CaptureDeviceState>& device,
                 std::vector<BufferHandBack>& out);
// No lock held: writes each buffer (a filled one gets its picture), its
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

// No lock held: one field comes due at the port and arrives unless its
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

// The host's own records behind the client API, and the directory through
// which the calls a driver makes into the host find them. Internal to
// sim/host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/stream_class.h"
#include "sim/host/adapter.h"
#include "sim/host/call_cpu.h"
#include "sim/host/driver.h"
#include "sim/host/request.h"
#include "sim/host/properties.h"
#include "sim/host/stream.h"
#include "sim/pe/module.h"

namespace vexsim::host::detail {

// A zero-filled block of the host's, aligned for any record; none for 0 bytes.
class HostBlock {
public:
    HostBlock() = default;
    explicit HostBlock(size_t size);
    HostBlock(HostBlock&& other) noexcept;
    HostBlock& operator=(HostBlock&& other) noexcept;
    ~HostBlock();

    void* get() const { return data_; }
    size_t size() const { return size_; }
    void reset();

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

// Blocks of a stream's finished data requests, kept for its next ones, so
// that a stream read steadily allocates nothing per read.
class RequestPool {
public:
    RequestPool() = default;
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;
    ~RequestPool();

    // A zero-filled block, a kept one when there is one of that size.
    HostBlock Take(size_t size);
    // Keeps the block (which is left empty) if there is room.
    void Give(HostBlock& block);
    // Memory for a request record and its reference counts.
    void* TakeRecord(size_t size);
    void GiveRecord(void* record, size_t size);

private:
    static constexpr size_t kKept = 64;
    std::mutex lock_;
    std::vector<HostBlock> blocks_;
    std::vector<void*> records_;
    size_t recordSize_ = 0;
};

// Allocates a shared request record from its stream's pool.
template <class T>
struct PoolAllocator {
    using value_type = T;
    explicit PoolAllocator(std::shared_ptr<RequestPool> owner) : pool(std::move(owner)) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool)
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(pool->TakeRecord(n * sizeof(T))); }
    void deallocate(T* record, size_t n) { pool->GiveRecord(record, n * sizeof(T)); }
    template <class U>
    bool operator==(const PoolAllocator<U>& other) const
    {
        return pool == other.pool;
    }
    template <class U>
    bool operator!=(const PoolAllocator<U>& other) const
    {
        return pool != other.pool;
    }

    std::shared_ptr<RequestPool> pool;
};

struct DriverState {
    std::string modulePath;
    std::unique_ptr<pe::Module> module;
    LoadOptions options;
    PDRIVER_OBJECT object = nullptr;
    std::u16string registryPathText;
    UNICODE_STRING registryPath{};
    NTSTATUS entryStatus = STATUS_UNSUCCESSFUL;

    mutable std::mutex lock;  // guards the registration
    bool registered = false;
    HW_INITIALIZATION_DATA registration{};
    std::string registrationError;

    // Calls into the driver so far; the leak check runs again at unload only
    // when the driver ran since the last one.
    std::atomic<uint64_t> callbacksMade{0};
    // The unloading thread's own.
    uint64_t callbacksAtLastCheck = 0;
    bool lastCheckClean = true;
    bool threadsLeft = false;
    std::vector<std::unique_ptr<Adapter>> adapters;
};

struct RequestState;
struct AdapterState;
struct EventState;

struct StreamState {
    ULONG number = 0;
    std::unique_ptr<HW_STREAM_OBJECT> object;
    HostBlock extension;
    unsigned callbacksInFlight = 0;  // guarded by the adapter's lock
    std::weak_ptr<AdapterState> adapter;  // set before the open is sent
    const std::shared_ptr<RequestPool> pool = std::make_shared<RequestPool>();  // of data requests

    // The events a client enabled on the open stream (sim/host/events.cpp).
    std::mutex eventsLock;
    std::vector<std::shared_ptr<EventState>> events;
};

struct AdapterState {
    std::shared_ptr<DriverState> driver;
    HW_INITIALIZATION_DATA registration{};  // the driver's, at AddAdapter
    AdapterConfig config;

    // Set up before SRB_INITIALIZE_DEVICE, freed at removal.
    PDEVICE_OBJECT classDevice = nullptr;
    HostBlock deviceExtension;
    std::vector<ACCESS_RANGE> accessRanges;
    PORT_CONFIGURATION_INFORMATION portConfig{};
    StartupResults startup;
    bool initialized = false;  // SRB_INITIALIZE_DEVICE succeeded
    std::vector<uint8_t> catalogue;

    mutable std::mutex lock;
    std::condition_variable callbackReturned;  // notified only while someone waits
    unsigned callbackWaiters = 0;
    std::vector<std::shared_ptr<RequestState>> pending;
    unsigned callbacksInFlight = 0;
    std::vector<RegisteredFilter> filters;
    std::shared_ptr<const CompletionHook> hook;
    uint64_t ticks = 0;

    std::vector<std::unique_ptr<Stream>> streams;  // the client thread's

    std::mutex tickLock;  // one tick at a time
    std::thread timer;    // started and stopped by the client's thread
    KEVENT timerStop{};
};

struct RequestState {
    // A data request takes its blocks from its stream's `pool` and gives
    // them back when it goes.
    RequestState(std::shared_ptr<AdapterState> owner, SRB_COMMAND command,
                 const RequestParameters& parameters, std::shared_ptr<RequestPool> pool = nullptr);
    ~RequestState();

    // A zero-filled block, from the pool when the request has one.
    HostBlock NewBlock(size_t size);

    const std::shared_ptr<AdapterState> adapter;
    const PVOID deviceExtension;  // the adapter's, which a completion must name
    const SRB_COMMAND command;
    const std::shared_ptr<RequestPool> pool;
    HW_STREAM_REQUEST_BLOCK block{};
    PHW_STREAM_REQUEST_BLOCK const srb = &block;
    HostBlock srbExtension;
    HostBlock buffer;
    // Set before the request is sent: the stream whose callbacks or
    // extension it involves (stream requests, SRB_OPEN_STREAM and
    // SRB_CLOSE_STREAM), and whether it is a stream request.
    std::shared_ptr<StreamState> stream;
    bool isStreamRequest = false;
    PHW_STREAM_OBJECT streamObject = nullptr;
    // A data request's stream header with its extended header, its buffer,
    // and the IRP whose MDL describes the buffer.
    HostBlock header;
    HostBlock data;  // empty when the client gave its own memory
    uint8_t* dataAt = nullptr;  // the buffer, the host's or the client's
    size_t dataBytes = 0;
    HostBlock irp;
    MDL mdl{};
    // Further host blocks that CommandData's record points at.
    std::vector<HostBlock> blocks;
    // Guarded by adapter->lock: in the adapter's pending list (until its
    // completion, or until the host gave up on it at close or removal).
    bool pending = false;
    RequestResult result;
    // Notified when `result` becomes completed; a client waiting for this
    // request sleeps here (with the adapter's lock), so that one completion
    // wakes only its own waiter.
    std::condition_variable done;
};

// Runs one call into the driver for `adapter` (and `stream`, when the call
// involves one), counted while it runs, so that removal and close can wait
// until no callback holds the memory they free. `admit`, asked under the
// adapter's lock as the call is counted, may refuse it (a request that
// completed meanwhile): then nothing is called and the answer is false.
template <class Admit, class Call>
bool CallDriverIf(AdapterState& adapter, StreamState* stream, Admit&& admit, Call&& call)
{
    {
        std::lock_guard<std::mutex> guard(adapter.lock);
        if (!admit())
            return false;
        ++adapter.callbacksInFlight;
        if (stream != nullptr)
            ++stream->callbacksInFlight;
    }
    ++adapter.driver->callbacksMade;
    {
        DriverCallTimer timer;
        call();
    }
    std::lock_guard<std::mutex> guard(adapter.lock);
    --adapter.callbacksInFlight;
    if (stream != nullptr)
        --stream->callbacksInFlight;
    if (adapter.callbackWaiters != 0)
        adapter.callbackReturned.notify_all();
    return true;
}

template <class Call>
void CallDriver(AdapterState& adapter, StreamState* stream, Call&& call)
{
    CallDriverIf(adapter, stream, [] { return true; }, call);
}

// Waits until `counter` (guarded by the adapter's lock) is 0; reports a
// callback that does not return within the host's patience, then waits on.
void WaitForCallbacks(AdapterState& adapter, const unsigned& counter);

// "SRB_GET_STREAM_INFO (0x100)".
std::string CommandName(SRB_COMMAND command);

// Tells the send watcher (sim/host/send_watch.h) of the request.
void NoteSend(const RequestState& request);
// Tracks the request and hands it to `receive` on this thread.
void Dispatch(const std::shared_ptr<RequestState>& request, void (STREAMAPI *receive)(PHW_STREAM_REQUEST_BLOCK));
// Allocates, tracks and sends an adapter request on this thread.
std::shared_ptr<RequestState> SendRequest(const std::shared_ptr<AdapterState>& adapter,
                                          SRB_COMMAND command,
                                          const RequestParameters& parameters);
// Waits for the request; one not completed within `limit` is reported.
RequestResult AwaitResult(const std::shared_ptr<RequestState>& request,
                          std::chrono::milliseconds limit);

// Checks an adapter property request against the adapter's property table
// (sim/host/properties.h); true when the host answered it itself and the
// driver must not see it.
bool AnswerDevicePropertyRequest(RequestState& request);
// The same for a stream property request and the stream's table.
bool AnswerStreamPropertyRequest(RequestState& request);
// Completes a request the driver never sees with the host's own answer.
void AnswerByHost(RequestState& request, NTSTATUS status, ULONG bytes);

// The catalogue's entry for stream `number`, when the catalogue holds a
// header and entries of the host's record sizes.
std::optional<HW_STREAM_INFORMATION> CatalogueEntry(const AdapterState& adapter, ULONG number);

// Makes `request` a request of `stream`, to go to one of its callbacks.
void MakeStreamRequest(RequestState& request, const std::shared_ptr<StreamState>& stream);

// Stream events: an opened stream becomes known to the host's signal
// notification; before the stream closes its enabled events are disabled
// through its event routine. The stream object stays valid until its
// close has completed, so a signal during the close finds no event and
// is no fault; only then is the stream forgotten.
void OpenStreamEvents(const std::shared_ptr<StreamState>& stream);
void CloseStreamEvents(AdapterState& adapter, StreamState& stream);
void ForgetStreamEvents(StreamState& stream);
// StreamClassStreamNotification(SignalMultipleStreamEvents, ...).
void SignalStreamEvents(PHW_STREAM_OBJECT object, const GUID* set, ULONG id, const void* caller);
// SignalStreamEvent: the one enabled event whose entry the driver was
// shown at its enable.
void SignalStreamEvent(PHW_STREAM_OBJECT object, PKSEVENT_ENTRY entry, const void* caller);

// Adapter bring-up and tear-down.
void StartAdapter(const std::shared_ptr<AdapterState>& adapter);
void StopAdapter(const std::shared_ptr<AdapterState>& adapter);

// Sends SRB_CLOSE_STREAM, waits for the stream's callbacks to return,
// reports its requests still pending, and frees what the host gave it.
RequestResult CloseStream(const std::shared_ptr<AdapterState>& adapter,
                          const std::shared_ptr<StreamState>& stream);

// Time-outs.
void Tick(AdapterState& adapter);
void StartTimerThread(AdapterState& adapter);
void StopTimerThread(AdapterState& adapter);

// The directory. Lookups give a strong reference, or none once the record
// is gone.
void RegisterDriver(const std::shared_ptr<DriverState>& driver);
void UnregisterDriver(PDRIVER_OBJECT object);
std::shared_ptr<DriverState> FindDriver(const void* object);

void RegisterAdapterDevice(const std::shared_ptr<AdapterState>& adapter);
void UnregisterAdapterDevice(const AdapterState& adapter);
std::shared_ptr<AdapterState> FindAdapter(PDEVICE_OBJECT physicalDeviceObject);

void RegisterRequest(const std::shared_ptr<RequestState>& request);
void UnregisterRequest(const HW_STREAM_REQUEST_BLOCK* srb);
std::shared_ptr<RequestState> FindRequest(const HW_STREAM_REQUEST_BLOCK* srb);

struct ClockState;
void RegisterClock(const std::shared_ptr<ClockState>& clock);
void UnregisterClock(const ClockState* clock);
std::shared_ptr<ClockState> FindClock(HANDLE handle);

}  // namespace vexsim::host::detail

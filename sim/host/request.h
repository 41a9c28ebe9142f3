// Requests as the host's client sees them: what to send with a request, the
// handle of a request in flight, and what its completion left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/stream_class.h"

namespace vexsim::host {

namespace detail {
struct RequestState;
}

// The SRB's Status when it reaches the driver: a request completed without
// the driver ever setting Status comes back with this value.
inline constexpr NTSTATUS kStatusNotSetByDriver = static_cast<NTSTATUS>(0xE0DE0001);

// Seconds a request may take (TimeoutOriginal) unless the client says.
inline constexpr ULONG kDefaultTimeoutSeconds = 15;

// Real time a synchronous send waits before it reports the request as
// never completed.
inline constexpr std::chrono::milliseconds kDefaultWait{30000};

// The SRB's CommandData union.
using CommandData = decltype(HW_STREAM_REQUEST_BLOCK::CommandData);

struct RequestParameters {
    // Handed to the driver as it is, unless hostBuffer is given.
    CommandData commandData{};
    // When not empty: the host keeps a copy of these bytes for the life of
    // the request and points CommandData at it; Request::Buffer reads it
    // back after completion.
    std::vector<uint8_t> hostBuffer;
    ULONG numberOfBytesToTransfer = 0;
    ULONG timeoutSeconds = kDefaultTimeoutSeconds;  // 0: never times out
};

// The notification through which a driver completed a request.
enum class Notification { None, DeviceRequestComplete, StreamRequestComplete };

struct RequestResult {
    SRB_COMMAND command{};
    bool completed = false;
    // Of the first completion.
    NTSTATUS status = kStatusNotSetByDriver;
    ULONG actualBytesTransferred = 0;
    Notification through = Notification::None;
    std::thread::id completingThread;
    uint64_t order = 0;  // host-wide sequence number of the completion, from 1
    unsigned completionCount = 0;
    unsigned timeoutCalls = 0;  // calls of the driver's time-out handler
    unsigned cancelCalls = 0;   // calls of the driver's cancel routine
    // The host answered the request itself; the driver never saw it.
    bool answeredByHost = false;
};

// A request the host sent. Copies share the request; the SRB and every
// buffer the host gave it stay valid while a handle exists.
class Request {
public:
    Request() = default;
    explicit operator bool() const { return state_ != nullptr; }

    // Waits in real time for the first completion; false when the limit
    // passed first.
    bool Wait(std::chrono::milliseconds limit = kDefaultWait) const;
    bool IsCompleted() const;
    RequestResult Result() const;
    PHW_STREAM_REQUEST_BLOCK Srb() const;
    // The host-owned CommandData buffer; read it only after completion.
    std::vector<uint8_t> Buffer() const;
    // A data request's stream header (with the extended header after it)
    // and its buffer; null and empty for other requests.
    PKSSTREAM_HEADER StreamHeader() const;
    std::vector<uint8_t> Data() const;

private:
    friend class Adapter;
    friend class Stream;
    explicit Request(std::shared_ptr<detail::RequestState> state);
    std::shared_ptr<detail::RequestState> state_;
};

}  // namespace vexsim::host

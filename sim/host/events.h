// Stream events as a client enables them and as the driver signals them.
//
// Enabling is checked against the stream's event table, the one its
// catalogue entry names (HW_STREAM_INFORMATION.StreamEventsArray): a set or
// event id the table does not name gives kStatusNotFound, and the driver
// never hears of it. Otherwise the host shows the enable to the stream's
// HwEventRoutine (an HW_EVENT_DESCRIPTOR with Enable TRUE, the
// KSEVENT_ENTRY the host keeps for the event, the stream object and the
// set's index in the table) and keeps the event only when the routine
// returns success; a stream without an event routine keeps it untold.
// Disabling shows the same entry with Enable FALSE and drops the event
// whatever the routine returns. Closing a stream disables its events
// before SRB_CLOSE_STREAM.
//
// StreamClassStreamNotification(SignalMultipleStreamEvents, stream object,
// set, id) signals every enabled event of that set and id on the stream:
// its count goes up, waiters wake, and its callback runs on the signalling
// thread with no lock of the host held. Signalling while a spin lock is
// held, on a stream object that is no open stream, or for an event the
// stream's table does not name is a verifier report (sim/host/rules.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/stream_class.h"
#include "sim/host/request.h"
#include "sim/host/stream.h"

namespace vexsim::host {

namespace detail {
struct EventState;
}

// Runs for each signal, with the event's signal count after it.
using EventCallback = std::function<void(uint64_t signals)>;

// One enable request of a client. Copies share the event.
class StreamEvent {
public:
    StreamEvent() = default;
    explicit operator bool() const { return state_ != nullptr; }

    // The enable's result: the host's answer or the event routine's.
    NTSTATUS EnableStatus() const;
    // Enabled and not yet disabled, by the client or by the stream's close.
    bool IsEnabled() const;
    uint64_t SignalCount() const;
    // Waits in real time until the event has been signalled `count` times;
    // false when the limit passed first.
    bool WaitForSignals(uint64_t count, std::chrono::milliseconds limit = kDefaultWait) const;
    // Replaces the callback; empty: none.
    void SetCallback(EventCallback callback) const;

private:
    friend StreamEvent EnableStreamEvent(Stream& stream, const GUID& set, ULONG id);
    friend NTSTATUS DisableStreamEvent(const StreamEvent& event);
    explicit StreamEvent(std::shared_ptr<detail::EventState> state);
    std::shared_ptr<detail::EventState> state_;
};

// Enables event `id` of `set` on the open stream.
StreamEvent EnableStreamEvent(Stream& stream, const GUID& set, ULONG id);
// Disables an enabled event: the event routine's result, or
// kStatusNotFound for an event that is not enabled.
NTSTATUS DisableStreamEvent(const StreamEvent& event);

}  // namespace vexsim::host

// Stream events: the client's enable and disable through the stream's event
// routine, and the driver's signals delivered to the client.
#include "sim/host/events.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "sim/host/host_state.h"
#include "sim/host/rules.h"
#include "sim/kernel/spin_locks.h"
#include "sim/kernel/verifier.h"

namespace vexsim::host {
namespace detail {

// One enable request, shared by the client's StreamEvent copies and, while enabled, by the
// stream's event list. The link back to the stream is weak, since a strong one would form a cycle
// with that list and let a client's handle keep a closed stream alive.
struct EventState {
    std::weak_ptr<StreamState> stream;
    GUID set{};
    ULONG id = 0;
    ULONG setIndex = 0;
    // What the event routine is shown, at one address for the event's life.
    KSEVENTDATA data{};
    // Its address is the event's identity to the driver: SignalStreamEvent finds the event by
    // comparing it, so the state must stay where it was allocated.
    KSEVENT_ENTRY entry{};

    // Guards the members below; those above are filled in before the event is shared.
    mutable std::mutex lock;
    std::condition_variable signalled;
    NTSTATUS enableStatus = STATUS_PENDING;
    bool enabled = false;
    uint64_t signals = 0;
    // Held by shared pointer so that a signal can keep the callback alive after releasing the
    // lock, even if SetCallback replaces it meanwhile.
    std::shared_ptr<const EventCallback> callback;
};

namespace {

// The open streams by their stream objects, for the driver's signals.
struct OpenStreams {
    std::mutex lock;
    // The object pointers serve only as keys, and the weak references do not prolong a stream's
    // life.
    std::unordered_map<const HW_STREAM_OBJECT*, std::weak_ptr<StreamState>> streams;
};

// Never destroyed: driver threads may still signal while the process exits.
OpenStreams& TheOpenStreams()
{
    static OpenStreams* streams = new OpenStreams;
    return *streams;
}

std::shared_ptr<StreamState> FindOpenStream(const HW_STREAM_OBJECT* object)
{
    OpenStreams& open = TheOpenStreams();
    std::lock_guard<std::mutex> guard(open.lock);
    const auto found = open.streams.find(object);
    // A stream whose state is already gone gives null, just like one never entered.
    return found == open.streams.end() ? nullptr : found->second.lock();
}

struct EventTable {
    const KSEVENT_SET* sets = nullptr;
    ULONG count = 0;
};

// The entry is a local copy, but its array pointer leads to the table itself, so the result stays
// usable after the copy goes. No entry or no array gives an empty table, in which FindEvent finds
// nothing.
EventTable TableOf(const AdapterState& adapter, ULONG number)
{
    const std::optional<HW_STREAM_INFORMATION> entry = CatalogueEntry(adapter, number);
    if (!entry || entry->StreamEventsArray == nullptr)
        return {};
    return {entry->StreamEventsArray, entry->NumStreamEventArrayEntries};
}

// The event's item in the table, with its set's index; null when the table
// does not name it.
const KSEVENT_ITEM* FindEvent(const EventTable& table, const GUID& set, ULONG id, ULONG* index)
{
    for (ULONG i = 0; i < table.count; ++i) {
        const KSEVENT_SET& candidate = table.sets[i];
        // Sets are compared by content, since the caller's GUID lies at another address. A
        // matching set without the id does not end the search: with set A listed first with ids 1
        // and 2 and again with id 5, looking for A and 5 gives index 1.
        if (std::memcmp(candidate.Set, &set, sizeof(GUID)) != 0)
            continue;
        for (ULONG j = 0; j < candidate.EventsCount; ++j) {
            if (candidate.EventItem[j].EventId == id) {
                *index = i;
                return &candidate.EventItem[j];
            }
        }
    }
    // The index is left untouched here, so callers must test the result before using it.
    return nullptr;
}

NTSTATUS CallEventRoutine(AdapterState& adapter, StreamState& stream, EventState& event,
                          BOOLEAN enable)
{
    const PHW_EVENT_ROUTINE routine = stream.object->HwEventRoutine;
    // No routine counts as consent, so the enable succeeds without a call.
    if (routine == nullptr)
        return STATUS_SUCCESS;
    HW_EVENT_DESCRIPTOR descriptor{};
    descriptor.Enable = enable;
    descriptor.EventEntry = &event.entry;
    descriptor.EventData = &event.data;
    descriptor.StreamObject = stream.object.get();
    descriptor.EnableEventSetIndex = event.setIndex;
    NTSTATUS status = STATUS_SUCCESS;
    // Going through CallDriver counts the call on both adapter and stream, so that a close can
    // wait for it to return.
    CallDriver(adapter, &stream, [&] { status = routine(&descriptor); });
    return status;
}

void MarkDisabled(EventState& event)
{
    // A signal that picked this event up earlier tests the flag under the same lock, so once this
    // returns no further signal is counted.
    std::lock_guard<std::mutex> guard(event.lock);
    event.enabled = false;
    event.signalled.notify_all();
}

// Takes the event out of the stream's enabled events; false when it was
// not there.
bool TakeEnabled(StreamState& stream, const EventState& event)
{
    // Whoever removes the event from the list owns its disable. A client's disable racing with the
    // stream's close therefore leads to one call of the event routine, not two.
    std::lock_guard<std::mutex> guard(stream.eventsLock);
    for (auto at = stream.events.begin(); at != stream.events.end(); ++at) {
        if (at->get() == &event) {
            stream.events.erase(at);
            return true;
        }
    }
    return false;
}

void Signal(EventState& event)
{
    std::shared_ptr<const EventCallback> callback;
    uint64_t signals = 0;
    {
        std::lock_guard<std::mutex> guard(event.lock);
        // The event was collected under another lock and may have been disabled since.
        if (!event.enabled)
            return;
        // The number is taken under the lock, so two simultaneous signals get different ones, say
        // 4 and 5, though their callbacks may run in either order.
        signals = ++event.signals;
        callback = event.callback;
        event.signalled.notify_all();
    }
    // Run after the lock is released, so the callback may itself query the event or replace its
    // callback without deadlocking.
    if (callback != nullptr)
        (*callback)(signals);
}

}  // namespace

void OpenStreamEvents(const std::shared_ptr<StreamState>& stream)
{
    OpenStreams& open = TheOpenStreams();
    std::lock_guard<std::mutex> guard(open.lock);
    // Assignment replaces any stale record left under a reused object address.
    open.streams[stream->object.get()] = stream;
}

void CloseStreamEvents(AdapterState& adapter, StreamState& stream)
{
    std::vector<std::shared_ptr<EventState>> enabled;
    {
        std::lock_guard<std::mutex> guard(stream.eventsLock);
        // Emptying the list in one step lets the event routine run without the lock. From here a
        // signal finds no event and a client's disable gets kStatusNotFound.
        enabled.swap(stream.events);
    }
    for (const auto& event : enabled) {
        // Disabled before the driver is told, so a signal raised from within the routine is not
        // delivered. The routine's result is ignored, as the close goes ahead anyway.
        MarkDisabled(*event);
        CallEventRoutine(adapter, stream, *event, FALSE);
    }
}

void ForgetStreamEvents(StreamState& stream)
{
    OpenStreams& open = TheOpenStreams();
    std::lock_guard<std::mutex> guard(open.lock);
    // The key is read from the stream, so this must run while it still owns its object.
    open.streams.erase(stream.object.get());
}

void SignalStreamEvents(PHW_STREAM_OBJECT object, const GUID* set, ULONG id, const void* caller)
{
    // No return follows this report, unlike the ones below: the signal is still looked up and
    // delivered.
    if (kernel::SpinLocksHeldByCurrentThread() != 0)
        kernel::ReportViolation(rules::EventSignalledUnderSpinLock, caller,
                                "event " + std::to_string(id));
    const std::shared_ptr<StreamState> stream = FindOpenStream(object);
    // Both strong references last until the end of the call, so neither record can go while the
    // callbacks run. A stream whose adapter is gone is treated as unknown.
    const std::shared_ptr<AdapterState> adapter =
        stream != nullptr ? stream->adapter.lock() : nullptr;
    if (adapter == nullptr) {
        kernel::ReportViolation(rules::EventOfUnknownStream, caller, "event " + std::to_string(id));
        return;
    }
    ULONG index = 0;
    // The null test comes first because the set is dereferenced for the lookup. The index is only
    // there because FindEvent needs a place for it.
    if (set == nullptr || FindEvent(TableOf(*adapter, stream->number), *set, id, &index) == nullptr) {
        kernel::ReportViolation(rules::EventNotInTable, caller,
                                "event " + std::to_string(id) + " of stream " +
                                    std::to_string(stream->number));
        return;
    }

    // Collected under the lock and signalled after it, because a callback may enable or disable
    // events and so need the same lock. An empty result is no violation: the table names the
    // event, but no client has enabled it.
    std::vector<std::shared_ptr<EventState>> matching;
    {
        std::lock_guard<std::mutex> guard(stream->eventsLock);
        for (const auto& event : stream->events)
            if (event->id == id && std::memcmp(&event->set, set, sizeof(GUID)) == 0)
                matching.push_back(event);
    }
    for (const auto& event : matching)
        Signal(*event);
}

void SignalStreamEvent(PHW_STREAM_OBJECT object, PKSEVENT_ENTRY entry, const void* caller)
{
    if (kernel::SpinLocksHeldByCurrentThread() != 0)
        kernel::ReportViolation(rules::EventSignalledUnderSpinLock, caller, "an event entry");
    const std::shared_ptr<StreamState> stream = FindOpenStream(object);
    if (stream == nullptr) {
        kernel::ReportViolation(rules::EventOfUnknownStream, caller, "an event entry");
        return;
    }
    std::shared_ptr<EventState> found;
    {
        std::lock_guard<std::mutex> guard(stream->eventsLock);
        // The driver's entry pointer is compared and not read, so a stale one simply matches
        // nothing.
        for (const auto& event : stream->events)
            if (&event->entry == entry)
                found = event;
    }
    if (found == nullptr) {
        // Here an event that is not enabled is reported, because the driver named one particular
        // entry rather than every event of a kind.
        kernel::ReportViolation(rules::EventEntryNotEnabled, caller,
                                "stream " + std::to_string(stream->number));
        return;
    }
    Signal(*found);
}

}  // namespace detail

StreamEvent::StreamEvent(std::shared_ptr<detail::EventState> state) : state_(std::move(state)) {}

NTSTATUS StreamEvent::EnableStatus() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->enableStatus;
}

bool StreamEvent::IsEnabled() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->enabled;
}

uint64_t StreamEvent::SignalCount() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->signals;
}

bool StreamEvent::WaitForSignals(uint64_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> guard(state_->lock);
    // The count is the total since the enable, not the signals during the wait: after 3 signals,
    // pass 4 to wait for the next. A count already reached returns at once.
    return state_->signalled.wait_for(guard, limit, [&] { return state_->signals >= count; });
}

void StreamEvent::SetCallback(EventCallback callback) const
{
    // An empty function becomes a null pointer, the one case Signal tests for.
    auto installed = callback ? std::make_shared<const EventCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> guard(state_->lock);
    // A signal that has already copied the old callback may still run it after this returns.
    state_->callback = std::move(installed);
}

StreamEvent EnableStreamEvent(Stream& stream, const GUID& set, ULONG id)
{
    const std::shared_ptr<detail::StreamState> streamState = detail::StateOf(stream);
    // Used below without a test, so the stream's adapter must still exist when a client calls
    // this.
    const std::shared_ptr<detail::AdapterState> adapter = streamState->adapter.lock();
    auto event = std::make_shared<detail::EventState>();
    event->stream = streamState;
    event->set = set;
    event->id = id;

    const detail::EventTable table = detail::TableOf(*adapter, streamState->number);
    const KSEVENT_ITEM* item = detail::FindEvent(table, set, id, &event->setIndex);
    if (item == nullptr) {
        // The client gets an event that carries the status, not an empty StreamEvent, so that
        // EnableStatus can be asked.
        event->enableStatus = kStatusNotFound;
        return StreamEvent(event);
    }
    event->data.NotificationType = KSEVENTF_EVENT_HANDLE;
    KSEVENT_ENTRY& entry = event->entry;
    // Linked to itself as an empty list is, so a driver may unlink the entry without following
    // null pointers.
    entry.ListEntry.Flink = entry.ListEntry.Blink = &entry.ListEntry;
    entry.Object = streamState->object.get();
    entry.EventData = &event->data;
    entry.NotificationType = KSEVENTF_EVENT_HANDLE;
    entry.EventSet = &table.sets[event->setIndex];
    entry.EventItem = item;

    const NTSTATUS status = detail::CallEventRoutine(*adapter, *streamState, *event, TRUE);
    {
        // Set before the event joins the stream's list; in the other order a signal could find it
        // there, see it not enabled and be lost.
        std::lock_guard<std::mutex> guard(event->lock);
        event->enableStatus = status;
        event->enabled = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> guard(streamState->eventsLock);
        streamState->events.push_back(event);
    }
    return StreamEvent(event);
}

NTSTATUS DisableStreamEvent(const StreamEvent& event)
{
    const std::shared_ptr<detail::EventState> state = event.state_;
    const std::shared_ptr<detail::StreamState> stream =
        state != nullptr ? state->stream.lock() : nullptr;
    // An empty StreamEvent, a stream that is gone and an event already disabled all end here,
    // without a call to the driver.
    if (stream == nullptr || !detail::TakeEnabled(*stream, *state))
        return kStatusNotFound;
    detail::MarkDisabled(*state);
    return detail::CallEventRoutine(*stream->adapter.lock(), *stream, *state, FALSE);
}

}  // namespace vexsim::host

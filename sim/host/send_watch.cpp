/*
 * Holds one process-wide callback in an atomic pointer, which WatchSends replaces and NoteSend,
 * called by Dispatch just before the driver's callback, loads once per request, so that the
 * pointer tested for null is the one called.
 */
#include "sim/host/send_watch.h"

#include <atomic>
#include <string>

#include "sim/host/host_state.h"

namespace vexsim::host {
namespace {

std::atomic<SendWatcher> watcher{nullptr};

}  // namespace

void WatchSends(SendWatcher newWatcher)
{
    watcher.store(newWatcher);
}

namespace detail {

void NoteSend(const RequestState& request)
{
    const SendWatcher current = watcher.load(std::memory_order_relaxed);
    if (current == nullptr)
        return;
    std::string line = CommandName(request.command);
    if (request.streamObject != nullptr)
        line += " to stream " + std::to_string(request.streamObject->StreamNumber);
    else if (request.stream != nullptr)
        line += " for stream " + std::to_string(request.stream->number);
    // The text lives only for this call; a watcher that wants to keep it must copy it.
    current(line.c_str());
}

}  // namespace detail
}  // namespace vexsim::host

// Request time-outs: once a second every pending request's TimeoutCounter
// goes down by one, and the driver's time-out handler is called for each
// that reaches 0. A request found completed is not handed to the handler;
// one that completes while its handler runs stays valid, as the tick holds
// a reference to it.
#include "platform/kernel.h"
#include "sim/host/host_state.h"
#include "sim/kernel/clock.h"

namespace vexsim::host::detail {

void Tick(AdapterState& adapter)
{
    std::lock_guard<std::mutex> tick(adapter.tickLock);
    std::vector<std::shared_ptr<RequestState>> expired;
    {
        std::lock_guard guard(adapter.lock);
        for (const auto& request : adapter.pending) {
            // A driver may look at the counter while it handles the request.
            ULONG* const counter = &request->srb->TimeoutCounter;
            const ULONG left = __atomic_load_n(counter, __ATOMIC_RELAXED);
            if (left == 0)
                continue;
            __atomic_store_n(counter, left - 1, __ATOMIC_RELAXED);
            if (left == 1)
                expired.push_back(request);
        }
    }
    const PHW_REQUEST_TIMEOUT_HANDLER handler = adapter.registration.HwRequestTimeoutHandler;
    for (const auto& request : expired) {
        if (handler == nullptr)
            break;
        // Admitted only while the request is still pending, so that a close
        // or removal after its completion waits for the handler.
        const auto stillPending = [&] {
            if (!request->pending)
                return false;
            ++request->result.timeoutCalls;
            return true;
        };
        CallDriverIf(adapter, request->stream.get(), stillPending,
                     [&] { handler(request->srb); });
    }
    std::lock_guard guard(adapter.lock);
    ++adapter.ticks;
}

namespace {

// Ticks for every second of the kernel's clock that has passed, until the
// stop event is set.
void RunTimer(AdapterState* adapter, LONGLONG nextTick)
{
    for (;;) {
        LARGE_INTEGER due;
        due.QuadPart = nextTick;  // absolute system time
        if (KeWaitForSingleObject(&adapter->timerStop, Executive, KernelMode, FALSE, &due) ==
            STATUS_WAIT_0)
            return;
        const LONGLONG now = kernel::SystemTime();
        if (now < nextTick - kernel::kSecond)
            nextTick = now + kernel::kSecond;  // the clock was set back
        for (; now >= nextTick; nextTick += kernel::kSecond)
            Tick(*adapter);
    }
}

}  // namespace

void StartTimerThread(AdapterState& adapter)
{
    if (adapter.timer.joinable())
        return;
    KeInitializeEvent(&adapter.timerStop, NotificationEvent, FALSE);
    adapter.timer = std::thread(RunTimer, &adapter, kernel::SystemTime() + kernel::kSecond);
}

void StopTimerThread(AdapterState& adapter)
{
    if (!adapter.timer.joinable())
        return;
    KeSetEvent(&adapter.timerStop, IO_NO_INCREMENT, FALSE);
    adapter.timer.join();
}

}  // namespace vexsim::host::detail

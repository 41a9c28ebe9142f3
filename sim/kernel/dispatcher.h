// The dispatcher: one lock serves every wait, every event change and every
// move of virtual time. Each blocked thread sleeps on a condition variable
// of its own, listed with the objects it waits on, so that setting an event
// wakes only the threads waiting on it and a move of the virtual clock only
// those whose time-out it ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/kernel.h"

namespace vexsim::kernel::detail {

// A thread blocked in a wait. The thread keeps it for its life; a waker
// holds a reference while it notifies, after the lock is let go.
struct Waiter {
    std::condition_variable wake;
    // Under the dispatcher lock, while the thread is listed.
    ULONG count = 0;
    KEVENT* const* events = nullptr;
    WAIT_TYPE type = WaitAny;
    std::optional<int64_t> deadline;  // system time at which the wait times out
    bool systemThread = false;        // the waiter is a system thread
};

struct Dispatcher {
    std::mutex lock;
    std::vector<std::shared_ptr<Waiter>> blocked;  // threads blocked in a wait
    size_t waiting = 0;                            // their number

    // Lock held: the waiters to wake when `event` is set, or (null) all.
    void Collect(const KEVENT* event, std::vector<std::shared_ptr<Waiter>>& out) const;
    // Lock held: the timed waiters whose deadline `now` has reached.
    void CollectExpired(LONGLONG now, std::vector<std::shared_ptr<Waiter>>& out) const;
};

Dispatcher& TheDispatcher();

// Lock NOT held: wakes what Collect gathered.
void Wake(std::vector<std::shared_ptr<Waiter>>& waiters);

}  // namespace vexsim::kernel::detail

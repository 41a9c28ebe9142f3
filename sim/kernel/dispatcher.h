// The dispatcher. An event's waiters are listed on the event itself, on its
// header's wait list, under the object lock its address picks from a fixed
// table: a set takes only that lock, walks only that list and satisfies
// the waiters it finds there, each of which sleeps on a wake-up of its own
// and is woken after the lock is let go. A wait takes the locks of its own
// objects only. What looks at every wait at once (moves of the virtual
// clock, rest, the count of waiting threads) goes through the registry of
// the threads that have waited, which a set never touches.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/kernel.h"
#include "sim/kernel/futex_lock.h"
#include "sim/kernel/wake_word.h"

namespace vexsim::kernel::detail {

struct Waiter;

// One object of a blocked wait, linked on the object's wait list.
struct WaitBlock {
    LIST_ENTRY entry{};
    Waiter* waiter = nullptr;
    ULONG index = 0;  // of the object in the wait
};

enum class WaitState {
    Idle,       // not in a blocking wait
    Blocked,    // listed on its objects, asleep or about to be
    Satisfied,  // a set satisfied it (WaitAny); the thread has yet to run
};

// A thread's sleeping place for all its waits.
struct Waiter : std::enable_shared_from_this<Waiter> {
    // Guards the state and the wait's description.
    FutexLock lock;
    // The thread sleeps on it; bumped by whoever changes the state.
    WakeWord wake;
    WaitState state = WaitState::Idle;
    ULONG satisfiedBy = 0;  // the index a set satisfied it with
    bool recheck = false;   // something changed that the thread looks at itself
    ULONG count = 0;
    KEVENT* const* events = nullptr;
    WAIT_TYPE type = WaitAny;
    std::optional<int64_t> deadline;  // system time at which the wait times out
    bool systemThread = false;
    // Under the locks of the wait's objects.
    WaitBlock blocks[MAXIMUM_WAIT_OBJECTS];
};

// The calling thread's waiter, registered at its first use.
Waiter& ThisThreadsWaiter();

// Enough object locks that the events of different adapters rarely share one.
inline constexpr size_t kObjectLocks = 512;
using ObjectSlots = std::bitset<kObjectLocks>;

// The object lock that guards the object at `object`.
uint16_t ObjectSlot(const void* object);

struct alignas(64) ObjectLock {
    FutexLock mutex;
};
extern ObjectLock theObjectLocks[kObjectLocks];

// The locks of a set of objects, always taken in the same order.
class ObjectLocks {
public:
    ObjectLocks(ULONG count, const KEVENT* const* events);
    explicit ObjectLocks(const KEVENT* event) : ObjectLocks(1, &event) {}
    ObjectLocks(const ObjectLocks&) = delete;
    ObjectLocks& operator=(const ObjectLocks&) = delete;
    ~ObjectLocks()
    {
        if (held_)
            unlock();
    }
    void lock()
    {
        for (ULONG i = 0; i < count_; ++i)
            theObjectLocks[slots_[i]].mutex.lock();
        held_ = true;
    }
    void unlock()
    {
        for (ULONG i = count_; i > 0; --i)
            theObjectLocks[slots_[i - 1]].mutex.unlock();
        held_ = false;
    }

private:
    uint16_t slots_[MAXIMUM_WAIT_OBJECTS];
    ULONG count_ = 0;
    bool held_ = false;
};

// Several object locks at once, in the same order, for a consistent look
// at many waits; taken after the registry's lock, never with an object
// lock held.
void LockSlots(const ObjectSlots& slots);
void UnlockSlots(const ObjectSlots& slots);

// Threads that have waited: their waiters, while the threads live.
struct Registry {
    std::mutex lock;
    std::vector<Waiter*> waiters;
};
Registry& TheRegistry();

// Waiters to wake once the locks are let go; a reference keeps each one
// alive while it is notified.
class WakeList {
public:
    void Add(Waiter& waiter);
    // Notifies each waiter added, then forgets them; returns how many.
    size_t WakeAll();

private:
    static constexpr size_t kInline = 4;
    std::shared_ptr<Waiter> inline_[kInline];
    std::vector<std::shared_ptr<Waiter>> more_;
    size_t count_ = 0;
};

}  // namespace vexsim::kernel::detail

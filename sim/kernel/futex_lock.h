// A lock on one futex word for the platform's short critical sections:
// taking a free lock and letting go of one nobody waits for are one atomic
// operation each, with no system call; a thread that finds it taken polls
// it for a while (a holder lets go within microseconds), then sleeps, and
// only a release that finds sleepers wakes one. Acquire and release
// orders on the word carry the happens-before edges that ThreadSanitizer
// sees. Meets the standard's Lockable requirements, for std::lock_guard,
// std::unique_lock and std::condition_variable_any.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexsim::kernel::detail {

class FutexLock {
public:
    FutexLock() = default;
    FutexLock(const FutexLock&) = delete;
    FutexLock& operator=(const FutexLock&) = delete;

    void lock()
    {
        uint32_t expected = kFree;
        if (!word_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            LockContended();
    }
    bool try_lock()
    {
        uint32_t expected = kFree;
        return word_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    void unlock()
    {
        if (word_.exchange(kFree, std::memory_order_release) == kSleepers)
            WakeOne();
    }

private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kTaken = 1;     // nobody sleeps on it
    static constexpr uint32_t kSleepers = 2;  // taken, and a thread may sleep on it

    void LockContended();
    void WakeOne();

    std::atomic<uint32_t> word_{kFree};
};

}  // namespace vexsim::kernel::detail

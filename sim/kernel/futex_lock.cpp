#include "sim/kernel/futex_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexsim::kernel::detail {
namespace {

// Polls of a taken lock before its taker sleeps.
constexpr int kPolls = 100;

void Pause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void FutexLock::LockContended()
{
    for (int i = 0; i < kPolls; ++i) {
        Pause();
        uint32_t expected = kFree;
        if (word_.load(std::memory_order_relaxed) == kFree &&
            word_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire,
                                          std::memory_order_relaxed))
            return;
    }
    // From here the lock is marked as slept on until it is taken again, so
    // that its release wakes the next sleeper.
    while (word_.exchange(kSleepers, std::memory_order_acquire) != kFree)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, kSleepers,
                nullptr, nullptr, 0);
}

void FutexLock::WakeOne()
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

}  // namespace vexsim::kernel::detail

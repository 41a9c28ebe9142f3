/*
 * Puts threads to sleep on a futex word and wakes them. Both sleep calls try Poll first and go on
 * to Block when no wake-up shows. A caller must take its ticket before it tests the condition it
 * waits for, or a Wake between the two goes unnoticed.
 */
#include "sim/kernel/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace vexsim::kernel::detail {
namespace {

void Pause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

long Futex(std::atomic<uint32_t>* word, int operation, uint32_t value, const timespec* time)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation, value, time, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void WakeWord::Wake()
{
    word_.fetch_add(1, std::memory_order_seq_cst);
    // The bump comes before this load, and Block raises sleepers_ before it loads the word, all
    // sequentially consistent. So either this thread sees the sleeper or the sleeper sees the new
    // word.
    if (sleepers_.load(std::memory_order_seq_cst) != 0)
        Futex(&word_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

// A hit doubles the budget up to 4096 and a miss halves it down to 1, so three hits take it from 1
// to 8.
bool WakeWord::Poll(uint32_t ticket)
{
    const uint32_t budget = pollBudget_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < budget; ++i) {
        if (word_.load(std::memory_order_acquire) != ticket) {
            if (budget < kMaxPolls)
                pollBudget_.store(budget * 2, std::memory_order_relaxed);
            return true;
        }
        Pause();
    }
    if (budget > kMinPolls)
        pollBudget_.store(budget / 2, std::memory_order_relaxed);
    return false;
}

void WakeWord::Block(uint32_t ticket, const std::chrono::steady_clock::time_point* deadline)
{
    timespec at{};
    if (deadline != nullptr) {
        const auto since = deadline->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (word_.load(std::memory_order_seq_cst) == ticket)
        // The bitset form takes an absolute time on the monotonic clock,
        // the steady clock's.
        Futex(&word_, FUTEX_WAIT_BITSET_PRIVATE, ticket, deadline != nullptr ? &at : nullptr);
    // Relaxed is enough: a Wake that still counts this thread just makes a needless system call.
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    // The wake-up's edge, whichever way the sleep ended.
    (void)word_.load(std::memory_order_acquire);
}

void WakeWord::Sleep(uint32_t ticket)
{
    if (!Poll(ticket))
        Block(ticket, nullptr);
}

void WakeWord::SleepUntil(uint32_t ticket, std::chrono::steady_clock::time_point deadline)
{
    if (!Poll(ticket))
        Block(ticket, &deadline);
}

}  // namespace vexsim::kernel::detail

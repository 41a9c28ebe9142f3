// A thread's wake-up as one futex word: the waker bumps the word and makes
// the system call only when the thread sleeps on it; the sleeper first
// polls the word for a while (outside any lock), as long as such polls
// have lately caught their wake-up, then sleeps in the kernel. The word's
// atomic operations carry the happens-before edge from Wake to the end of
// Sleep, which ThreadSanitizer sees as it sees any atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vexsim::kernel::detail {

class WakeWord {
public:
    // The wake-ups so far; a sleep from this ticket on ends at the next.
    uint32_t Ticket() const { return word_.load(std::memory_order_acquire); }

    // Ends every sleep from a ticket taken before this call.
    void Wake();

    // Returns once the word has moved on from `ticket` or, with a deadline,
    // when the steady clock reaches it (or spuriously: callers look again).
    void Sleep(uint32_t ticket);
    void SleepUntil(uint32_t ticket, std::chrono::steady_clock::time_point deadline);

private:
    bool Poll(uint32_t ticket);
    void Block(uint32_t ticket, const std::chrono::steady_clock::time_point* deadline);

    std::atomic<uint32_t> word_{0};
    std::atomic<uint32_t> sleepers_{0};  // threads in the futex wait now
    // How many polls a sleep makes before it blocks: grows while polls
    // catch their wake-up, shrinks while they do not.
    std::atomic<uint32_t> pollBudget_{kMinPolls};

    static constexpr uint32_t kMinPolls = 1;
    static constexpr uint32_t kMaxPolls = 4096;
};

}  // namespace vexsim::kernel::detail

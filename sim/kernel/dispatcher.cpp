// The object locks, the registry of waiting threads and their wake-ups.
#include "sim/kernel/dispatcher.h"

#include <algorithm>
#include <cstdint>

namespace vexsim::kernel::detail {
namespace {

// Keeps the thread's waiter registered for the life of the thread.
struct RegisteredWaiter {
    std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();

    // Takes the registry's lock, which comes before object locks, so a thread's first use of its
    // waiter must come before it locks an object.
    RegisteredWaiter()
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.waiters.push_back(waiter.get());
    }
    // Runs before the member reference is dropped, so the registry never lists a freed waiter.
    ~RegisteredWaiter()
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto& waiters = registry.waiters;
        waiters.erase(std::find(waiters.begin(), waiters.end(), waiter.get()));
    }
};

}  // namespace

// Trivially destroyed: threads may still wait while the process exits.
ObjectLock theObjectLocks[kObjectLocks];

uint16_t ObjectSlot(const void* object)
{
    auto address = reinterpret_cast<uintptr_t>(object);
    // Folds higher bits in, so that page-aligned objects spread out: 0x1000 gives slot 1 and
    // 0x2000 slot 2, where the shift alone gives 0 for both.
    address ^= address >> 9;
    return static_cast<uint16_t>((address >> 3) % kObjectLocks);
}

Waiter& ThisThreadsWaiter()
{
    // The platform library is loaded with the program, so its thread data
    // sits in the initial block, reached without a call.
    [[gnu::tls_model("initial-exec")]] thread_local RegisteredWaiter registered;
    return *registered.waiter;
}

ObjectLocks::ObjectLocks(ULONG count, const KEVENT* const* events)
{
    // Sorted by insertion, duplicates left out (a wait names a few objects
    // at most).
    for (ULONG i = 0; i < count; ++i) {
        uint16_t slot = ObjectSlot(events[i]);
        ULONG at = 0;
        while (at < count_ && slots_[at] < slot)
            ++at;
        if (at < count_ && slots_[at] == slot)
            continue;
        for (; at < count_; ++at)
            std::swap(slot, slots_[at]);
        slots_[count_++] = slot;
    }
    lock();
}

void LockSlots(const ObjectSlots& slots)
{
    ObjectLock* const locks = theObjectLocks;
    for (size_t i = 0; i < kObjectLocks; ++i)
        if (slots.test(i))
            locks[i].mutex.lock();
}

void UnlockSlots(const ObjectSlots& slots)
{
    ObjectLock* const locks = theObjectLocks;
    for (size_t i = kObjectLocks; i > 0; --i)
        if (slots.test(i - 1))
            locks[i - 1].mutex.unlock();
}

Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

void WakeList::Add(Waiter& waiter)
{
    std::shared_ptr<Waiter> held = waiter.shared_from_this();
    // Up to four waiters need no heap allocation here; a fifth goes to the vector.
    if (count_ < kInline)
        inline_[count_] = std::move(held);
    else
        more_.push_back(std::move(held));
    ++count_;
}

size_t WakeList::WakeAll()
{
    for (size_t i = 0; i < count_ && i < kInline; ++i) {
        inline_[i]->wake.Wake();
        inline_[i].reset();
    }
    for (const std::shared_ptr<Waiter>& waiter : more_)
        waiter->wake.Wake();
    more_.clear();
    const size_t woken = count_;
    count_ = 0;
    return woken;
}

}  // namespace vexsim::kernel::detail

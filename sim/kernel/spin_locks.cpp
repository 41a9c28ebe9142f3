// Spin locks: the lock word holds the owning thread's token (0 when free),
// taken and given back with acquire and release atomics. Acquiring raises
// the thread to DISPATCH_LEVEL; releasing restores the level passed back.
#include "sim/kernel/spin_locks.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel.h"
#include "sim/kernel/test_hook.h"
#include "sim/kernel/thread_state.h"
#include "sim/kernel/verifier.h"

namespace vexsim::kernel {
namespace {

using detail::CurrentThread;
using detail::ThreadState;

// The address of the thread's own state is unique among live threads and never null, so it cannot
// be mistaken for the 0 of a free lock.
ULONG_PTR OwnerToken(ThreadState& thread)
{
    return reinterpret_cast<ULONG_PTR>(&thread);
}

bool Holds(const ThreadState& thread, PKSPIN_LOCK lock)
{
    return std::find(thread.heldLocks.begin(), thread.heldLocks.end(), lock) !=
           thread.heldLocks.end();
}

// Allocated once and never deleted, so a thread still taking locks while the program exits finds
// it intact.
TestHook<PKSPIN_LOCK, bool>& TheHook()
{
    static auto* hook = new TestHook<PKSPIN_LOCK, bool>;
    return *hook;
}

// Returns the IRQL held before the call, which the caller hands back to Release.
KIRQL Acquire(PKSPIN_LOCK lock, const void* caller)
{
    ThreadState& thread = CurrentThread();
    TheHook().Run(lock, thread.startRoutine != nullptr);
    const KIRQL old = thread.irql;
    if (!thread.heldLocks.empty()) {
        const bool same = Holds(thread, lock);
        ReportViolation(rules::SecondSpinLock, caller,
                        same ? "the same lock again" : "a different lock");
        // No second entry is made in heldLocks, so one Release frees the lock and another is
        // reported as not held.
        if (same)
            return old;  // spinning on it would never end
    }
    const ULONG_PTR token = OwnerToken(thread);
    for (unsigned spins = 0;; ++spins) {
        // Reset on each try: a failed exchange writes the holder's token here, and comparing with
        // that next time would take the lock from its holder.
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, token, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            break;
        // Gives up the processor on the 64th failed try, the 128th and so on, so that a preempted
        // holder can run.
        if (spins % 64 == 63)
            std::this_thread::yield();
    }
    thread.heldLocks.push_back(lock);
    // A thread already above DISPATCH_LEVEL keeps its level.
    thread.irql = std::max<KIRQL>(old, DISPATCH_LEVEL);
    return old;
}

void Release(PKSPIN_LOCK lock, KIRQL newIrql, const void* caller)
{
    ThreadState& thread = CurrentThread();
    std::vector<PKSPIN_LOCK>& held = thread.heldLocks;
    const auto at = std::find(held.begin(), held.end(), lock);
    // Both must agree: a lock reinitialized while held is still in the list, but its word no
    // longer has this thread's token. A refused release leaves the IRQL as it was.
    if (at == held.end() || __atomic_load_n(lock, __ATOMIC_RELAXED) != OwnerToken(thread)) {
        ReportViolation(rules::ReleaseNotHeld, caller);
        return;
    }
    // Erased by position, so locks may be released in any order.
    held.erase(at);
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
    thread.irql = newIrql;
}

}  // namespace

size_t SpinLocksHeldByCurrentThread()
{
    return CurrentThread().heldLocks.size();
}

void SetSpinLockHook(SpinLockHook hook)
{
    TheHook().Set(std::move(hook));
}

}  // namespace vexsim::kernel

using vexsim::kernel::Acquire;
using vexsim::kernel::Release;

extern "C" {

NTSYSAPI VOID NTAPI KeInitializeSpinLock(PKSPIN_LOCK SpinLock)
{
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELAXED);
}

NTSYSAPI KIRQL FASTCALL KfAcquireSpinLock(PKSPIN_LOCK SpinLock)
{
    return Acquire(SpinLock, __builtin_return_address(0));
}

NTSYSAPI VOID FASTCALL KfReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    Release(SpinLock, NewIrql, __builtin_return_address(0));
}

NTSYSAPI PLIST_ENTRY NTAPI ExInterlockedInsertHeadList(PLIST_ENTRY ListHead,
                                                       PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock)
{
    const void* caller = __builtin_return_address(0);
    const KIRQL old = Acquire(Lock, caller);
    // Read before the insertion, after which Flink would be ListEntry itself.
    PLIST_ENTRY first = IsListEmpty(ListHead) ? nullptr : ListHead->Flink;
    InsertHeadList(ListHead, ListEntry);
    Release(Lock, old, caller);
    return first;
}

NTSYSAPI PLIST_ENTRY NTAPI ExInterlockedInsertTailList(PLIST_ENTRY ListHead,
                                                       PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock)
{
    const void* caller = __builtin_return_address(0);
    const KIRQL old = Acquire(Lock, caller);
    PLIST_ENTRY last = IsListEmpty(ListHead) ? nullptr : ListHead->Blink;
    InsertTailList(ListHead, ListEntry);
    Release(Lock, old, caller);
    return last;
}

NTSYSAPI PLIST_ENTRY NTAPI ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock)
{
    const void* caller = __builtin_return_address(0);
    const KIRQL old = Acquire(Lock, caller);
    // An empty list's Flink is the head itself, so without the test the head would be returned as
    // an entry.
    PLIST_ENTRY first = IsListEmpty(ListHead) ? nullptr : RemoveHeadList(ListHead);
    Release(Lock, old, caller);
    return first;
}

}  // extern "C"

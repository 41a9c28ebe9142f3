// System threads. PsTerminateSystemThread jumps back to the thread's entry
// frame, as the kernel ends a thread without unwinding it; the frames in
// between are driver code, which holds nothing that needs destroying.
#include "sim/kernel/threads.h"

#include <pthread.h>

#include <condition_variable>
#include <csetjmp>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "sim/kernel/dispatcher.h"
#include "sim/kernel/handles.h"
#include "sim/kernel/test_hook.h"
#include "sim/kernel/thread_state.h"
#include "sim/kernel/verifier.h"

namespace vexsim::kernel {
namespace {

struct SystemThread : KernelObject {
    // The thread object a reference gives: signalled once the thread has
    // ended, as a thread object is.
    KEVENT ended{};
    PVOID Body() override { return &ended; }
    PKSTART_ROUTINE start = nullptr;
    PVOID context = nullptr;
    const void* creator = nullptr;
    uint64_t number = 0;
    // Set by the thread itself when it starts (guarded by the registry's
    // lock); valid while it is in the registry's running map.
    bool hasCpuClock = false;
    clockid_t cpuClock{};
};

// `lock` guards the other members. A thread is in `running` from just before its POSIX thread is
// created until the end of ThreadEntry, and `ended` is signalled whenever one leaves.
struct ThreadRegistry {
    std::mutex lock;
    std::condition_variable ended;
    std::map<uint64_t, std::shared_ptr<SystemThread>> running;
    uint64_t created = 0;
    // Creations left until the one that fails, that one included; 0 means no failure is armed.
    uint64_t failCountdown = 0;
    int64_t endedCpuNs = 0;  // of the threads no longer running
};

ThreadRegistry& TheRegistry()
{
    // Not destroyed, because detached threads may still use it while the process exits.
    static ThreadRegistry* registry = new ThreadRegistry;
    return *registry;
}

// Checks the state a system thread ends in (`how`, by `where`), then
// gives back any spin lock it still holds, so that the rest of the system
// can go on after a recorded report.
void CheckExitState(const void* where, const char* how, PKSTART_ROUTINE start)
{
    // Must run on the ending thread itself, since it checks and resets that thread's own state.
    detail::ThreadState& thread = detail::CurrentThread();
    if (thread.irql != PASSIVE_LEVEL)
        ReportViolation(rules::IrqlAtThreadExit, where,
                        std::string(how) + " at IRQL " + std::to_string(thread.irql) + " holding " +
                            std::to_string(thread.heldLocks.size()) + " spin lock(s); start routine " +
                            DescribeCodeAddress(reinterpret_cast<const void*>(start)));
    // The lock words are cleared directly because Release needs a level to restore and changes
    // heldLocks, over which this loop runs.
    for (PKSPIN_LOCK lock : thread.heldLocks)
        __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
    thread.heldLocks.clear();
    thread.irql = PASSIVE_LEVEL;
}

// Runs the start routine; PsTerminateSystemThread comes back here.
void RunStartRoutine(const SystemThread* self)
{
    // The buffer describes this frame, so a jump to it is valid only until this function returns;
    // exitJump is cleared before that.
    std::jmp_buf exitJump;
    detail::CurrentThread().exitJump = &exitJump;
    detail::CurrentThread().startRoutine = self->start;
    // The first return gives 0 and runs the routine. A jump from PsTerminateSystemThread comes
    // back with 1 and skips the block, its exit state having been checked before the jump.
    if (setjmp(exitJump) == 0) {
        self->start(self->context);
        // A routine that returns has no terminating call to name, so the report names the creator.
        CheckExitState(self->creator, "start routine returned", self->start);
    }
    detail::CurrentThread().exitJump = nullptr;
    detail::CurrentThread().startRoutine = nullptr;
}

int64_t CpuClockNs(clockid_t clock)
{
    timespec now{};
    // A clock that cannot be read counts as 0, so it adds nothing to a sum.
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void* ThreadEntry(void* argument)
{
    std::unique_ptr<std::shared_ptr<SystemThread>> handOver(
        static_cast<std::shared_ptr<SystemThread>*>(argument));
    const std::shared_ptr<SystemThread> self = std::move(*handOver);
    handOver.reset();
    ThreadRegistry& registry = TheRegistry();
    {
        clockid_t clock;
        if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
            std::lock_guard<std::mutex> guard(registry.lock);
            self->cpuClock = clock;
            self->hasCpuClock = true;
        }
    }
    RunStartRoutine(self.get());
    KeSetEvent(&self->ended, IO_NO_INCREMENT, FALSE);

    std::lock_guard<std::mutex> guard(registry.lock);
    registry.endedCpuNs += CpuClockNs(CLOCK_THREAD_CPUTIME_ID);
    registry.running.erase(self->number);
    registry.ended.notify_all();
    return nullptr;
}

// Decides whether an injected fault fails this creation.
bool CreationFails()
{
    ThreadRegistry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // With a countdown of 3 two creations pass, the third brings it to 0 and fails, and later ones
    // pass again.
    return registry.failCountdown != 0 && --registry.failCountdown == 0;
}

TestHook<>& TheEndHook()
{
    static auto* hook = new TestHook<>;
    return *hook;
}

bool StartThread(const std::shared_ptr<SystemThread>& thread)
{
    ThreadRegistry& registry = TheRegistry();
    {
        // Registered before the POSIX thread exists: a short routine could otherwise end, and try
        // to erase itself, before it had been entered, and a waiter could miss it.
        std::lock_guard<std::mutex> guard(registry.lock);
        thread->number = ++registry.created;
        registry.running.emplace(thread->number, thread);
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nobody joins these threads; their end is tracked through the running map.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // pthread_create passes a bare pointer, so a heap copy of the shared pointer keeps the object
    // alive until ThreadEntry takes it.
    auto* handOver = new std::shared_ptr<SystemThread>(thread);
    pthread_t id;
    const int error = pthread_create(&id, &attributes, ThreadEntry, handOver);
    pthread_attr_destroy(&attributes);
    if (error == 0)
        return true;
    // No thread was started to take the copy, so it is freed here and the registration is undone.
    delete handOver;
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.running.erase(thread->number);
    return false;
}

}  // namespace

size_t RunningSystemThreadCount()
{
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    return TheRegistry().running.size();
}

int64_t SystemThreadCpuNs()
{
    ThreadRegistry& registry = TheRegistry();
    // Under the lock a thread in the running map has not yet left
    // ThreadEntry, so its CPU clock is still valid.
    std::lock_guard<std::mutex> guard(registry.lock);
    int64_t total = registry.endedCpuNs;
    for (const auto& entry : registry.running)
        if (entry.second->hasCpuClock)
            total += CpuClockNs(entry.second->cpuClock);
    return total;
}

bool WaitForSystemThreads(std::chrono::milliseconds timeout)
{
    ThreadRegistry& registry = TheRegistry();
    std::unique_lock<std::mutex> guard(registry.lock);
    // The condition is tested before waiting, so with no thread running this returns at once; on a
    // timeout the result is the condition's last value.
    return registry.ended.wait_for(guard, timeout, [&] { return registry.running.empty(); });
}

bool VerifyNoSystemThreads(std::chrono::milliseconds grace)
{
    if (WaitForSystemThreads(grace))
        return true;
    std::vector<std::shared_ptr<SystemThread>> left;
    {
        // The list is copied so that the reports are made without the registry's lock. A thread
        // that ended since the wait is absent from it, and an empty copy counts as success.
        std::lock_guard<std::mutex> guard(TheRegistry().lock);
        for (const auto& entry : TheRegistry().running)
            left.push_back(entry.second);
    }
    for (const auto& thread : left)
        ReportViolation(rules::ThreadStillRunning, thread->creator,
                        "created at the caller, start routine " +
                            DescribeCodeAddress(reinterpret_cast<const void*>(thread->start)));
    return left.empty();
}

void FailNthThreadCreation(uint64_t n)
{
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    // Replaces a countdown that is still armed.
    TheRegistry().failCountdown = n;
}

bool IsAwaited(const void* object)
{
    const auto* ended = static_cast<const KEVENT*>(object);
    detail::ObjectLocks locks(ended);
    return !IsListEmpty(&ended->Header.WaitListHead);
}

void SetThreadEndHook(ThreadEndHook hook)
{
    TheEndHook().Set(std::move(hook));
}

}  // namespace vexsim::kernel

using namespace vexsim::kernel;

extern "C" {

NTSYSAPI NTSTATUS NTAPI PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES,
                                             HANDLE, PCLIENT_ID ClientId,
                                             PKSTART_ROUTINE StartRoutine, PVOID StartContext)
{
    const void* caller = __builtin_return_address(0);
    detail::RequirePassiveLevel("PsCreateSystemThread", caller);
    if (ThreadHandle == nullptr || StartRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (CreationFails())
        return STATUS_INSUFFICIENT_RESOURCES;
    auto thread = std::make_shared<SystemThread>();
    KeInitializeEvent(&thread->ended, NotificationEvent, FALSE);
    thread->start = StartRoutine;
    thread->context = StartContext;
    thread->creator = caller;
    if (!StartThread(thread))
        return STATUS_INSUFFICIENT_RESOURCES;
    if (ClientId != nullptr) {
        ClientId->UniqueProcess = reinterpret_cast<HANDLE>(4);  // the system process
        ClientId->UniqueThread = reinterpret_cast<HANDLE>(thread->number * 4);
    }
    *ThreadHandle = detail::InsertHandle(thread, "thread", caller);
    return STATUS_SUCCESS;
}

NTSYSAPI NTSTATUS NTAPI PsTerminateSystemThread(NTSTATUS)
{
    const void* caller = __builtin_return_address(0);
    std::jmp_buf* exitJump = detail::CurrentThread().exitJump;
    if (exitJump == nullptr) {
        ReportViolation(rules::TerminateNotSystemThread, caller);
        return STATUS_INVALID_PARAMETER;
    }
    TheEndHook().Run();
    CheckExitState(caller, "PsTerminateSystemThread", detail::CurrentThread().startRoutine);
    std::longjmp(*exitJump, 1);
}

}  // extern "C"

/*
 * Tests system threads: the level they run at, the life of thread and handle, CPU accounting,
 * termination from nested calls and injected creation failures. The start routines receive a probe
 * on the test's stack, so a test waits for the system threads to end before it reads the final
 * results or lets the probe go.
 */
#include <time.h>

#include "sim/kernel/handles.h"
#include "tests/kernel/kernel_test.h"

namespace kerneltest {
namespace {

// The event holds the thread inside its routine until the test has looked at it. The plain thread
// id is read only once the thread has ended.
struct StartProbe {
    KEVENT go;
    std::atomic<KIRQL> irql{0xFF};
    std::atomic<bool> ran{false};
    std::thread::id thread;
};

VOID NTAPI WaitForGoThenReturn(PVOID context)
{
    auto* probe = static_cast<StartProbe*>(context);
    probe->irql = KeGetCurrentIrql();
    probe->thread = std::this_thread::get_id();
    // Set after the other fields, so a test that sees it true knows the routine has started and
    // recorded its level.
    probe->ran = true;
    KeWaitForSingleObject(&probe->go, Executive, KernelMode, FALSE, nullptr);
}

TEST_F(KernelTest, SystemThreadRunsItsRoutineAtPassiveLevelAndOutlivesItsHandle)
{
    StartProbe probe;
    KeInitializeEvent(&probe.go, NotificationEvent, FALSE);
    const size_t handlesBefore = OpenHandleCount();
    HANDLE thread = nullptr;

    ASSERT_EQ(PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, WaitForGoThenReturn,
                                   &probe),
              STATUS_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return probe.ran.load(); }));
    // The new handle is the one extra. Closing it brings the count back while the thread, still
    // waiting for go, goes on running.
    EXPECT_EQ(OpenHandleCount(), handlesBefore + 1);
    EXPECT_EQ(ZwClose(thread), STATUS_SUCCESS);
    EXPECT_EQ(OpenHandleCount(), handlesBefore);
    EXPECT_EQ(RunningSystemThreadCount(), 1u);

    KeSetEvent(&probe.go, IO_NO_INCREMENT, FALSE);
    EXPECT_TRUE(WaitForSystemThreads(kEventually));
    EXPECT_EQ(RunningSystemThreadCount(), 0u);
    EXPECT_EQ(probe.irql, PASSIVE_LEVEL);
    EXPECT_NE(probe.thread, std::this_thread::get_id());
}

// Spins until its own thread CPU clock has moved on by 2 ms.
VOID NTAPI BurnTwoMillisecondsOfCpu(PVOID)
{
    // This clock advances only while the calling thread runs, so time spent preempted does not
    // count towards the 2 ms.
    auto cpuNs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    };
    const int64_t start = cpuNs();
    while (cpuNs() - start < 2000000) {
    }
}

TEST_F(KernelTest, SystemThreadCpuTimeCountsThreadsThatHaveEnded)
{
    const int64_t before = SystemThreadCpuNs();
    HANDLE thread = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, BurnTwoMillisecondsOfCpu,
                                   nullptr),
              STATUS_SUCCESS);
    // The thread has no handle and has ended by the time its CPU use is read, so the total must
    // keep what finished threads used. Subtracting the earlier reading removes whatever other
    // threads had added before.
    EXPECT_EQ(ZwClose(thread), STATUS_SUCCESS);
    ASSERT_TRUE(WaitForSystemThreads(kEventually));
    EXPECT_GE(SystemThreadCpuNs() - before, 2000000);
}

// A capture thread ends itself from inside its command handling, several
// calls below its start routine, with buffers on the stack of each frame.
constexpr int kTerminateDepth = 8;

struct DepthProbe {
    std::atomic<int> deepest{0};
    // Counts frames that carried on after the terminating call; it has to stay 0.
    std::atomic<int> framesResumed{0};
};

// Recurses from depth 1 to 8, where the thread is terminated. The volatile buffer is read again
// after the nested call, so every frame stays live on the stack and the recursion cannot become a
// tail call. None of the eight frames may reach that read.
void Descend(DepthProbe* probe, int depth)
{
    volatile char frameBuffer[128];
    frameBuffer[depth] = static_cast<char>(depth);
    probe->deepest = depth;
    if (depth == kTerminateDepth)
        PsTerminateSystemThread(STATUS_SUCCESS);
    else
        Descend(probe, depth + 1);
    if (frameBuffer[depth] == depth)
        probe->framesResumed += 1;
}

VOID NTAPI TerminateFromDepth(PVOID context)
{
    auto* probe = static_cast<DepthProbe*>(context);
    Descend(probe, 1);
    probe->framesResumed += 1;
}

TEST_F(KernelTest, TerminateEndsTheThreadFromDeepInsideItsRoutine)
{
    // Enough rounds that later threads run on stacks earlier ones left by
    // jumping out of them.
    for (int round = 0; round < 20; ++round) {
        DepthProbe probes[3];
        for (DepthProbe& probe : probes) {
            HANDLE thread;
            ASSERT_EQ(PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr,
                                           TerminateFromDepth, &probe),
                      STATUS_SUCCESS);
            ZwClose(thread);
        }
        // The probes live for one round only, so all three threads must be gone before the round
        // ends.
        ASSERT_TRUE(WaitForSystemThreads(kEventually));
        for (const DepthProbe& probe : probes) {
            EXPECT_EQ(probe.deepest, kTerminateDepth);
            EXPECT_EQ(probe.framesResumed, 0) << "code after PsTerminateSystemThread ran";
        }
    }
}

VOID NTAPI DoNothing(PVOID) {}

TEST_F(KernelTest, InjectedThreadCreationFailureFailsOnlyThatCreation)
{
    const size_t handlesBefore = OpenHandleCount();
    // Creations count from here: the second one, at i = 1, fails and the third succeeds again.
    FailNthThreadCreation(2);
    NTSTATUS status[3];
    HANDLE threads[3] = {};
    for (int i = 0; i < 3; ++i)
        status[i] = PsCreateSystemThread(&threads[i], 0, nullptr, nullptr, nullptr, DoNothing, nullptr);

    EXPECT_EQ(status[0], STATUS_SUCCESS);
    EXPECT_EQ(status[1], STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(threads[1], nullptr);
    EXPECT_EQ(status[2], STATUS_SUCCESS);
    // Two handles stay open until they are closed below, whether or not DoNothing has already
    // returned.
    EXPECT_EQ(OpenHandleCount(), handlesBefore + 2);
    ZwClose(threads[0]);
    ZwClose(threads[2]);
}

}  // namespace
}  // namespace kerneltest

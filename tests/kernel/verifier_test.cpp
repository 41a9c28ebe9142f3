/*
 * Checks that misuse of the simulated kernel is reported, with the rule broken and the caller.
 * Each row of kViolations pairs a rule with a function that breaks it once and then tidies up;
 * ViolationTest runs it and expects a single report. Small start routines, dispatch routines and
 * SendToDriver supply the threads and requests the rows need. Further tests show that correct use
 * reports nothing, that the caller is named by symbol, and that abort mode ends the process with
 * the same details.
 */
#include <sanitizer/asan_interface.h>

#include <cstring>

#include "sim/kernel/handles.h"
#include "sim/kernel/objects.h"
#include "sim/kernel/spin_locks.h"
#include "tests/kernel/kernel_test.h"

namespace kerneltest {

// A caller with a name the verifier can give. The barrier keeps the call
// out of tail position, so the return address stays in this function.
extern "C" __attribute__((noinline, visibility("default"))) void ReleaseLockItNeverTook(
    PKSPIN_LOCK lock)
{
    KeReleaseSpinLock(lock, PASSIVE_LEVEL);
    __asm__ volatile("" ::: "memory");
}

namespace {

constexpr ULONG kTag = PoolTag("Vrfy");

// Raises the level for one scope and restores it on the way out. Where a row has clean-up that
// needs the lower level, this object sits in an inner block that ends first.
struct Raised {
    Raised(KIRQL level) { KeRaiseIrql(level, &old); }
    ~Raised() { KeLowerIrql(old); }
    KIRQL old;
};

// Already signalled, so a wait on it has no reason to block even where the rule check lets the
// call continue. It is static, so the pointer stays valid, and each call returns the same event.
KEVENT* SignalledEvent()
{
    static KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    return &event;
}

VOID NTAPI WaitOnContextEvent(PVOID context)
{
    KeWaitForSingleObject(context, Executive, KernelMode, FALSE, nullptr);
}

// Returns without lowering the level again; the thread's exit is where that gets reported.
VOID NTAPI ReturnAtDispatchLevel(PVOID)
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
}

VOID NTAPI TerminateHoldingASpinLock(PVOID context)
{
    KIRQL old;
    KeAcquireSpinLock(static_cast<PKSPIN_LOCK>(context), &old);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// The wait counts running threads and needs no handle, so the handle can be closed first. Waiting
// matters because context may point to the caller's stack. A failed ASSERT leaves only this
// helper, not the test that called it.
void StartThreadAndWaitForItsEnd(PKSTART_ROUTINE routine, PVOID context)
{
    HANDLE thread;
    ASSERT_EQ(PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, routine, context),
              STATUS_SUCCESS);
    ZwClose(thread);
    ASSERT_TRUE(WaitForSystemThreads(kEventually));
}

// Completes every request it gets, with the status already in the IRP.
NTSTATUS NTAPI CompleteAtOnce(PDEVICE_OBJECT, PIRP irp)
{
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Passes the request on to its own device again, with no stack location
// left for it.
NTSTATUS NTAPI ForwardToItself(PDEVICE_OBJECT device, PIRP irp)
{
    // SendToDriver allocates a single stack location and its own IoCallDriver uses it, so this
    // second call finds none.
    return IoCallDriver(device, irp);
}

// Sends one request through the given dispatch routine and frees it afterwards. That free is
// correct only if a completion routine took the IRP back, as TakeBack does; with a null routine
// the sender never regains it.
void SendToDriver(PDRIVER_DISPATCH dispatch, PIO_COMPLETION_ROUTINE routine)
{
    PDRIVER_OBJECT driver = CreateDriverObject();
    driver->MajorFunction[IRP_MJ_PNP] = dispatch;
    PDEVICE_OBJECT device = CreateDeviceObject(driver, 0);
    PIRP irp = IoAllocateIrp(1, FALSE);
    // Written to the next location, because IoCallDriver moves on to it and picks the dispatch
    // routine by this code.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_PNP;
    if (routine != nullptr)
        IoSetCompletionRoutine(irp, routine, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(device, irp);
    IoFreeIrp(irp);
    DeleteDriverObject(driver);
}

// provoke is a plain function pointer, so the lambdas cannot capture; each builds what it needs
// itself or uses names at file scope.
struct Violation {
    const char* name;
    std::string_view rule;
    void (*provoke)();
};

class ViolationTest : public KernelTest, public ::testing::WithParamInterface<Violation> {};

TEST_P(ViolationTest, ReportsTheRuleAndTheCaller)
{
    GetParam().provoke();

    const auto reports = TakeVerifierReports();
    // Exactly one report: the clean-up in a row must not break a rule of its own. The checks below
    // also require each row to leave the level and the locks as it found them.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rule, GetParam().rule);
    EXPECT_THAT(reports[0].caller, ::testing::StartsWith(TestModule()));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(SpinLocksHeldByCurrentThread(), 0u);
}

const Violation kViolations[] = {
    {"WaitWithTimeOutAtDispatch", rules::WaitAtRaisedIrql,
     [] {
         Raised dispatch(DISPATCH_LEVEL);
         // A time-out other than zero is what makes this wait a breach at DISPATCH_LEVEL;
         // CorrectUseReportsNothing polls with zero under a lock and is not reported.
         LARGE_INTEGER timeout = Interval(-kMillisecond);
         KeWaitForSingleObject(SignalledEvent(), Executive, KernelMode, FALSE, &timeout);
     }},
    {"WaitWithoutTimeOutAtDispatch", rules::WaitAtRaisedIrql,
     [] {
         Raised dispatch(DISPATCH_LEVEL);
         KeWaitForSingleObject(SignalledEvent(), Executive, KernelMode, FALSE, nullptr);
     }},
    {"DelayAtDispatch", rules::DelayAtRaisedIrql,
     [] {
         UseVirtualTime();
         Raised dispatch(DISPATCH_LEVEL);
         LARGE_INTEGER step = Interval(-200 * kMicrosecond);
         KeDelayExecutionThread(KernelMode, FALSE, &step);
     }},
    {"ReleaseOfLockNeverTaken", rules::ReleaseNotHeld,
     [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
     }},
    {"ReleaseOfLockAnotherThreadHolds", rules::ReleaseNotHeld,
     [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         // Orders the two threads: 1 means the holder has the lock, 2 lets it go on to release.
         // The release from this thread thus falls while the other one holds the lock, and the
         // holder's own release stays correct.
         std::atomic<int> step{0};
         std::thread holder([&] {
             KIRQL old;
             KeAcquireSpinLock(&lock, &old);
             step = 1;
             Eventually([&] { return step == 2; });
             KeReleaseSpinLock(&lock, old);
         });
         Eventually([&] { return step == 1; });
         KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
         step = 2;
         holder.join();
     }},
    {"SecondLock", rules::SecondSpinLock,
     [] {
         KSPIN_LOCK adapter, stream;
         KeInitializeSpinLock(&adapter);
         KeInitializeSpinLock(&stream);
         KIRQL first, second;
         KeAcquireSpinLock(&adapter, &first);
         KeAcquireSpinLock(&stream, &second);
         // Released in reverse order, each with the level its own acquire saved. The second saved
         // DISPATCH_LEVEL, so only the last release returns to PASSIVE_LEVEL.
         KeReleaseSpinLock(&stream, second);
         KeReleaseSpinLock(&adapter, first);
     }},
    {"SameLockAgain", rules::SecondSpinLock,
     [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KIRQL first, second;
         KeAcquireSpinLock(&lock, &first);
         KeAcquireSpinLock(&lock, &second);
         // One release ends both acquires, with the level from before the first, so the thread is
         // back at PASSIVE_LEVEL.
         KeReleaseSpinLock(&lock, first);
     }},
    {"RaiseToLowerLevel", rules::IrqlRaisedDown,
     [] {
         Raised dispatch(DISPATCH_LEVEL);
         KIRQL old;
         KeRaiseIrql(PASSIVE_LEVEL, &old);
         // old holds DISPATCH_LEVEL here, so this raise does not go down and adds no second
         // report, and the level is right for the destructor of dispatch.
         KeRaiseIrql(old, &old);
     }},
    {"LowerToHigherLevel", rules::IrqlLoweredUp,
     [] {
         KeLowerIrql(DISPATCH_LEVEL);
         // Returns to the starting level; going down is permitted, so only the line before is
         // reported.
         KeLowerIrql(PASSIVE_LEVEL);
     }},
    {"FreeTwice", rules::PoolFreedTwice,
     [] {
         PVOID block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
         ExFreePool(block);
         ExFreePool(block);
     }},
    {"FreeOfStackMemory", rules::FreeNotPool,
     [] {
         ULONG local = 0;
         ExFreePool(&local);
     }},
    {"FreeOfHeapMemory", rules::FreeNotPool,
     [] {
         auto heap = std::make_unique<char[]>(32);
         // The unique_ptr still owns this memory and deletes it afterwards, so the refused free
         // must leave it alone.
         ExFreePool(heap.get());
     }},
    {"FreeWithAnotherTag", rules::PoolWrongTag,
     [] { ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 16, kTag), PoolTag("Othr")); }},
    {"WriteBeforeTheBlock", rules::PoolHeaderCorrupt,
     [] {
         auto* block = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 16, kTag));
         // AddressSanitizer would otherwise stop the program at the write, before the free could
         // find the damage. Only the one byte about to be changed is opened up.
         ASAN_UNPOISON_MEMORY_REGION(block - 1, 1);
         // Flipping every bit changes the byte whatever it held before.
         block[-1] ^= 0xFF;
         ExFreePool(block);
     }},
    {"PagedPoolAtDispatch", rules::PagedPoolAtRaisedIrql,
     [] {
         PVOID block;
         {
             Raised dispatch(DISPATCH_LEVEL);
             block = ExAllocatePoolWithTag(PagedPool, 16, kTag);
         }
         ExFreePool(block);
     }},
    {"LeakedBlock", rules::PoolLeak,
     [] {
         PVOID block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
         // Runs while the block is still allocated, which is what gets reported; the free after it
         // keeps the block from outliving the row.
         VerifyNoPoolLeaks(kTag);
         ExFreePool(block);
     }},
    {"RegistryAbovePassive", rules::CallAbovePassive,
     [] {
         PDRIVER_OBJECT driver = CreateDriverObject();
         PDEVICE_OBJECT device = CreateDeviceObject(driver, 0);
         {
             Raised apc(APC_LEVEL);
             HANDLE key;
             // APC_LEVEL is already too high for this call. The device was given no driver key, so
             // there is no handle to close afterwards.
             IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL, &key);
         }
         DeleteDriverObject(driver);
     }},
    {"SetOfZeroedEvent", rules::EventNotInitialised,
     [] {
         KEVENT event;
         std::memset(&event, 0, sizeof event);
         KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
     }},
    {"WaitOnZeroedEvent", rules::EventNotInitialised,
     [] {
         KEVENT event;
         std::memset(&event, 0, sizeof event);
         // A zero time-out polls, so the row cannot hang on an event that was never signalled.
         LARGE_INTEGER poll = Interval(0);
         KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll);
     }},
    {"FourObjectsWithoutWaitBlocks", rules::WaitBlocksMissing,
     [] {
         PVOID objects[4];
         for (PVOID& object : objects)
             object = SignalledEvent();
         // A thread has built-in wait blocks for three objects; waiting for four needs an array
         // from the caller, and the last argument is null.
         KeWaitForMultipleObjects(4, objects, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                  nullptr);
     }},
    {"ThreadLeftRunning", rules::ThreadStillRunning,
     [] {
         KEVENT go;
         KeInitializeEvent(&go, NotificationEvent, FALSE);
         HANDLE thread;
         PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, WaitOnContextEvent, &go);
         ZwClose(thread);
         // With no time allowed, the thread still waiting on go is reported at once. It is then
         // released and waited for, because go lives on this stack.
         VerifyNoSystemThreads(std::chrono::milliseconds(0));
         KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
         WaitForSystemThreads(kEventually);
     }},
    {"ThreadReturnsAtDispatch", rules::IrqlAtThreadExit,
     [] { StartThreadAndWaitForItsEnd(ReturnAtDispatchLevel, nullptr); }},
    {"ThreadTerminatesHoldingALock", rules::IrqlAtThreadExit,
     [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         StartThreadAndWaitForItsEnd(TerminateHoldingASpinLock, &lock);
         KIRQL old;
         KeAcquireSpinLock(&lock, &old);  // given back when the thread ended
         KeReleaseSpinLock(&lock, old);
     }},
    {"TerminateOutsideASystemThread", rules::TerminateNotSystemThread,
     [] { EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER); }},
    {"CloseOfUnknownHandle", rules::InvalidHandle,
     [] { EXPECT_EQ(ZwClose(reinterpret_cast<HANDLE>(3)), STATUS_INVALID_HANDLE); }},
    {"HandleLeftOpen", rules::HandleLeft,
     [] {
         PDRIVER_OBJECT driver = CreateDriverObject();
         PDEVICE_OBJECT device = CreateDeviceObject(driver, 0);
         CreateDriverKey(device);
         HANDLE key;
         IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL, &key);
         VerifyNoOpenHandles();
         ZwClose(key);
         DeleteDriverObject(driver);
     }},
    {"SendWithNoStackLocationLeft", rules::NoStackLocation,
     [] { SendToDriver(ForwardToItself, nullptr); }},
    {"CompleteBeforeSending", rules::IrpCompletedTwice,
     [] {
         PIRP irp = IoAllocateIrp(1, FALSE);
         // The IRP was never sent, so no driver has a stack location to complete; this falls under
         // the same rule as completing twice.
         IoCompleteRequest(irp, IO_NO_INCREMENT);
         IoFreeIrp(irp);
     }},
    {"CompletedWithoutTheSendersRoutine", rules::IrpNotReclaimed,
     [] { SendToDriver(CompleteAtOnce, nullptr); }},
};

INSTANTIATE_TEST_SUITE_P(KernelVerifierRules, ViolationTest, ::testing::ValuesIn(kViolations),
                         [](const auto& info) { return info.param.name; });

// This status stops the completion and gives the IRP back to the sender, which is what allows
// SendToDriver to free it.
NTSTATUS NTAPI TakeBack(PDEVICE_OBJECT, PIRP, PVOID)
{
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Counterpart of TerminateHoldingASpinLock: the lock is released first, so the thread ends at
// PASSIVE_LEVEL holding nothing.
VOID NTAPI TerminateAtPassiveLevel(PVOID context)
{
    KIRQL old;
    KeAcquireSpinLock(static_cast<PKSPIN_LOCK>(context), &old);
    KeReleaseSpinLock(static_cast<PKSPIN_LOCK>(context), old);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// The same services used as the rules allow: nothing is reported.
TEST_F(KernelTest, CorrectUseReportsNothing)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    // Polling an event and allocating nonpaged memory are both allowed at the DISPATCH_LEVEL the
    // lock imposes; paged memory has to wait until the lock is released.
    LARGE_INTEGER poll = Interval(0);
    KeWaitForSingleObject(SignalledEvent(), Executive, KernelMode, FALSE, &poll);
    PVOID nonPaged = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    KeReleaseSpinLock(&lock, old);

    PVOID paged = ExAllocatePoolWithTag(PagedPool, 16, kTag);
    ExFreePoolWithTag(paged, kTag);
    ExFreePool(nonPaged);
    StartThreadAndWaitForItsEnd(TerminateAtPassiveLevel, &lock);
    SendToDriver(CompleteAtOnce, TakeBack);

    EXPECT_TRUE(VerifyNoPoolLeaks(kTag));
    EXPECT_TRUE(VerifyNoSystemThreads(kEventually));
    EXPECT_TRUE(VerifyNoOpenHandles());
    // Checked last, so that reports from the three checks above would show up as well.
    EXPECT_THAT(TakeRules(), ::testing::IsEmpty());
}

TEST_F(KernelTest, CallerIsNamedByModuleAndSymbol)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    ReleaseLockItNeverTook(&lock);

    const auto reports = TakeVerifierReports();
    ASSERT_EQ(reports.size(), 1u);
    // C linkage gives the function this plain symbol name. The offset behind "+0x" varies with the
    // build, so only the start is compared.
    EXPECT_THAT(reports[0].caller,
                ::testing::StartsWith(TestModule() + "!ReleaseLockItNeverTook+0x"));
}

TEST(KernelVerifierAbortTest, ViolationPrintsRuleAndCallerThenAborts)
{
    // This style runs the binary afresh for the child process instead of only forking, which
    // matters in a program that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so abort mode does not reach the other tests. The expected
    // text is a regular expression, in which " *" accepts any number of spaces before "caller".
    EXPECT_DEATH(
        {
            SetVerifierMode(VerifierMode::Abort);
            KSPIN_LOCK lock = 0;
            ReleaseLockItNeverTook(&lock);
        },
        "kernel verifier: spin lock released by a thread that does not hold it\n"
        " *caller: " + TestModule() + "!ReleaseLockItNeverTook");
}

}  // namespace
}  // namespace kerneltest

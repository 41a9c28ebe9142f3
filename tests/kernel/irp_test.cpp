/*
 * Sends IRPs through simulated driver and device objects and checks which routines run, with what
 * arguments, and who holds the IRP afterwards. A sender allocates an IRP, fills the next stack
 * location, sets a completion routine and calls the driver, whose dispatch routine completes the
 * request at once or keeps it for another thread. The sender's routine sets an event and returns
 * STATUS_MORE_PROCESSING_REQUIRED, which hands the IRP back to the test to free. The fixture holds
 * the event, interface and provider state these steps share, and its teardown checks that no IRP
 * is left allocated.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/kernel/objects.h"
#include "tests/kernel/kernel_test.h"

namespace kerneltest {
namespace {

constexpr ULONG kIrpTag = PoolTag("Irp ");

// A provider's device (stack size 1) answering query-interface requests,
// and a sender that builds the request the way the I2C script does: its
// completion routine signals an event and takes the IRP back.
class KernelIrpTest : public KernelTest {
protected:
    void SetUp() override
    {
        // The base goes first: it switches the verifier to recording and drops old reports before
        // the first object is created.
        KernelTest::SetUp();
        driver_ = CreateDriverObject(u"\\Driver\\Provider");
        // The extension has room for one pointer, filled in next with the address of provider_.
        // That is how the static dispatch routine reaches the state of the running test.
        device_ = CreateDeviceObject(driver_, sizeof(Provider*));
        *static_cast<Provider**>(device_->DeviceExtension) = &provider_;
        driver_->MajorFunction[IRP_MJ_PNP] = ProviderDispatch;
        // A notification event stays signalled after a wait, so the tests can read its state at
        // leisure; nothing here resets it.
        KeInitializeEvent(&completed_, NotificationEvent, FALSE);
    }

    void TearDown() override
    {
        // The driver is deleted before the base teardown, which turns the remaining verifier
        // reports into failures, so reports raised by the deletion still count.
        DeleteDriverObject(driver_);
        EXPECT_EQ(PoolBlocksOutstanding(kIrpTag), 0u);
        KernelTest::TearDown();
    }

    // The test sets pending before it sends; the dispatch routine fills in the rest. The held
    // pointer is set only for a pending request, and whoever completes that request must do so
    // through it.
    struct Provider {
        bool pending = false;
        PIRP held = nullptr;
        const GUID* interfaceType = nullptr;
        PINTERFACE answer = nullptr;
    };

    static NTSTATUS NTAPI ProviderDispatch(PDEVICE_OBJECT device, PIRP irp)
    {
        Provider& provider = **static_cast<Provider**>(device->DeviceExtension);
        PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
        provider.interfaceType = location->Parameters.QueryInterface.InterfaceType;
        provider.answer = location->Parameters.QueryInterface.Interface;
        if (provider.pending) {
            // The mark has to be made while the dispatch routine still owns the IRP, and it must
            // go with a return of STATUS_PENDING. It is what the completion routine later sees as
            // PendingReturned.
            IoMarkIrpPending(irp);
            provider.held = irp;
            return STATUS_PENDING;
        }
        // Completion may give the IRP back to its sender, so it is not touched after this call and
        // the status returned is a constant, not read from the IRP.
        Answer(irp, provider.answer);
        return STATUS_SUCCESS;
    }

    static void Answer(PIRP irp, PINTERFACE answer)
    {
        // The interface's own address serves as a recognisable answer for the tests to compare. It
        // is written before completion, since the sender may read it as soon as its routine has
        // run.
        answer->Context = answer;
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }

    static NTSTATUS NTAPI SignalAndTakeBack(PDEVICE_OBJECT device, PIRP irp, PVOID context)
    {
        auto* self = static_cast<KernelIrpTest*>(context);
        self->routineDevice_ = device;
        // Everything needed from the IRP is copied before the event is set, because a woken sender
        // may free the IRP at once.
        self->pendingReturned_ = irp->PendingReturned;
        KeSetEvent(&self->completed_, IO_NO_INCREMENT, FALSE);
        // This status stops completion processing and leaves the IRP with the sender, which then
        // has to free it.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    // Sends a query-interface request to the provider's device.
    NTSTATUS SendQuery(PIRP irp, PIO_COMPLETION_ROUTINE routine = SignalAndTakeBack,
                       PVOID context = nullptr)
    {
        // The sender fills the location of the driver below; IoCallDriver makes it the current
        // one, where the dispatch routine finds the parameters.
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        next->Parameters.QueryInterface.InterfaceType = &kQueried;
        next->Parameters.QueryInterface.Size = sizeof(INTERFACE);
        next->Parameters.QueryInterface.Version = 1;
        next->Parameters.QueryInterface.Interface = &interface_;
        // SignalAndTakeBack casts its context to the fixture, so a null context is replaced by
        // this. A caller passing another routine must also pass the context that routine expects.
        // The three TRUE flags ask for the call on success, error and cancellation.
        IoSetCompletionRoutine(irp, routine, context != nullptr ? context : this, TRUE, TRUE, TRUE);
        return IoCallDriver(device_, irp);
    }

    static constexpr GUID kQueried = {0x02295E86, 0xBB3F, 0x11D0,
                                      {0x80, 0xCE, 0x00, 0x20, 0xAF, 0xF7, 0x49, 0x1E}};
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr;
    Provider provider_;
    KEVENT completed_;
    INTERFACE interface_{};
    // Starts as a non-null marker, so that a null device recorded by the routine can be told from
    // a routine that never ran. The non-zero start of the next field does the same for an expected
    // FALSE.
    PDEVICE_OBJECT routineDevice_ = reinterpret_cast<PDEVICE_OBJECT>(1);
    BOOLEAN pendingReturned_ = 0xFF;
};

TEST_F(KernelIrpTest, SynchronousAnswerComesBackToTheSenderThroughItsCompletionRoutine)
{
    PIRP irp = IoAllocateIrp(device_->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);

    EXPECT_EQ(SendQuery(irp), STATUS_SUCCESS);

    EXPECT_EQ(KeReadStateEvent(&completed_), 1);
    EXPECT_EQ(provider_.interfaceType, &kQueried);
    EXPECT_EQ(interface_.Context, &interface_);
    EXPECT_EQ(routineDevice_, nullptr);  // the sender is the IRP's originator
    EXPECT_FALSE(pendingReturned_);
    IoFreeIrp(irp);
}

TEST_F(KernelIrpTest, PendingAnswerCompletedLaterFromAnotherThread)
{
    provider_.pending = true;
    PIRP irp = IoAllocateIrp(device_->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);

    ASSERT_EQ(SendQuery(irp), STATUS_PENDING);
    // The provider only holds the request, so the event must still be unset when the send returns.
    EXPECT_EQ(KeReadStateEvent(&completed_), 0);
    // The thread starts after the send has returned, so the dispatch routine has already stored
    // the held IRP and the answer.
    std::thread later([this] { Answer(provider_.held, provider_.answer); });
    EXPECT_EQ(KeWaitForSingleObject(&completed_, Executive, KernelMode, FALSE, nullptr),
              STATUS_WAIT_0);
    // The wait can end while the other thread is still inside IoCompleteRequest, so the thread is
    // joined before the IRP is freed.
    later.join();

    EXPECT_EQ(interface_.Context, &interface_);
    EXPECT_TRUE(pendingReturned_);
    IoFreeIrp(irp);
}

// A sender woken by its completion routine may go on before the routine has
// returned; its driver's code must stay mapped until then.
TEST_F(KernelIrpTest, CompletionRoutinesRunningAreWaitedFor)
{
    // Lets the test decide when the completion routine may return; lock guards open. The gate
    // lives on the test's stack, so the routine has to be finished before the test ends, which the
    // join below ensures.
    struct Gate {
        PKEVENT completed = nullptr;
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    } gate;
    gate.completed = &completed_;
    // Sets the event first and then blocks, which stretches the gap between waking the sender and
    // returning for as long as the test needs. It captures nothing, so it converts to a plain
    // function pointer and gets the gate through its context.
    auto signalThenHold = [](PDEVICE_OBJECT, PIRP, PVOID context) NTAPI -> NTSTATUS {
        auto* g = static_cast<Gate*>(context);
        KeSetEvent(g->completed, IO_NO_INCREMENT, FALSE);
        std::unique_lock<std::mutex> guard(g->lock);
        g->opened.wait(guard, [g] { return g->open; });
        return STATUS_MORE_PROCESSING_REQUIRED;
    };
    provider_.pending = true;
    PIRP irp = IoAllocateIrp(device_->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    ASSERT_EQ(SendQuery(irp, signalThenHold, &gate), STATUS_PENDING);
    std::thread later([this] { Answer(provider_.held, provider_.answer); });

    ASSERT_EQ(KeWaitForSingleObject(&completed_, Executive, KernelMode, FALSE, nullptr),
              STATUS_WAIT_0);
    // With a zero timeout this asks about the present moment, and the routine is certain to be
    // blocked, as the gate is still closed.
    EXPECT_FALSE(WaitForCompletionRoutines(std::chrono::milliseconds(0)));
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        // Changed under the lock, so the routine cannot check the flag, miss the change and then
        // sleep through the notification.
        gate.open = true;
    }
    gate.opened.notify_all();
    EXPECT_TRUE(WaitForCompletionRoutines(std::chrono::seconds(30)));
    later.join();
    IoFreeIrp(irp);
}

// Which completion outcomes call a routine set for which of them.
struct InvokeCase {
    const char* name;
    NTSTATUS status;
    bool cancelled;
    bool onSuccess, onError, onCancel;
    bool invoked;
};

class CompletionFlagsTest : public KernelIrpTest, public ::testing::WithParamInterface<InvokeCase> {};

// Runs one outcome against one set of flags and tells from the event whether the routine was
// called. When it was not, a single IrpNotReclaimed report is expected, and taking it here keeps
// the fixture's teardown from failing on it.
TEST_P(CompletionFlagsTest, RoutineRunsOnlyForTheOutcomesItWasSetFor)
{
    const InvokeCase& c = GetParam();
    PIRP irp = IoAllocateIrp(1, FALSE);
    ASSERT_NE(irp, nullptr);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    IoSetCompletionRoutine(irp, SignalAndTakeBack, this, c.onSuccess, c.onError, c.onCancel);
    // Replaces the provider's dispatch routine with one that completes the request without setting
    // a status, so the status and cancel flag the sender puts in the IRP below decide the outcome.
    driver_->MajorFunction[IRP_MJ_PNP] = [](PDEVICE_OBJECT, PIRP request) NTAPI -> NTSTATUS {
        IoCompleteRequest(request, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    irp->IoStatus.Status = c.status;
    irp->Cancel = c.cancelled;

    IoCallDriver(device_, irp);

    EXPECT_EQ(KeReadStateEvent(&completed_), c.invoked);
    // Without its routine the sender never takes the IRP back.
    EXPECT_EQ(TakeRules(), c.invoked ? std::vector<std::string>{}
                                     : std::vector<std::string>{std::string(rules::IrpNotReclaimed)});
    IoFreeIrp(irp);
}

// Each outcome appears once with its own flag set and once with only another flag set. For
// example, STATUS_UNSUCCESSFUL with only the success flag must not call the routine. The cancel
// cases set the IRP's Cancel flag as well as the status.
INSTANTIATE_TEST_SUITE_P(KernelIrpCompletion, CompletionFlagsTest,
    ::testing::Values(InvokeCase{"SuccessForSuccess", STATUS_SUCCESS, false, true, false, false, true},
                      InvokeCase{"SuccessForError", STATUS_SUCCESS, false, false, true, false, false},
                      InvokeCase{"ErrorForError", STATUS_UNSUCCESSFUL, false, false, true, false, true},
                      InvokeCase{"ErrorForSuccess", STATUS_UNSUCCESSFUL, false, true, false, false, false},
                      InvokeCase{"CancelForCancel", STATUS_CANCELLED, true, false, false, true, true},
                      InvokeCase{"CancelForSuccess", STATUS_CANCELLED, true, true, false, false, false}),
    [](const auto& info) { return info.param.name; });

// A filter above the provider forwards the request with its own routine:
// completion runs the filter's routine first, with the filter's device,
// then the sender's, with none.
TEST_F(KernelIrpTest, CompletionWalksUpTheStackInOrder)
{
    // The filter device is given stack size 2, one location for itself and one for the provider
    // below. The IRP is allocated with that size, not the provider's.
    PDRIVER_OBJECT filterDriver = CreateDriverObject(u"\\Driver\\Filter");
    PDEVICE_OBJECT filter = CreateDeviceObject(filterDriver, sizeof(PDEVICE_OBJECT), 2);
    *static_cast<PDEVICE_OBJECT*>(filter->DeviceExtension) = device_;
    // Static because the routines below must convert to function pointers and so cannot capture
    // locals. The list is cleared in case the test runs more than once in a process.
    static std::vector<std::string> order;
    static PDEVICE_OBJECT filterRoutineDevice;
    order.clear();
    filterDriver->MajorFunction[IRP_MJ_PNP] = [](PDEVICE_OBJECT self, PIRP irp) NTAPI -> NTSTATUS {
        PIO_STACK_LOCATION mine = IoGetCurrentIrpStackLocation(irp);
        PIO_STACK_LOCATION below = IoGetNextIrpStackLocation(irp);
        *below = *mine;
        // The copy above brought the sender's routine along with the parameters. Setting the
        // filter's own replaces it in the lower location; otherwise the sender's routine would be
        // called from there too.
        IoSetCompletionRoutine(
            irp,
            [](PDEVICE_OBJECT device, PIRP, PVOID) NTAPI -> NTSTATUS {
                order.push_back("filter");
                filterRoutineDevice = device;
                // A status other than STATUS_MORE_PROCESSING_REQUIRED lets completion go on up to
                // the sender's routine.
                return STATUS_SUCCESS;
            },
            nullptr, TRUE, TRUE, TRUE);
        return IoCallDriver(*static_cast<PDEVICE_OBJECT*>(self->DeviceExtension), irp);
    };
    PIRP irp = IoAllocateIrp(filter->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.Interface = &interface_;
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT device, PIRP, PVOID context) NTAPI -> NTSTATUS {
            order.push_back(device == nullptr ? "sender" : "sender with a device");
            KeSetEvent(static_cast<PRKEVENT>(context), IO_NO_INCREMENT, FALSE);
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &completed_, TRUE, TRUE, TRUE);

    EXPECT_EQ(IoCallDriver(filter, irp), STATUS_SUCCESS);

    EXPECT_EQ(order, (std::vector<std::string>{"filter", "sender"}));
    EXPECT_EQ(filterRoutineDevice, filter);
    EXPECT_EQ(interface_.Context, &interface_);
    IoFreeIrp(irp);
    // The fixture deletes only its own driver, so this one has to be deleted here.
    DeleteDriverObject(filterDriver);
}

class KernelUnhandledIrpTest : public KernelIrpTest, public ::testing::WithParamInterface<UCHAR> {};

TEST_P(KernelUnhandledIrpTest, CompletesAsAnInvalidRequest)
{
    PIRP irp = IoAllocateIrp(1, FALSE);
    ASSERT_NE(irp, nullptr);
    IoGetNextIrpStackLocation(irp)->MajorFunction = GetParam();
    IoSetCompletionRoutine(irp, SignalAndTakeBack, this, TRUE, TRUE, TRUE);

    EXPECT_EQ(IoCallDriver(device_, irp), STATUS_INVALID_DEVICE_REQUEST);
    // The IRP can still be read after the call because SignalAndTakeBack kept it from being
    // finished with.
    EXPECT_EQ(irp->IoStatus.Status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(KeReadStateEvent(&completed_), 1);
    // ProviderDispatch is the only code that sets the answer, so a null shows that the request was
    // not routed to it.
    EXPECT_EQ(provider_.answer, nullptr) << "the provider's PnP routine saw the request";
    IoFreeIrp(irp);
}

// A major function the provider's driver does not handle (create), and
// one beyond the table.
INSTANTIATE_TEST_SUITE_P(KernelMajorFunctions, KernelUnhandledIrpTest,
                         ::testing::Values(UCHAR{0}, UCHAR{IRP_MJ_MAXIMUM_FUNCTION + 1}),
                         [](const ::testing::TestParamInfo<UCHAR>& info) {
                             return info.param == 0 ? "Create" : "BeyondTheTable";
                         });

TEST_F(KernelIrpTest, AllocationFailsWhenThePoolRefusesIt)
{
    // The fault stays in force for the tag until the base teardown clears the pool faults.
    FailAllocationsWithTag(kIrpTag);
    EXPECT_EQ(IoAllocateIrp(1, FALSE), nullptr);
}

TEST_F(KernelIrpTest, NewIrpStandsBeforeItsFirstStackLocation)
{
    // Locations are numbered from 1 and used from the last down. With three of them, a new IRP
    // stands at 4, one past the end, and the next is number 3. The array directly follows the IRP,
    // so irp + 1 is number 1 and two further on is number 3.
    PIRP irp = IoAllocateIrp(3, FALSE);
    ASSERT_NE(irp, nullptr);

    EXPECT_EQ(irp->Type, IO_TYPE_IRP);
    EXPECT_EQ(irp->Size, IoSizeOfIrp(3));
    EXPECT_EQ(irp->StackCount, 3);
    EXPECT_EQ(irp->CurrentLocation, 4);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp), reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + 2);
    IoFreeIrp(irp);
}

}  // namespace
}  // namespace kerneltest

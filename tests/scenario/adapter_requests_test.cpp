// Adapter requests through the host: one at a time in arrival order, each
// completed by whichever thread found the adapter idle; cancel, time-out and
// power requests.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/device_extension.h"
#include "tests/scenario/driver_fixture.h"
#include "tests/support/case_names.h"

namespace {

using vexsim::host::Adapter;
using vexsim::host::CompletionNotice;
using vexsim::host::Request;
using vexsim::host::RequestParameters;

// Holds the first completion of a gated command inside the host's
// notification, so the dispatching thread stays busy until it opens.
class CompletionGate {
public:
    // The hook runs on whichever thread delivers the completion. entered_ limits the hold to the
    // first notice of the command; other notices return at once.
    explicit CompletionGate(Adapter& adapter, SRB_COMMAND command) : adapter_(adapter)
    {
        adapter_.SetCompletionHook([this, command](const CompletionNotice& notice) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (notice.command != command || entered_)
                return;
            entered_ = true;
            changed_.notify_all();
            // Waiting releases mutex_, so WaitUntilHeld and Open can take it while the completion
            // is held. The predicate also covers an Open that came first: the wait then ends
            // immediately.
            changed_.wait(lock, [this] { return open_; });
        });
    }
    // The gate opens first so that a held completion can leave the hook. The hook captures this,
    // so it is removed before the members it uses are destroyed.
    ~CompletionGate()
    {
        Open();
        adapter_.SetCompletionHook({});
    }

    void WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // entered_ is tested under the lock, so a completion that reached the hook before this
        // call is still noticed.
        changed_.wait(lock, [this] { return entered_; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    Adapter& adapter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

struct CommandCase {
    const char* name;
    SRB_COMMAND command;
    NTSTATUS status;
};
using CommandCaseList = std::vector<CommandCase>;

class AdapterRequests : public vextest::DriverTest {
protected:
    void SetUp() override
    {
        // The base class is set up before Start is called. A failed ASSERT here makes gtest skip
        // the test body, so the tests can rely on an initialised adapter.
        DriverTest::SetUp();
        adapter = &Start();
        ASSERT_EQ(adapter->Startup().initialize.status, STATUS_SUCCESS);
    }

    // Sends `command` on another thread and waits until its completion is
    // held at the gate, with the adapter busy.
    void HoldFirst(CompletionGate& gate, SRB_COMMAND command)
    {
        RequestParameters never;
        never.timeoutSeconds = 0;
        // The parameters are captured by value because HoldFirst returns while this thread is
        // still inside SendAsync. The thread also assigns held, so a test may read held only after
        // ReleaseFirst has joined it.
        first_ = std::thread([this, command, never] { held = adapter->SendAsync(command, never); });
        gate.WaitUntilHeld();
    }
    void ReleaseFirst(CompletionGate& gate)
    {
        // The gate must open before the join: first_ is blocked inside the hook, and joining it
        // earlier would never return.
        gate.Open();
        first_.join();
    }

    Adapter* adapter = nullptr;
    Request held;

private:
    std::thread first_;
};

TEST_F(AdapterRequests, SecondRequestWaitsAndIsCompletedByTheBusyThread)
{
    CompletionGate gate(*adapter, SRB_PAGING_OUT_DRIVER);
    HoldFirst(gate, SRB_PAGING_OUT_DRIVER);

    // SendAsync returns here although the adapter is busy, because the request is only queued. The
    // test thread goes on and can see that it is not yet completed.
    Request second = adapter->SendAsync(SRB_OPEN_DEVICE_INSTANCE);
    EXPECT_FALSE(second.IsCompleted());

    ReleaseFirst(gate);
    ASSERT_TRUE(second.Wait());
    auto firstResult = held.Result();
    auto secondResult = second.Result();
    EXPECT_EQ(firstResult.status, STATUS_SUCCESS);
    EXPECT_EQ(secondResult.status, STATUS_NOT_IMPLEMENTED);
    EXPECT_LT(firstResult.order, secondResult.order);
    // The thread that sent the first request also completes the second, although the test thread
    // sent that one. The next check rules out the test thread itself.
    EXPECT_EQ(secondResult.completingThread, firstResult.completingThread);
    EXPECT_NE(secondResult.completingThread, std::this_thread::get_id());
    EXPECT_EQ(secondResult.completionCount, 1u);
}

// Requests that queue behind a busy adapter are handled in the order they
// came, each with its own handler's status.
class QueuedRequests : public AdapterRequests, public ::testing::WithParamInterface<size_t> {};

TEST_P(QueuedRequests, AreHandledInArrivalOrder)
{
    // The parameter says how many of these are sent, from the front: 2 leaves out the last.
    // Neighbours differ in command and status, so a swapped pair would show.
    const CommandCaseList behind = {
        {"OpenDeviceInstance", SRB_OPEN_DEVICE_INSTANCE, STATUS_NOT_IMPLEMENTED},
        {"PagingOutDriver", SRB_PAGING_OUT_DRIVER, STATUS_SUCCESS},
        {"CloseDeviceInstance", SRB_CLOSE_DEVICE_INSTANCE, STATUS_NOT_IMPLEMENTED}};
    CompletionGate gate(*adapter, SRB_PAGING_OUT_DRIVER);
    HoldFirst(gate, SRB_PAGING_OUT_DRIVER);
    std::vector<Request> queued;
    for (size_t i = 0; i < GetParam(); i++)
        queued.push_back(adapter->SendAsync(behind[i].command));
    for (const Request& request : queued)
        EXPECT_FALSE(request.IsCompleted());

    ReleaseFirst(gate);
    // Starting from the held request's order also checks the first queued request against the one
    // it waited behind.
    uint64_t previous = held.Result().order;
    for (size_t i = 0; i < queued.size(); i++) {
        ASSERT_TRUE(queued[i].Wait());
        const auto result = queued[i].Result();
        EXPECT_EQ(result.command, behind[i].command) << i;
        EXPECT_EQ(result.status, behind[i].status) << i;
        EXPECT_GT(result.order, previous) << "request " << i << " overtook the one before";
        EXPECT_EQ(result.completingThread, held.Result().completingThread) << i;
        EXPECT_EQ(result.completionCount, 1u) << i;
        previous = result.order;
    }
}

// The parameter becomes part of the test name, giving Waiting2 and Waiting3.
INSTANTIATE_TEST_SUITE_P(Behind, QueuedRequests, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return "Waiting" + std::to_string(info.param);
                         });

TEST_F(AdapterRequests, CancelledWhileQueuedIsStillHandledInItsTurn)
{
    CompletionGate gate(*adapter, SRB_PAGING_OUT_DRIVER);
    HoldFirst(gate, SRB_PAGING_OUT_DRIVER);
    Request second = adapter->SendAsync(SRB_PAGING_OUT_DRIVER);

    // Cancel reports true and is counted once, yet it neither completes the request nor changes
    // its result: the handler's own STATUS_SUCCESS arrives after the release.
    EXPECT_TRUE(adapter->Cancel(second));
    EXPECT_FALSE(second.IsCompleted());

    ReleaseFirst(gate);
    ASSERT_TRUE(second.Wait());
    EXPECT_EQ(second.Result().status, STATUS_SUCCESS);
    EXPECT_EQ(second.Result().cancelCalls, 1u);
}

TEST_F(AdapterRequests, TimedOutAdapterRequestKeepsWaiting)
{
    CompletionGate gate(*adapter, SRB_PAGING_OUT_DRIVER);
    HoldFirst(gate, SRB_PAGING_OUT_DRIVER);
    RequestParameters twoSeconds;
    twoSeconds.timeoutSeconds = 2;
    Request second = adapter->SendAsync(SRB_OPEN_DEVICE_INSTANCE, twoSeconds);

    // With a time-out of two seconds, six ticks let it expire at ticks 2, 4 and 6, which gives the
    // three time-out calls expected below.
    for (int tick = 0; tick < 6; tick++)
        adapter->TickOneSecond();
    EXPECT_FALSE(second.IsCompleted());
    EXPECT_EQ(second.Result().timeoutCalls, 3u);  // re-armed each time

    ReleaseFirst(gate);
    ASSERT_TRUE(second.Wait());
    // The status is the handler's own, so the expired time-outs did not replace the result.
    EXPECT_EQ(second.Result().status, STATUS_NOT_IMPLEMENTED);
}

class Commands : public AdapterRequests, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, CompleteWithTheirStatus)
{
    // No gate is set here, so the adapter is idle and the request is handled without queueing
    // behind another.
    auto result = adapter->Send(GetParam().command);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.completionCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Commands,
    ::testing::Values(CommandCase{"PagingOutDriver", SRB_PAGING_OUT_DRIVER, STATUS_SUCCESS},
                      CommandCase{"OpenDeviceInstance", SRB_OPEN_DEVICE_INSTANCE,
                                  STATUS_NOT_IMPLEMENTED},
                      CommandCase{"CloseDeviceInstance", SRB_CLOSE_DEVICE_INSTANCE,
                                  STATUS_NOT_IMPLEMENTED}),
    vextest::ByName());

TEST_F(AdapterRequests, PowerDownLosesTheSurfacesUntilSomeoneSetsNewOnes)
{
    auto ext = static_cast<PHW_DEVICE_EXTENSION>(adapter->DeviceExtension());
    EXPECT_EQ(ext->SurfaceLost, 0u);

    EXPECT_EQ(adapter->ChangePowerState(PowerDeviceD3).status, STATUS_SUCCESS);
    EXPECT_EQ(ext->SurfaceLost, 1u);
    // Returning to D0 does not clear the flag that D3 set; SurfaceLost remains 1 after power is
    // back.
    EXPECT_EQ(adapter->ChangePowerState(PowerDeviceD0).status, STATUS_SUCCESS);
    EXPECT_EQ(ext->SurfaceLost, 1u);
    EXPECT_EQ(adapter->ChangePowerState(PowerDeviceMaximum).status, STATUS_SUCCESS);
}

}  // namespace

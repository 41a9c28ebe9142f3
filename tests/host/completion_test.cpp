// Completion tracking: what the client sees of a completion, the host's
// rules for completing, the completion hook, and concurrent senders.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "sim/host/rules.h"
#include "sim/host/call_cpu.h"
#include "tests/host/host_fixture.h"

namespace vexsim::host::testing {
namespace {

// Each request carries a TEST_ORDER that tells the test minidriver how to complete it, and the
// tests compare the RequestResult and the verifier's reports with that order. Two parameterized
// suites cover proper and faulty completions. Other tests hold a completion inside the hook with a
// Gate, to see what the host shows and allows meanwhile, or send from several threads at once.
// Tests that look at reports call RecordReports before Start.
enum class Thread { Sender, Other };

struct GoodCase {
    const char* name;
    TEST_ORDER order;
    NTSTATUS status;
    Thread completedOn;
};

// GoogleTest finds this overload by its name and prints the case's name in messages instead of the
// struct's bytes.
void PrintTo(const GoodCase& c, std::ostream* os)
{
    *os << c.name;
}

class GoodCompletion : public HostTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodCompletion, IsRecordedOnceWithoutReports)
{
    RecordReports();
    Adapter& adapter = Start();
    // The order is a local copy because the request carries its address, so it has to stay alive
    // until the request completes.
    TEST_ORDER order = GetParam().order;
    const RequestResult result = adapter.Send(kOrderCommand, WithOrder(order));
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.completionCount, 1u);
    EXPECT_EQ(result.through, Notification::DeviceRequestComplete);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.actualBytesTransferred, order.Bytes);
    // Two truths are compared, so the check works both ways: a Sender case must complete on this
    // thread, and an Other case must not.
    EXPECT_EQ(result.completingThread == std::this_thread::get_id(),
              GetParam().completedOn == Thread::Sender);
    EXPECT_EQ(adapter.PendingRequestCount(), 0u);
    EXPECT_EQ(TakeRules(), std::vector<std::string>{});
}

// An error status has to reach the client as the driver set it. Where the driver leaves the status
// alone, the client sees kStatusNotSetByDriver and not a success.
INSTANTIATE_TEST_SUITE_P(
    Host, GoodCompletion,
    ::testing::Values(
        GoodCase{"Inline", Order(TestCompleteNormally, STATUS_NOT_IMPLEMENTED, 12), STATUS_NOT_IMPLEMENTED,
                 Thread::Sender},
        GoodCase{"StatusLeftAlone", Order(TestCompleteNormally, STATUS_SUCCESS, 0, TRUE),
                 kStatusNotSetByDriver, Thread::Sender},
        GoodCase{"OnSystemThread", Order(TestCompleteOnThread, STATUS_SUCCESS, 64), STATUS_SUCCESS,
                 Thread::Other},
        GoodCase{"AtDispatchLevel", Order(TestCompleteAtDispatchLevel, STATUS_SUCCESS, 1),
                 STATUS_SUCCESS, Thread::Sender}),
    [](const auto& info) { return std::string(info.param.name); });

// The counts and the notification are what the client still sees although the rule was broken: a
// fault is reported, but the request ends all the same.
struct FaultCase {
    const char* name;
    TEST_COMPLETION how;
    std::string_view rule;
    unsigned completions;
    Notification through;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class FaultyCompletion : public HostTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultyCompletion, IsReportedAgainstTheDriver)
{
    RecordReports();
    Adapter& adapter = Start();
    TEST_ORDER order = Order(GetParam().how);
    const RequestResult result = adapter.Send(kOrderCommand, WithOrder(order));
    EXPECT_EQ(result.completionCount, GetParam().completions);
    EXPECT_EQ(result.through, GetParam().through);
    const auto reports = kernel::TakeVerifierReports();
    // Exactly one report is expected, so one fault must not set off a second rule as well.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rule, GetParam().rule);
    // The report has to name the test driver's module as the caller, not the host's own code.
    EXPECT_NE(reports[0].caller.find("host_test_minidriver"), std::string::npos)
        << reports[0].caller;
}

// Only Twice is recorded as two completions, and only AsStreamRequest ends through
// StreamRequestComplete.
INSTANTIATE_TEST_SUITE_P(
    Host, FaultyCompletion,
    ::testing::Values(
        FaultCase{"Twice", TestCompleteTwice, rules::CompletedTwice, 2,
                  Notification::DeviceRequestComplete},
        FaultCase{"UnderSpinLock", TestCompleteUnderSpinLock, rules::CompletedUnderSpinLock, 1,
                  Notification::DeviceRequestComplete},
        FaultCase{"AtApcLevel", TestCompleteAtApcLevel, rules::CompletedAtWrongIrql, 1,
                  Notification::DeviceRequestComplete},
        FaultCase{"WrongExtension", TestCompleteWrongExtension, rules::WrongDeviceExtension, 1,
                  Notification::DeviceRequestComplete},
        FaultCase{"AsStreamRequest", TestCompleteAsStreamRequest, rules::WrongNotification, 1,
                  Notification::StreamRequestComplete},
        FaultCase{"UnknownSrb", TestCompleteForeignSrb, rules::UnknownRequest, 1,
                  Notification::DeviceRequestComplete},
        FaultCase{"UnsupportedNotification", TestNotifyUnsupported,
                  rules::UnsupportedNotification, 1, Notification::DeviceRequestComplete},
        FaultCase{"WritePastItsArea", TestCompleteWritingPastArea, rules::WrittenOutsideBuffer, 1,
                  Notification::DeviceRequestComplete},
        FaultCase{"WriteBeforeItsArea", TestCompleteWritingBeforeArea,
                  rules::WrittenOutsideBuffer, 1, Notification::DeviceRequestComplete}),
    [](const auto& info) { return std::string(info.param.name); });

// The guard zones around a request's blocks name the request, the block
// and the first byte written outside it.
TEST_F(HostTest, AWriteOutsideABlockNamesTheRequestAndTheByte)
{
    RecordReports();
    Adapter& adapter = Start();
    // The extension's 48 bytes are numbered 0 to 47, so the first byte past the end is 48 and the
    // last one before the start is -1.
    for (const auto& [how, where] :
         {std::pair{TestCompleteWritingPastArea, std::string("at byte 48, past its end")},
          std::pair{TestCompleteWritingBeforeArea, std::string("at byte -1, before its start")}}) {
        TEST_ORDER order = Order(how);
        adapter.Send(kOrderCommand, WithOrder(order));
        // Reports are taken in each round, so the second round's single report is its own.
        const auto reports = kernel::TakeVerifierReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].detail.find("its 48-byte per-request extension written " + where),
                  std::string::npos)
            << reports[0].detail;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // detail begins with the request's name and code.
        EXPECT_EQ(reports[0].detail.rfind("SRB_GET_DEVICE_PROPERTY (0x105): ", 0), 0u)
            << reports[0].detail;
    }
    // The zones are armed again: a good request after them is not reported.
    TEST_ORDER good = Order(TestCompleteNormally);
    adapter.Send(kOrderCommand, WithOrder(good));
    EXPECT_EQ(TakeRules(), std::vector<std::string>{});
}

TEST_F(HostTest, RequestNeverCompletedIsReported)
{
    RecordReports();
    Adapter& adapter = Start();
    TEST_ORDER order = Order(TestCompleteNever);
    // The driver never completes this order, so the wait always runs its full length and the limit
    // is kept short.
    const RequestResult result =
        adapter.Send(kOrderCommand, WithOrder(order), std::chrono::milliseconds(20));
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.status, kStatusNotSetByDriver);
    EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(rules::RequestNotCompleted)});
    // Running out of time does not withdraw the request. It stays pending, which is why the
    // removal below reports the same rule a second time.
    EXPECT_EQ(adapter.PendingRequestCount(), 1u);
    driver_->RemoveAdapter(&adapter);
    EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(rules::RequestNotCompleted)});
}

// A gate a completion hook waits at until the test opens it.
class Gate {
public:
    // Marks the arrival, then blocks the calling thread until Open. The flags are set under the
    // lock and both waits test them, so it does not matter which side comes first. Since open_ is
    // never cleared, later arrivals pass straight through.
    void Arrive()
    {
        std::unique_lock<std::mutex> guard(lock_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
    }
    // Returns once some thread is inside Arrive, or at once if one has been there already.
    void AwaitArrival()
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return arrived_; });
    }
    // Wakes all waiters, because arrivals and the opening share one condition variable.
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

TEST_F(HostTest, HookRunsBeforeTheCompletionIsRecordedAndHoldsNoHostLock)
{
    Adapter& adapter = Start();
    TEST_ORDER held = Order(TestCompleteNormally, STATUS_SUCCESS, 1);
    TEST_ORDER passing = Order(TestCompleteNormally, STATUS_SUCCESS, 2);
    Gate gate;
    std::atomic<int> hookCalls{0};
    adapter.SetCompletionHook([&](const CompletionNotice& notice) {
        // The hook also sees the host's other commands, which must neither be counted nor held.
        if (notice.command != kOrderCommand)
            return;
        ++hookCalls;
        EXPECT_EQ(notice.through, Notification::DeviceRequestComplete);
        // Both requests have the same command, so the held one is told apart by the address of its
        // order.
        if (notice.srb->CommandData.PropertyInfo ==
            reinterpret_cast<PSTREAM_PROPERTY_DESCRIPTOR>(&held))
            gate.Arrive();
    });
    Request first;
    // TestCompleteNormally completes on the sending thread, so SendAsync does not return while the
    // hook waits. On the test's own thread nobody would be left to open the gate.
    std::thread sender([&] { first = adapter.SendAsync(kOrderCommand, WithOrder(held)); });
    gate.AwaitArrival();
    // The first completion is inside the hook: not yet visible, and the host
    // still takes and completes other requests.
    const RequestResult second = adapter.Send(kOrderCommand, WithOrder(passing));
    EXPECT_TRUE(second.completed);
    gate.Open();
    // The sender thread assigns first, so it may be read only after this join.
    sender.join();
    ASSERT_TRUE(first.Wait());
    // The second request was sent later but recorded earlier, so its place in the order of
    // completions must be the lower one.
    EXPECT_LT(second.order, first.Result().order);
    EXPECT_EQ(hookCalls, 2);
}

TEST_F(HostTest, RemovalWaitsForCallbacksStillInTheDriver)
{
    Adapter& adapter = Start();
    TEST_ORDER order = Order(TestCompleteNormally);
    Gate gate;
    adapter.SetCompletionHook([&](const CompletionNotice& notice) {
        if (notice.command == kOrderCommand)
            gate.Arrive();
    });
    // The sender has a thread of its own because it stays in the driver's callback until the gate
    // opens.
    std::thread sender([&] { adapter.SendAsync(kOrderCommand, WithOrder(order)); });
    gate.AwaitArrival();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        driver_->RemoveAdapter(&adapter);
        removed = true;
    });
    // Once the driver has seen SRB_UNINITIALIZE_DEVICE the removal is well under way, so finding
    // removed still false means that it is waiting and not merely that its thread has yet to
    // start.
    ASSERT_TRUE(Eventually([&] { return CommandsSeen().back() == SRB_UNINITIALIZE_DEVICE; }));
    EXPECT_FALSE(removed);
    // The module's receive callback goes on to take its lock in the
    // extension once the hook returns; the extension must still be there.
    gate.Open();
    sender.join();
    remover.join();
    EXPECT_TRUE(removed);
}

TEST_F(HostTest, ConcurrentSendersEachGetTheirOwnResult)
{
    RecordReports();
    Adapter& adapter = Start();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 40;
    std::vector<std::thread> senders;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            // The vector gets its full size at once, because requests hold the addresses of its
            // elements and growing it would move them.
            std::vector<TEST_ORDER> orders(kPerThread);
            std::vector<Request> requests;
            for (int i = 0; i < kPerThread; ++i) {
                // Tags differ across all threads: thread 2's item 5 gets 2005, which becomes both
                // its byte count and the low bits of its status, 0x400007D5. A result handed to
                // the wrong request therefore shows.
                const ULONG tag = static_cast<ULONG>(t * 1000 + i);
                // Every third order, 14 of a thread's 40, completes on another thread, so both
                // kinds of completion are mixed.
                orders[i] = Order(i % 3 == 0 ? TestCompleteOnThread : TestCompleteNormally,
                                       static_cast<NTSTATUS>(0x40000000 | tag), tag);
                requests.push_back(adapter.SendAsync(kOrderCommand, WithOrder(orders[i])));
            }
            // Waiting starts only after all 40 are sent, so requests from all senders can be
            // outstanding together.
            for (int i = 0; i < kPerThread; ++i) {
                const bool done = requests[i].Wait();
                const RequestResult result = requests[i].Result();
                if (!done || result.completionCount != 1 ||
                    result.status != orders[i].Status ||
                    result.actualBytesTransferred != orders[i].Bytes)
                    ++mismatches;
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(mismatches, 0);
    // The threads send 160 orders, and the other 3 commands are the host's own, which makes 163.
    EXPECT_EQ(CommandsSeen().size(), 3u + kThreads * kPerThread);
    EXPECT_EQ(adapter.PendingRequestCount(), 0u);
    EXPECT_EQ(TakeRules(), std::vector<std::string>{});
}

TEST_F(HostTest, CallsIntoTheDriverAreTimedOnlyWhileMeasuring)
{
    Adapter& adapter = Start();
    // The order lives only as long as this call, so the call waits for the completion before it
    // returns.
    auto sendOne = [&] {
        TEST_ORDER order = Order(TestCompleteNormally, STATUS_SUCCESS, 1);
        return adapter.SendAsync(kOrderCommand, WithOrder(order)).Wait();
    };
    ASSERT_TRUE(sendOne());
    // The counters are running totals, so the checks below use differences from this reading.
    const DriverCallCpu idle = DriverCallCpuSoFar();
    ASSERT_TRUE(sendOne());
    EXPECT_EQ(DriverCallCpuSoFar().calls, idle.calls) << "not measuring";

    MeasureDriverCallCpu(true);
    constexpr int kRequests = 5;
    for (int i = 0; i < kRequests; ++i)
        ASSERT_TRUE(sendOne());
    // Measuring stops before the totals are read, so the difference is exactly the five requests
    // sent in between.
    MeasureDriverCallCpu(false);
    const DriverCallCpu measured = DriverCallCpuSoFar();
    EXPECT_EQ(measured.calls - idle.calls, static_cast<uint64_t>(kRequests));
    EXPECT_GT(measured.cpuNs, idle.cpuNs);
}

}  // namespace
}  // namespace vexsim::host::testing

// Time-outs counted in the kernel's seconds, and cancel.
#include "sim/kernel/clock.h"
#include "tests/host/host_fixture.h"

namespace vexsim::host::testing {
namespace {

struct TimeoutCase {
    const char* name;
    ULONG timeoutSeconds;
    BOOLEAN rearm;
    // Running total of handler calls after each tick. Its length also sets how many ticks the test
    // makes, so it must not be empty.
    std::vector<LONG> callsAfterEachTick;
};

void PrintTo(const TimeoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class Timeouts : public HostTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(Timeouts, CallTheHandlerWhenTheCounterRunsOut)
{
    const TimeoutCase& c = GetParam();
    Adapter& adapter = Start();
    // Completing only on cancel keeps the request pending through all the ticks, so the time-out
    // handler alone decides the counts.
    TEST_ORDER order = Order(TestCompleteOnCancel, STATUS_SUCCESS, 0, FALSE, c.rearm);
    const Request request = adapter.SendAsync(kOrderCommand, WithOrder(order, c.timeoutSeconds));
    EXPECT_EQ(control_->TimeoutOriginalSeen, c.timeoutSeconds);
    EXPECT_EQ(control_->TimeoutCounterSeen, c.timeoutSeconds);
    std::vector<LONG> calls;
    for (size_t tick = 0; tick < c.callsAfterEachTick.size(); ++tick) {
        adapter.TickOneSecond();
        calls.push_back(Seen(control_->TimeoutCalls));
    }
    EXPECT_EQ(calls, c.callsAfterEachTick);
    // The host's own count for the request must agree with the one kept by the module.
    EXPECT_EQ(request.Result().timeoutCalls, static_cast<unsigned>(calls.back()));
    ASSERT_TRUE(adapter.Cancel(request));
    EXPECT_EQ(request.Result().status, STATUS_CANCELLED);
}

// With 3 seconds the counter runs out on the third tick. Unless re-armed it stays at 0 and the
// handler is not called again; re-armed to 3, it runs out again on the sixth tick. A time-out of 0
// means none, so the handler never runs and has no chance to re-arm.
INSTANTIATE_TEST_SUITE_P(
    Host, Timeouts,
    ::testing::Values(TimeoutCase{"Once", 3, FALSE, {0, 0, 1, 1, 1, 1, 1}},
                      TimeoutCase{"Rearmed", 3, TRUE, {0, 0, 1, 1, 1, 2, 2}},
                      TimeoutCase{"EverySecond", 1, TRUE, {1, 2, 3}},
                      TimeoutCase{"Never", 0, TRUE, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, DefaultTimeoutReachesTheDriver)
{
    Adapter& adapter = Start();
    TEST_ORDER order = Order(TestCompleteNormally);
    adapter.Send(kOrderCommand, WithOrder(order));
    // No time-out is passed to WithOrder, so the host's default must show up in both the original
    // value and the counter.
    EXPECT_EQ(control_->TimeoutOriginalSeen, kDefaultTimeoutSeconds);
    EXPECT_EQ(control_->TimeoutCounterSeen, kDefaultTimeoutSeconds);
}

TEST_F(HostTest, CompletedRequestIsNeverTimedOut)
{
    Adapter& adapter = Start();
    TEST_ORDER order = Order(TestCompleteNormally);
    // One second would run out on the first tick if the completed request were still being
    // counted.
    const RequestResult result = adapter.Send(kOrderCommand, WithOrder(order, 1));
    ASSERT_TRUE(result.completed);
    adapter.TickOneSecond();
    adapter.TickOneSecond();
    EXPECT_EQ(Seen(control_->TimeoutCalls), 0);
}

TEST_F(HostTest, RequestCompletedByItsTimeoutHandlerIsNotCalledAgain)
{
    RecordReports();
    Adapter& adapter = Start();
    // The handler sets the counter back to 1 and then completes the request. The two later ticks
    // would call it again if the host went by the counter alone. The final status is the one the
    // module stored on receiving the order.
    TEST_ORDER order = Order(TestCompleteOnTimeout, STATUS_CANCELLED, 0, FALSE, TRUE);
    const Request request = adapter.SendAsync(kOrderCommand, WithOrder(order, 1));
    for (int tick = 0; tick < 3; ++tick)
        adapter.TickOneSecond();
    EXPECT_EQ(Seen(control_->TimeoutCalls), 1);
    const RequestResult result = request.Result();
    EXPECT_EQ(result.completionCount, 1u);
    EXPECT_EQ(result.status, STATUS_CANCELLED);
    EXPECT_EQ(TakeRules(), std::vector<std::string>{});
}

// Completions on the driver's threads race the ticks that re-arm them.
TEST_F(HostTest, TicksRacingCompletionsStayReportFree)
{
    RecordReports();
    Adapter& adapter = Start();
    constexpr int kRequests = 120;
    // Built at full size before the first send, so the orders do not move while requests use them.
    std::vector<TEST_ORDER> orders(kRequests, Order(TestCompleteOnThread, STATUS_SUCCESS, 0,
                                                    FALSE, TRUE));
    std::vector<Request> requests;
    // The ticker touches only the adapter; the vector of requests stays with the main thread. With
    // a time-out of one second, any tick may catch a request that is just being completed.
    std::thread ticker([&] {
        for (int tick = 0; tick < kRequests; ++tick)
            adapter.TickOneSecond();
    });
    for (TEST_ORDER& order : orders)
        requests.push_back(adapter.SendAsync(kOrderCommand, WithOrder(order, 1)));
    ticker.join();
    for (const Request& request : requests) {
        ASSERT_TRUE(request.Wait());
        EXPECT_EQ(request.Result().completionCount, 1u);
    }
    EXPECT_EQ(TakeRules(), std::vector<std::string>{});
}

TEST_F(HostTest, TimerTicksWithVirtualTime)
{
    // Switched before the adapter and its timer start, so that the ticks follow the clock this
    // test moves.
    kernel::UseVirtualTime();
    Adapter& adapter = Start();
    adapter.StartTimer();
    TEST_ORDER order = Order(TestCompleteOnCancel);
    const Request request = adapter.SendAsync(kOrderCommand, WithOrder(order, 2));
    // The first tick takes the counter from 2 to 1, which is not yet a time-out.
    kernel::AdvanceVirtualTime(kernel::kSecond);
    ASSERT_TRUE(Eventually([&] { return adapter.TicksDone() == 1; }));
    EXPECT_EQ(Seen(control_->TimeoutCalls), 0);
    // One jump of three seconds must give three ticks, not one. The counter runs out on tick 2; a
    // re-armed one would run out again on tick 4 and make the count 2.
    kernel::AdvanceVirtualTime(3 * kernel::kSecond);
    ASSERT_TRUE(Eventually([&] { return adapter.TicksDone() == 4; }));
    EXPECT_EQ(Seen(control_->TimeoutCalls), 1);
    // The timer is stopped before the cancel and before real time returns, so no further tick gets
    // in between.
    adapter.StopTimer();
    EXPECT_TRUE(adapter.Cancel(request));
    kernel::UseRealTime();
}

TEST_F(HostTest, CancelReachesTheDriverOnlyWhilePending)
{
    Adapter& adapter = Start();
    TEST_ORDER held = Order(TestCompleteOnCancel);
    const Request request = adapter.SendAsync(kOrderCommand, WithOrder(held));
    EXPECT_FALSE(request.IsCompleted());
    EXPECT_TRUE(adapter.Cancel(request));
    ASSERT_TRUE(request.IsCompleted());
    EXPECT_EQ(request.Result().status, STATUS_CANCELLED);
    // A second cancel finds the request completed and is refused by the host, so the module's
    // count stays at 1.
    EXPECT_FALSE(adapter.Cancel(request));
    EXPECT_EQ(Seen(control_->CancelCalls), 1);
    EXPECT_EQ(request.Result().cancelCalls, 1u);
}

}  // namespace
}  // namespace vexsim::host::testing

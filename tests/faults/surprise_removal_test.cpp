// The board goes while streams are open: the host sends
// SRB_SURPRISE_REMOVAL, which the driver does not implement, then closes
// every open stream as it stands (no stop first) and removes the adapter.
// In every state of the capture stream, with reads queued or with
// DirectDraw, every request completes once, the driver unloads leaving no
// pool and no thread, and the verifier stays silent.
#include "tests/faults/fault_fixture.h"

namespace faulttest {
namespace {

using namespace vexsim;

struct RemovalCase {
    CaptureKind kind;
    KSSTATE state;
    int reads;  // queued before the removal
};

std::string CaseName(const ::testing::TestParamInfo<RemovalCase>& info)
{
    static const char* const kStates[] = {"Stop", "Acquire", "Pause", "Run"};
    return std::string(info.param.kind.name) + kStates[info.param.state] +
           std::to_string(info.param.reads) + "Reads";
}

std::vector<RemovalCase> Cases()
{
    std::vector<RemovalCase> cases;
    for (const CaptureKind& kind : {kVideoCapture, kVbiCapture}) {
        for (KSSTATE state : {KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            for (int reads : {0, 3})
                cases.push_back({kind, state, reads});
        }
    }
    return cases;
}

class SurpriseRemoval : public CaptureTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(SurpriseRemoval, OpenStreamsCloseAsTheyAreAndNothingIsLeft)
{
    const RemovalCase& c = GetParam();
    Stream& videoPort = Open(c.kind.port);
    ConnectVideoPort(videoPort);
    Run(videoPort);
    Stream& capture = Open(c.kind.stream);
    if (c.state != KSSTATE_STOP) {
        for (KSSTATE step : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            ASSERT_EQ(SetState(capture, step).status, STATUS_SUCCESS);
            if (step == c.state)
                break;
        }
    }
    std::vector<Request> reads;
    for (int i = 0; i < c.reads; i++)
        reads.push_back(Read(capture, c.kind.bytes));
    if (c.state == KSSTATE_RUN && c.reads > 0) {
        // The reads are DirectDraw's, one of them filled.
        ASSERT_TRUE(WaitUntilHeld(c.kind.device, size_t(c.reads)));
        Fields(c.kind.fieldsPerFrame);
    }

    const RequestResult removal = adapter_->Send(SRB_SURPRISE_REMOVAL);
    EXPECT_TRUE(removal.completed);
    EXPECT_EQ(removal.completionCount, 1u);
    EXPECT_EQ(removal.status, STATUS_NOT_IMPLEMENTED);

    const RequestResult captureClosed = Close(capture);
    EXPECT_EQ(captureClosed.status, STATUS_SUCCESS);
    EXPECT_EQ(captureClosed.completionCount, 1u);
    for (const Request& read : reads) {
        ASSERT_TRUE(read.IsCompleted()) << "a read outlived its stream's close";
        EXPECT_EQ(read.Result().completionCount, 1u);
        EXPECT_EQ(read.Result().status, STATUS_SUCCESS);
    }
    const RequestResult portClosed = Close(videoPort);
    EXPECT_EQ(portClosed.status, STATUS_SUCCESS);
    EXPECT_EQ(portClosed.completionCount, 1u);

    EXPECT_TRUE(Unload()) << "pool or threads left after unload";
    EXPECT_EQ(TakeReports(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Matrix, SurpriseRemoval, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace faulttest

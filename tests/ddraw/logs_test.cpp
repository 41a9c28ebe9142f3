// The logs keep their newest records and count what they dropped; ports
// and their capture devices stand on their own.
#include <memory>

#include "tests/ddraw/ddraw_fixture.h"

namespace ddrawtest {
namespace {

// Checks how the call log and the buffer-return log trim themselves to their limits, and how two
// open ports keep their capture devices apart. A test opens a port, attaches devices through
// Capture, hands them buffers and steps the port, then reads the logs, counters and buffer
// signals. The limits are state the whole fixture shares: they bind the calls made after they are
// set, and lowering one trims what is already logged.
class DxLogsTest : public DdrawTest {
protected:
    HANDLE Capture(const OpenPort& on, DWORD flags = DDOPENCAPTURE_VIDEO)
    {
        CaptureRequest request;
        request.flags = flags;
        const Opened capture = OpenCapture(on.kernelDirectDraw, on.kernelVideoPort, request);
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that
        // returns a value. After a failed open the test still goes on with the returned handle.
        EXPECT_EQ(capture.result, kOk);
        return capture.handle;
    }
};

TEST_F(DxLogsTest, FullCallLogDropsItsOldestCallsAndCountsThem)
{
    LogLimits limits;
    limits.calls = 3;
    SetLogLimits(limits);
    const OpenPort open = OpenClientPort();  // two calls
    // Three more calls make five against a limit of three, so the two from opening the port are
    // the ones pushed out.
    for (DWORD number : {1u, 2u, 3u})
        ASSERT_EQ(SetFieldNumber(open.kernelDirectDraw, open.kernelVideoPort, number), kOk);

    std::vector<DxApiCall> calls = CallLog();
    ASSERT_EQ(calls.size(), 3u);
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].function, DD_DXAPI_SET_VP_FIELD_NUMBER);
        EXPECT_EQ(calls[i].value, i + 1) << "oldest first";
    }
    EXPECT_EQ(DroppedFromLogs().calls, 2u);

    limits.calls = 1;
    // Lowering the limit trims the log at once, with no new call needed: two more records go, and
    // the dropped count rises from 2 to 4.
    SetLogLimits(limits);
    calls = CallLog();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value, 3u) << "a lower limit keeps the newest";
    EXPECT_EQ(DroppedFromLogs().calls, 4u);

    // Clearing also sets the dropped count back to zero, so a later count starts afresh.
    ClearCallLog();
    EXPECT_TRUE(CallLog().empty());
    EXPECT_EQ(DroppedFromLogs().calls, 0u);
}

TEST_F(DxLogsTest, EachDeviceKeepsItsNewestReturnsInTheOrderMade)
{
    LogLimits limits;
    limits.returnsPerDevice = 2;
    SetLogLimits(limits);
    const OpenPort open = OpenClientPort();
    const HANDLE video = Capture(open, DDOPENCAPTURE_VIDEO);
    const HANDLE vbi = Capture(open, DDOPENCAPTURE_VBI);
    // Each buffer sits behind its own pointer, so its address stays put while the vector grows and
    // a device still holds it.
    std::vector<std::unique_ptr<CaptureBuffer>> buffers;
    for (int i = 0; i < 3; ++i) {
        for (HANDLE capture : {video, vbi}) {
            buffers.push_back(std::make_unique<CaptureBuffer>());
            ASSERT_EQ(buffers.back()->Add(capture), kOk);
        }
    }
    Step(open.port, 3);  // fields 0, 1, 2 each fill one buffer of each device

    const std::vector<BufferReturn> returns = BufferReturns();
    // Three fields fill six buffers. With a limit of two per device, each device loses its return
    // for field 0, which leaves four records and two dropped.
    ASSERT_EQ(returns.size(), 4u);
    const struct {
        HANDLE capture;
        DWORD field;
    } expected[] = {{video, 1}, {vbi, 1}, {video, 2}, {vbi, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(returns[i].capture, expected[i].capture) << "return " << i;
        EXPECT_EQ(returns[i].fieldNumber, expected[i].field) << "return " << i;
    }
    EXPECT_EQ(DroppedFromLogs().returns, 2u);
    // Trimming the log does not touch the device's own counter, which still shows all three fills.
    EXPECT_EQ(CaptureDevice(video).counters.buffersFilled, 3u) << "the counters count on";
}

TEST_F(DxLogsTest, ResetRestoresTheLimits)
{
    LogLimits limits;
    limits.calls = 1;
    SetLogLimits(limits);
    // Had the limit of 1 survived, the log would hold one call and report four dropped.
    Reset();
    const OpenPort open = OpenClientPort();
    for (DWORD number : {1u, 2u, 3u})
        ASSERT_EQ(SetFieldNumber(open.kernelDirectDraw, open.kernelVideoPort, number), kOk);

    EXPECT_EQ(CallLog().size(), 5u);
    EXPECT_EQ(DroppedFromLogs().calls, 0u);
}

// Two boards: a field of one port fills only its own devices, and a buffer
// one device holds cannot go to a device of the other port.
TEST_F(DxLogsTest, PortsFillOnlyTheirOwnDevicesAndShareNoBuffer)
{
    const OpenPort first = OpenClientPort();
    const OpenPort second = OpenClientPort();
    const HANDLE firstCapture = Capture(first);
    const HANDLE secondCapture = Capture(second);
    CaptureBuffer firstBuffer;
    CaptureBuffer secondBuffer;
    ASSERT_EQ(firstBuffer.Add(firstCapture), kOk);
    ASSERT_EQ(secondBuffer.Add(secondCapture), kOk);
    // The first device still holds this buffer, so the second port's device refuses it, and
    // exactly one rule is recorded.
    EXPECT_EQ(firstBuffer.Add(secondCapture), kBadRecord);
    EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(rules::BufferAddedTwice)});

    Step(second.port);
    EXPECT_TRUE(secondBuffer.Signalled());
    // Stepping the second port must leave the first one wholly still: buffer unsignalled, still
    // held, and the next field number still 0.
    EXPECT_FALSE(firstBuffer.Signalled());
    EXPECT_EQ(CaptureDevice(firstCapture).held.size(), 1u);
    EXPECT_EQ(NextFieldNumber(first.port), 0u);

    Step(first.port);
    EXPECT_TRUE(firstBuffer.Signalled());
    EXPECT_EQ(firstBuffer.Add(secondCapture), kOk) << "once given back it may go anywhere";
}

}  // namespace
}  // namespace ddrawtest

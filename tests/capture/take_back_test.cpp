// A pause or stop takes every buffer back from DirectDraw. While DirectDraw
// keeps one, no buffer of the stream is completed; the change waits a
// limited time, fails leaving the stream as it was, and the buffers come
// back to the stream whenever DirectDraw gives them. The video and the VBI
// capture stream alike.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "sim/kernel/clock.h"
#include "sim/kernel/events.h"
#include "sim/kernel/rest.h"
#include "sim/kernel/spin_locks.h"
#include "sim/kernel/threads.h"
#include "streams/stream_extension.h"
#include "tests/capture/capture_fixture.h"

namespace capturetest {
namespace {

using namespace vexsim;

// The stream runs with three reads that DirectDraw holds.
class TakeBackTest : public CaptureTest {
protected:
    virtual const CaptureKind& Kind() const = 0;

    void SetUp() override
    {
        CaptureTest::SetUp();
        Stream& port = Open(Kind().port);
        ConnectVideoPort(port);
        capture_ = &Open(Kind().stream);
        Run(*capture_);
        for (int i = 0; i < 3; i++)
            reads_.push_back(NewRead());
        ASSERT_TRUE(WaitUntilHeld(Kind().device, 3));
    }

    Request NewRead() { return Read(*capture_, Kind().bytes); }

    // Waits until `done`, moving virtual time on a second at a time, but
    // only while the machine is at rest: the driver's threads first do all
    // they can, and only a wait for the clock is ended by its move.
    static bool MoveTimeUntil(const std::atomic<bool>& done)
    {
        return Eventually([&] {
            if (!done.load() && kernel::AtRest())
                kernel::AdvanceVirtualTime(kernel::kSecond);
            return done.load();
        });
    }

    // Sends `send` on another thread and moves virtual time on until it has
    // returned.
    template <typename Send>
    RequestResult AsTimePasses(Send send)
    {
        std::atomic<bool> done{false};
        RequestResult result;
        std::thread sender([&] {
            result = send();
            done.store(true);
        });
        EXPECT_TRUE(MoveTimeUntil(done));
        sender.join();
        return result;
    }
    RequestResult SetStateAsTimePasses(KSSTATE state)
    {
        return AsTimePasses([&] { return SetState(*capture_, state); });
    }

    KSSTATE ReportedState()
    {
        const Request get = capture_->SendControlAsync(SRB_GET_STREAM_STATE);
        EXPECT_TRUE(get.Wait(kEventually));
        return get.Srb()->CommandData.StreamState;
    }

    bool AnyCompleted(const std::vector<Request>& reads) const
    {
        for (const Request& read : reads)
            if (read.IsCompleted())
                return true;
        return false;
    }

    void ExpectEmpty(const std::vector<Request>& reads)
    {
        for (const Request& read : reads) {
            ASSERT_TRUE(read.Wait(kEventually));
            EXPECT_EQ(read.Result().status, STATUS_SUCCESS);
            EXPECT_EQ(read.StreamHeader()->DataUsed, 0u);
        }
    }

    // The buffers DirectDraw holds for the stream's device, oldest first.
    std::vector<PMDL> HeldMdls()
    {
        std::vector<PMDL> mdls;
        for (const ddraw::HeldBuffer& held : Device(Kind().device).held)
            mdls.push_back(held.mdl);
        return mdls;
    }
    static PMDL MdlOf(const Request& read) { return read.Srb()->Irp->MdlAddress; }

    // How often the read's buffer went to DirectDraw.
    size_t HandedOver(const Request& read)
    {
        size_t count = 0;
        for (const ddraw::DxApiCall& call : ddraw::CallLog(DD_DXAPI_ADDVPCAPTUREBUFFER)) {
            DDADDVPCAPTUREBUFF in{};
            count += call.Input(in) && in.pMDL == MdlOf(read);
        }
        return count;
    }

    // The capture thread, the only one waiting in the kernel here, sleeps.
    static bool ThreadSleeps() { return kernel::ThreadsWaiting() == 1; }

    PSTREAM_EXTENSION Extension() const
    {
        return static_cast<PSTREAM_EXTENSION>(capture_->StreamExtension());
    }

    Stream* capture_ = nullptr;
    std::vector<Request> reads_;
};

class TakeBack : public TakeBackTest, public ::testing::WithParamInterface<CaptureKind> {
protected:
    const CaptureKind& Kind() const override { return GetParam(); }
};

// The flush itself waits for DirectDraw: the stop follows it, and the two
// buffers returned at once are kept until the third comes.
TEST_P(TakeBack, StopWaitsForAFlushThatWaits)
{
    ddraw::HoldNextFlush(ddraw::FlushHold::UntilReleased, 1);
    Request stop;
    std::thread sender([&] {
        host::RequestParameters parameters;
        parameters.commandData.StreamState = KSSTATE_STOP;
        stop = capture_->SendControlAsync(SRB_SET_STREAM_STATE, parameters);
    });
    ASSERT_TRUE(ddraw::WaitForHeldFlush(kEventually));
    EXPECT_FALSE(AnyCompleted(reads_));
    ddraw::ReleaseHeldBuffers();
    sender.join();
    ASSERT_TRUE(stop.Wait(kEventually));
    EXPECT_EQ(stop.Result().status, STATUS_SUCCESS);
    ExpectEmpty(reads_);
}

// Closing a stream whose buffers DirectDraw still keeps stops it again,
// then closes its capture device, which gives them all back.
TEST_P(TakeBack, CloseTakesTheBuffersFromAClosedDevice)
{
    ddraw::HoldNextFlush(ddraw::FlushHold::ReturnLater);
    EXPECT_EQ(SetStateAsTimePasses(KSSTATE_STOP).status, STATUS_UNSUCCESSFUL);
    const HANDLE device = Device(Kind().device).handle;
    EXPECT_EQ(AsTimePasses([&] { return Close(*capture_); }).status, STATUS_SUCCESS);
    EXPECT_EQ(ddraw::CallLog(DD_DXAPI_FLUSHVPCAPTUREBUFFERS).size(), 2u);
    EXPECT_FALSE(ddraw::CaptureDevice(device).open);
    EXPECT_EQ(ddraw::CaptureDevice(device).counters.buffersClosed, 3u);
    ExpectEmpty(reads_);
}

// A stop that timed out is finished by DirectDraw's last buffer just as a
// second stop has reset the acknowledgement and not yet written its
// command: the first stop's late acknowledgement does not end the second,
// which returns only once the thread has carried it out, with every read
// back empty.
TEST_P(TakeBack, LateAcknowledgementDoesNotEndTheNextChange)
{
    ddraw::HoldNextFlush(ddraw::FlushHold::ReturnLater);
    EXPECT_EQ(SetStateAsTimePasses(KSSTATE_STOP).status, STATUS_UNSUCCESSFUL);
    PKSPIN_LOCK const lock = &Extension()->StreamSpinLock;
    PRKEVENT const ack = &Extension()->ThreadAckEvent;
    auto held = std::make_shared<std::atomic<bool>>(false);
    kernel::SetSpinLockHook([held, lock, ack](PKSPIN_LOCK taken, bool systemThread) {
        if (taken != lock || systemThread || held->exchange(true))
            return;
        // The second stop, between its reset of the acknowledgement and
        // its command: DirectDraw gives the buffers back now.
        ddraw::ReleaseHeldBuffers();
        EXPECT_TRUE(Eventually([ack] { return KeReadStateEvent(ack) == 1; }));
    });
    EXPECT_EQ(SetStateAsTimePasses(KSSTATE_STOP).status, STATUS_SUCCESS);
    kernel::SetSpinLockHook({});
    EXPECT_TRUE(held->load());
    EXPECT_EQ(KeReadStateEvent(ack), 0) << "the second stop's own acknowledgement was taken";
    ExpectEmpty(reads_);
}

// A late acknowledgement that comes while a pause or stop waits (that of
// an earlier change) does not lengthen its limit: the change gives up 5 s
// after its flush all the same.
TEST_P(TakeBack, LateAcknowledgementKeepsTheLimit)
{
    ddraw::HoldNextFlush(ddraw::FlushHold::ReturnLater);
    PRKEVENT const ack = &Extension()->ThreadAckEvent;
    std::atomic<bool> done{false};
    RequestResult stop;
    std::thread sender([&] {
        stop = SetState(*capture_, KSSTATE_STOP);
        done.store(true);
    });
    ASSERT_TRUE(Eventually([ack] { return kernel::IsAwaited(ack) && kernel::AtRest(); }));
    const LONGLONG flushed = kernel::SystemTime();
    kernel::AdvanceVirtualTime(3 * kernel::kSecond);
    ASSERT_TRUE(Eventually(kernel::AtRest));
    EXPECT_FALSE(done.load());
    KeSetEvent(ack, IO_NO_INCREMENT, FALSE);
    EXPECT_TRUE(MoveTimeUntil(done));
    sender.join();
    EXPECT_EQ(stop.status, STATUS_UNSUCCESSFUL);
    EXPECT_LE(kernel::SystemTime() - flushed, 6 * kernel::kSecond);
    ddraw::ReleaseHeldBuffers();
    ExpectEmpty(reads_);
}

// DirectDraw keeps the buffers and will not close the device either: the
// close completes none of the reads, whose buffers DirectDraw may still
// write, and waits for them however long it takes; once DirectDraw gives
// them back the reads complete empty and the close answers success.
TEST_P(TakeBack, CloseWaitsForADeviceThatStaysOpen)
{
    ddraw::HoldNextFlush(ddraw::FlushHold::ReturnLater);
    EXPECT_EQ(SetStateAsTimePasses(KSSTATE_STOP).status, STATUS_UNSUCCESSFUL);
    const HANDLE device = Device(Kind().device).handle;
    ddraw::FailNthCall(DD_DXAPI_CLOSEHANDLE, 1);
    std::atomic<bool> done{false};
    RequestResult closed;
    std::thread closer([&] {
        closed = Close(*capture_);
        done.store(true);
    });
    // The close has begun its stop's take-back; then a minute passes with
    // the machine at rest each second.
    PRKEVENT const ack = &Extension()->ThreadAckEvent;
    ASSERT_TRUE(Eventually([ack] { return kernel::IsAwaited(ack) && kernel::AtRest(); }));
    for (int second = 0; second < 60; second++) {
        ASSERT_TRUE(Eventually(kernel::AtRest));
        kernel::AdvanceVirtualTime(kernel::kSecond);
    }
    ASSERT_TRUE(Eventually(kernel::AtRest));
    EXPECT_FALSE(done.load()) << "the close gave up while DirectDraw held the buffers";
    EXPECT_FALSE(AnyCompleted(reads_));
    EXPECT_EQ(Device(Kind().device).heldBack.size(), 3u);

    ddraw::ReleaseHeldBuffers();
    EXPECT_TRUE(MoveTimeUntil(done));
    closer.join();
    EXPECT_EQ(closed.status, STATUS_SUCCESS);
    ExpectEmpty(reads_);
    const std::vector<ddraw::DxApiCall> closes = ddraw::CallLog(DD_DXAPI_CLOSEHANDLE);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_NE(closes[0].result, DWORD(DD_OK));
    EXPECT_EQ(closes[1].result, DWORD(DD_OK));
    EXPECT_FALSE(ddraw::CaptureDevice(device).open);
}

// A stream closed without a stop is stopped by its close.
TEST_P(TakeBack, CloseWithoutStopTakesTheBuffersBack)
{
    EXPECT_EQ(Close(*capture_).status, STATUS_SUCCESS);
    ExpectEmpty(reads_);
    EXPECT_EQ(ddraw::OpenKernelHandleCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Streams, TakeBack, ::testing::Values(kVideoCapture, kVbiCapture),
                         KindName);

// A change from RUN that takes the buffers back.
struct Change {
    const char* name;
    KSSTATE state;
};

const Change kChanges[] = {{"stop", KSSTATE_STOP}, {"pause", KSSTATE_PAUSE}};

class TakeBackChange : public TakeBackTest,
                       public ::testing::WithParamInterface<std::tuple<CaptureKind, Change>> {
protected:
    const CaptureKind& Kind() const override { return std::get<0>(GetParam()); }
    KSSTATE Requested() const { return std::get<1>(GetParam()).state; }

    // The change finished with no buffer left with DirectDraw, the late read
    // handed over `handedOver` times: a stop gives every read back empty, a
    // pause keeps them all for the next run.
    void ExpectEveryBufferBack(const RequestResult& change, const Request& late,
                               size_t handedOver)
    {
        EXPECT_EQ(change.status, STATUS_SUCCESS);
        EXPECT_EQ(HandedOver(late), handedOver);
        EXPECT_TRUE(HeldMdls().empty());
        std::vector<Request> all = reads_;
        all.push_back(late);
        if (Requested() == KSSTATE_STOP) {
            ExpectEmpty(all);
        } else {
            EXPECT_FALSE(AnyCompleted(all));
            ASSERT_EQ(SetState(*capture_, KSSTATE_RUN).status, STATUS_SUCCESS);
            ASSERT_TRUE(WaitUntilHeld(Kind().device, 4));
            EXPECT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
        }
    }
};

std::string KindAndChangeName(const ::testing::TestParamInfo<std::tuple<CaptureKind, Change>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// DirectDraw keeps the buffers past the limit: the change fails and the
// stream is still running, but it completes none of the buffers, cannot be
// run again, and a read that arrives meanwhile waits without going over.
// Once DirectDraw gives the buffers back the change is carried out after
// all: a stop completes every read empty, a pause keeps them for the next
// run, which hands them over in their order.
TEST_P(TakeBackChange, GivingUpLeavesTheStateAndKeepsTheBuffers)
{
    ddraw::HoldNextFlush(ddraw::FlushHold::ReturnLater);
    EXPECT_EQ(SetStateAsTimePasses(Requested()).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ReportedState(), KSSTATE_RUN);
    EXPECT_FALSE(AnyCompleted(reads_));
    EXPECT_EQ(Device(Kind().device).heldBack.size(), 3u);
    EXPECT_EQ(SetState(*capture_, KSSTATE_RUN).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ReportedState(), KSSTATE_RUN);

    const Request late = NewRead();
    EXPECT_FALSE(late.IsCompleted());
    // The read wakes the thread before any buffer comes back, so it has
    // been handed over by then if it was going to be.
    ddraw::ReleaseHeldBuffers();
    std::vector<Request> all = reads_;
    all.push_back(late);
    if (Requested() == KSSTATE_STOP) {
        ExpectEmpty(all);
        EXPECT_EQ(HandedOver(late), 0u);
        EXPECT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
        Run(*capture_);
    } else {
        ASSERT_TRUE(Eventually([] { return ddraw::BufferReturns().size() == 3; }));
        ASSERT_TRUE(Eventually(
            [&] { return SetState(*capture_, KSSTATE_RUN).status == STATUS_SUCCESS; }));
        ASSERT_TRUE(WaitUntilHeld(Kind().device, 4));
        EXPECT_FALSE(AnyCompleted(all));
        std::vector<PMDL> order;
        for (const Request& read : all)
            order.push_back(MdlOf(read));
        EXPECT_EQ(HeldMdls(), order);
        EXPECT_EQ(HandedOver(late), 1u);
        Fields(Kind().fieldsPerFrame);
        ASSERT_TRUE(reads_[0].Wait(kEventually));
        EXPECT_EQ(reads_[0].StreamHeader()->DataUsed, Kind().bytes);
        EXPECT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
        Run(*capture_);
    }
    // The stream works again.
    const Request read = NewRead();
    ASSERT_TRUE(WaitUntilHeld(Kind().device, 1));
    Fields(Kind().fieldsPerFrame);
    ASSERT_TRUE(read.Wait(kEventually));
    EXPECT_EQ(read.StreamHeader()->DataUsed, Kind().bytes);
    EXPECT_EQ(SetState(*capture_, KSSTATE_STOP).status, STATUS_SUCCESS);
}

// Holds the first attempt of a system thread to take `lock`.
class SpinLockGate : public Gate {
public:
    explicit SpinLockGate(PKSPIN_LOCK lock)
    {
        kernel::SetSpinLockHook([gate = Gate(*this), lock](PKSPIN_LOCK taken, bool systemThread) {
            if (taken == lock && systemThread)
                gate.Pass();
        });
    }
    ~SpinLockGate()
    {
        Open();
        kernel::SetSpinLockHook({});
    }
};

// A new read wakes the thread to hand it over, and a pause or stop begins,
// flushes and waits before the thread gets to the queue: the thread finds
// the change under the stream's lock and hands nothing over, so the change
// finishes with every buffer back at once.
TEST_P(TakeBackChange, HandOverStopsAtAChangeThatBeganFirst)
{
    ASSERT_TRUE(Eventually(ThreadSleeps));
    SpinLockGate gate(&Extension()->StreamSpinLock);
    const Request late = NewRead();
    ASSERT_TRUE(gate.WaitUntilHeld());

    std::atomic<bool> done{false};
    RequestResult change;
    std::thread sender([&] {
        change = SetState(*capture_, Requested());
        done.store(true);
    });
    EXPECT_TRUE(
        Eventually([] { return ddraw::CallLog(DD_DXAPI_FLUSHVPCAPTUREBUFFERS).size() == 1; }));
    gate.Open();
    EXPECT_TRUE(MoveTimeUntil(done));
    sender.join();
    ExpectEveryBufferBack(change, late, 0);
}

// The thread has seen the stream running and is about to hand a new read
// over when a pause or stop begins; the change writes its command only
// once the thread has let go of the stream's lock, so the flush after it
// finds the buffer the thread was handing over, and the change finishes
// with every buffer back.
TEST_P(TakeBackChange, CommandWaitsForAHandOverUnderWay)
{
    ASSERT_TRUE(Eventually(ThreadSleeps));
    PSTREAM_EXTENSION stream = Extension();
    SpinLockGate gate(&stream->StreamSpinLock);
    const Request late = NewRead();
    ASSERT_TRUE(gate.WaitUntilHeld());

    // The change has written the new state and is held as its command
    // begins.
    Gate commandBegins;
    kernel::SetEventResetHook([commandBegins, stream](PRKEVENT event, bool systemThread) {
        if (event == &stream->ThreadAckEvent && !systemThread)
            commandBegins.Pass();
    });
    std::atomic<bool> done{false};
    RequestResult change;
    std::thread sender([&] {
        change = SetState(*capture_, Requested());
        done.store(true);
    });
    EXPECT_TRUE(commandBegins.WaitUntilHeld());

    // The thread takes the lock and is held inside DirectDraw with the read.
    Gate handOver;
    std::atomic<bool> changeWentOn{false};
    ddraw::SetCallHook([handOver, &changeWentOn](DWORD function) {
        if (function == DD_DXAPI_ADDVPCAPTUREBUFFER)
            handOver.Pass();
        else if (function == DD_DXAPI_FLUSHVPCAPTUREBUFFERS)
            changeWentOn.store(true);
    });
    gate.Open();
    EXPECT_TRUE(handOver.WaitUntilHeld());

    // The change goes on until it waits for the lock, or flushes.
    kernel::SetSpinLockHook([stream, &changeWentOn](PKSPIN_LOCK lock, bool systemThread) {
        if (lock == &stream->StreamSpinLock && !systemThread)
            changeWentOn.store(true);
    });
    commandBegins.Open();
    EXPECT_TRUE(Eventually([&] { return changeWentOn.load(); }));
    handOver.Open();
    EXPECT_TRUE(MoveTimeUntil(done));
    sender.join();
    kernel::SetSpinLockHook({});
    kernel::SetEventResetHook({});
    ddraw::SetCallHook({});

    ExpectEveryBufferBack(change, late, 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, TakeBackChange,
                         ::testing::Combine(::testing::Values(kVideoCapture, kVbiCapture),
                                            ::testing::ValuesIn(kChanges)),
                         KindAndChangeName);

}  // namespace
}  // namespace capturetest

// Stream requests and states: which requests complete at once, the state
// table, the per-stream order of control requests and the buffers a pause
// or a stop takes back.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/host/adapter.h"
#include "sim/kernel/spin_locks.h"
#include "sim/kernel/threads.h"
#include "streams/stream_extension.h"
#include "tests/capture/capture_fixture.h"

namespace capturetest {
namespace {

using namespace vexsim;

class StreamState : public CaptureTest {
protected:
    // A capture stream on a connected video port.
    Stream& OpenCapture()
    {
        // The port stays open beside the capture stream and is remembered, because tests also run
        // it, propose formats to it and set a new surface through it.
        videoPort_ = &Open(STREAM_VIDEOPORT);
        ConnectVideoPort(*videoPort_);
        return Open(STREAM_CAPTURE);
    }

    // Sends the request asynchronously to keep hold of it: the answer lies in the request block,
    // not in the result. Status and byte count are handed out separately because a paused stream
    // reports its state with a status other than success.
    KSSTATE StateOf(Stream& stream, NTSTATUS* status, ULONG* bytes)
    {
        const Request get = stream.SendControlAsync(SRB_GET_STREAM_STATE);
        EXPECT_TRUE(get.Wait(kEventually));
        *status = get.Result().status;
        *bytes = get.Result().actualBytesTransferred;
        return get.Srb()->CommandData.StreamState;
    }

    // For tests that care only about the state; the status is dropped, so a paused stream needs no
    // special case.
    KSSTATE StateOf(Stream& stream)
    {
        NTSTATUS status;
        ULONG bytes;
        return StateOf(stream, &status, &bytes);
    }

    // MDLs of the video buffers DirectDraw holds now, in the order of its held list, so that
    // comparing the whole vector checks order as well as content.
    std::vector<PMDL> HeldMdls()
    {
        std::vector<PMDL> mdls;
        for (const ddraw::HeldBuffer& held : Device(DDOPENCAPTURE_VIDEO).held)
            mdls.push_back(held.mdl);
        return mdls;
    }

    static PMDL MdlOf(const Request& read) { return read.Srb()->Irp->MdlAddress; }

    PSTREAM_EXTENSION Extension(Stream& stream) const
    {
        return static_cast<PSTREAM_EXTENSION>(stream.StreamExtension());
    }

    // How often the read's buffer went to DirectDraw.
    static size_t HandedOver(const Request& read)
    {
        size_t count = 0;
        for (const ddraw::DxApiCall& call : ddraw::CallLog(DD_DXAPI_ADDVPCAPTUREBUFFER)) {
            DDADDVPCAPTUREBUFF in{};
            count += call.Input(in) && in.pMDL == MdlOf(read);
        }
        return count;
    }

    // Set by OpenCapture; null in tests that open their streams themselves.
    Stream* videoPort_ = nullptr;
};

// Two reasons for not waiting are covered: the capture stream is still stopped, while the other
// three streams answer a read at once even though they run.
TEST_F(StreamState, ReadsThatCannotWaitCompleteAtOnceAndEmpty)
{
    Stream& capture = OpenCapture();
    Stream& vbiPort = Open(STREAM_VPVBI);
    Stream& analog = Open(STREAM_ANALOGVIDEOINPUT);
    Run(*videoPort_);
    Run(vbiPort);
    Run(analog);
    for (Stream* stream : {&capture, videoPort_, &vbiPort, &analog}) {
        const Request read = Read(*stream, 64);
        ASSERT_TRUE(read.IsCompleted()) << "stream " << stream->StreamNumber();
        EXPECT_EQ(read.Result().status, STATUS_SUCCESS);
        EXPECT_EQ(read.StreamHeader()->DataUsed, 0u);
    }
    // A data command the stream does not know must fail, not get the empty success that a read
    // gets.
    host::DataParameters other;
    EXPECT_EQ(capture.SendData(SRB_UNKNOWN_STREAM_COMMAND, other).status, STATUS_NOT_IMPLEMENTED);
}

TEST_F(StreamState, GetStateReportsPauseAsNoDataYet)
{
    Stream& capture = OpenCapture();
    // The order matters, since each state is entered from the one before: stop, acquire, pause,
    // run and back to stop.
    const struct {
        KSSTATE state;
        NTSTATUS status;
    } cases[] = {{KSSTATE_ACQUIRE, STATUS_SUCCESS},
                 {KSSTATE_PAUSE, STATUS_NO_DATA_DETECTED},
                 {KSSTATE_RUN, STATUS_SUCCESS},
                 {KSSTATE_STOP, STATUS_SUCCESS}};
    for (const auto& c : cases) {
        ASSERT_EQ(SetState(capture, c.state).status, STATUS_SUCCESS);
        NTSTATUS status;
        ULONG bytes;
        EXPECT_EQ(StateOf(capture, &status, &bytes), c.state);
        EXPECT_EQ(status, c.status);
        // The four bytes of a KSSTATE are reported even when the status is
        // STATUS_NO_DATA_DETECTED, so the caller still gets the state.
        EXPECT_EQ(bytes, 4u);
    }
    // A state the table does not know changes nothing.
    EXPECT_EQ(SetState(capture, KSSTATE(7)).status, STATUS_SUCCESS);
    // The loop ended in KSSTATE_STOP, so the stream must still be there although the request for
    // state 7 reported success.
    EXPECT_EQ(StateOf(capture), KSSTATE_STOP);
}

TEST_F(StreamState, ControlRequestsOutsideTheTableAreNotImplemented)
{
    Stream& capture = OpenCapture();
    for (SRB_COMMAND command : {SRB_OPEN_MASTER_CLOCK, SRB_SET_DATA_FORMAT, SRB_BEGIN_FLUSH,
                                SRB_END_FLUSH, SRB_SET_STREAM_RATE})
        EXPECT_EQ(capture.SendControl(command).status, STATUS_NOT_IMPLEMENTED) << command;
}

TEST_F(StreamState, ProposedFormatMustBelongToTheStream)
{
    Stream& capture = OpenCapture();
    host::RequestParameters proposal;
    // This is the capture stream's own default format, so the same bytes are accepted by one
    // stream and find no match on the other.
    proposal.hostBuffer = DefaultFormat(STREAM_CAPTURE);
    EXPECT_EQ(capture.SendControl(SRB_PROPOSE_DATA_FORMAT, proposal).status, STATUS_SUCCESS);
    EXPECT_EQ(videoPort_->SendControl(SRB_PROPOSE_DATA_FORMAT, proposal).status, STATUS_NO_MATCH);
}

// The first state change is held inside its completion; the second, sent
// meanwhile, waits for it and is handled by the same thread after it.
TEST_F(StreamState, ControlRequestsOfOneStreamAreHandledInTurn)
{
    Stream& capture = OpenCapture();
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool open = false;
    // The hook blocks the thread that completes the first state change. The held flag lets later
    // completions through, and waiting on the condition releases the lock, so the test thread can
    // see held and later set open.
    adapter_->SetCompletionHook([&](const host::CompletionNotice& notice) {
        std::unique_lock<std::mutex> guard(lock);
        if (notice.command != SRB_SET_STREAM_STATE || held)
            return;
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    });
    host::RequestParameters pause;
    pause.commandData.StreamState = KSSTATE_PAUSE;
    host::RequestParameters run;
    run.commandData.StreamState = KSSTATE_RUN;

    Request first;
    // Sent from its own thread because the send may run the completion, and so the blocking hook,
    // before it returns; on the test thread nobody would be left to open the gate.
    std::thread sender([&] { first = capture.SendControlAsync(SRB_SET_STREAM_STATE, pause); });
    {
        std::unique_lock<std::mutex> guard(lock);
        // Only once the first request is inside its completion is it certain that the second one
        // arrives behind it.
        changed.wait(guard, [&] { return held; });
    }
    const Request second = capture.SendControlAsync(SRB_SET_STREAM_STATE, run);
    EXPECT_FALSE(second.IsCompleted());
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    // The sender thread assigns first, so it may be read only after the join.
    sender.join();
    ASSERT_TRUE(second.Wait(kEventually));
    // The hook refers to locals of this test and must be gone before they are.
    adapter_->SetCompletionHook({});
    EXPECT_EQ(first.Result().status, STATUS_SUCCESS);
    EXPECT_EQ(second.Result().status, STATUS_SUCCESS);
    EXPECT_LT(first.Result().order, second.Result().order);
    EXPECT_EQ(second.Result().completingThread, first.Result().completingThread);
    // Run is the later request; handled the other way round, the two would leave the stream
    // paused.
    EXPECT_EQ(StateOf(capture), KSSTATE_RUN);
}

// Three buffers with DirectDraw and one it refused: paused, the three come
// back in their order ahead of the fourth, and running again hands all
// four over in that order.
TEST_F(StreamState, PauseTakesTheBuffersBackInOrder)
{
    Stream& capture = OpenCapture();
    Run(capture);
    std::vector<Request> reads;
    for (int i = 0; i < 3; i++)
        reads.push_back(Read(capture, kFrameBytes));
    // The first three must have been accepted before the refusal is armed, or it could hit one of
    // them instead of the fourth.
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 3));
    ddraw::RefuseBuffers(1);
    reads.push_back(Read(capture, kFrameBytes));
    // Four logged calls mean three accepted and one refused, so the fourth read has been offered
    // before the pause begins.
    ASSERT_TRUE(Eventually([] { return ddraw::CallLog(DD_DXAPI_ADDVPCAPTUREBUFFER).size() == 4; }));

    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    EXPECT_TRUE(HeldMdls().empty());
    // Three, not four: the refused buffer never was with DirectDraw, so the flush does not count
    // it.
    EXPECT_EQ(Device(DDOPENCAPTURE_VIDEO).counters.buffersFlushed, 3u);
    for (const Request& read : reads)
        EXPECT_FALSE(read.IsCompleted());

    ASSERT_EQ(SetState(capture, KSSTATE_RUN).status, STATUS_SUCCESS);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 4));
    std::vector<PMDL> expected;
    for (const Request& read : reads)
        expected.push_back(MdlOf(read));
    EXPECT_EQ(HeldMdls(), expected);

    // Two fields make one frame, which fills the oldest buffer. It is the first read, and its
    // frame is number 1.
    Fields(2);
    ASSERT_TRUE(reads[0].Wait(kEventually));
    EXPECT_EQ(reads[0].StreamHeader()->DataUsed, kFrameBytes);
    EXPECT_EQ(VideoFrameInfo(reads[0]).PictureNumber, 1);
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
}

TEST_F(StreamState, StopCompletesEveryReadEmpty)
{
    Stream& capture = OpenCapture();
    Run(capture);
    std::vector<Request> reads;
    for (int i = 0; i < 3; i++)
        reads.push_back(Read(capture, kFrameBytes));
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 3));
    // Nothing waits here for the refusals, so the stop must find these two reads wherever they are
    // on their way to DirectDraw.
    ddraw::RefuseBuffers(2);
    reads.push_back(Read(capture, kFrameBytes));
    reads.push_back(Read(capture, kFrameBytes));

    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    for (const Request& read : reads) {
        // Checked without waiting: the reads must be back by the time the stop itself has
        // completed.
        ASSERT_TRUE(read.IsCompleted());
        EXPECT_EQ(read.Result().status, STATUS_SUCCESS);
        EXPECT_EQ(read.StreamHeader()->DataUsed, 0u);
    }
    // Stopped again, the stream takes back what it no longer has.
    EXPECT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
}

// Frame numbers start over from a stop; a pause keeps them.
TEST_F(StreamState, PauseFromStopStartsTheFramesOver)
{
    Stream& capture = OpenCapture();
    Run(capture);
    Request read = Read(capture, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    // Six fields are three frames lost while the read waits. The next two fields then make frame
    // 4, with a drop count of 3.
    ddraw::SkipFields(port_, 6);
    Fields(2);
    ASSERT_TRUE(read.Wait(kEventually));
    EXPECT_EQ(VideoFrameInfo(read).PictureNumber, 4);
    EXPECT_EQ(VideoFrameInfo(read).DropCount, 3);

    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    Run(capture);
    // The numbering has restarted: fields 2 and 3 make frame 1 with nothing dropped, where going
    // on from the first run would have given a higher number.
    EXPECT_EQ(ddraw::NextFieldNumber(port_), 2u);
    read = Read(capture, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    Fields(2);
    ASSERT_TRUE(read.Wait(kEventually));
    EXPECT_EQ(VideoFrameInfo(read).PictureNumber, 1);
    EXPECT_EQ(VideoFrameInfo(read).DropCount, 0);
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
}

// Lost surfaces keep a stream from starting until the client sets a new
// one; a running stream may still pause.
TEST_F(StreamState, LostSurfacesBlockStartingUntilANewSurface)
{
    Stream& capture = OpenCapture();
    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    ASSERT_EQ(SetState(capture, KSSTATE_RUN).status, STATUS_SUCCESS);
    // From here on the surfaces are lost. Pausing the running stream still works, but running
    // again from pause is refused and leaves the state as it was.
    ddraw::FireDisplayModeChange();
    EXPECT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    EXPECT_EQ(SetState(capture, KSSTATE_RUN).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StateOf(capture), KSSTATE_PAUSE);
    EXPECT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    // Acquire is allowed without surfaces; the step from there to pause is the one refused.
    EXPECT_EQ(SetState(capture, KSSTATE_ACQUIRE).status, STATUS_SUCCESS);
    EXPECT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StateOf(capture), KSSTATE_ACQUIRE);
    EXPECT_EQ(SetState(*videoPort_, KSSTATE_RUN).status, STATUS_UNSUCCESSFUL);

    // One new surface, set on the video port, lets both the capture stream and the port start
    // again.
    EXPECT_EQ(SetPortProperty(*videoPort_, KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE, surface_),
              STATUS_SUCCESS);
    Run(capture);
    EXPECT_EQ(SetState(*videoPort_, KSSTATE_RUN).status, STATUS_SUCCESS);
    EXPECT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
}

TEST_F(StreamState, PauseFailsWithoutACaptureDevice)
{
    Stream& capture = OpenCapture();
    // Only the next open is refused. The failed pause must leave the stream stopped and able to
    // try again, which the last request shows.
    ddraw::RefuseNextOpen(ddraw::OpenKind::CaptureDevice);
    EXPECT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StateOf(capture), KSSTATE_STOP);
    EXPECT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
}

TEST_F(StreamState, VideoPortStreamsSwitchTheDecoderOutput)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    board::DecoderChip& chip = BoardOf().Chip();
    // Only bit 0x80 is compared, and only against its value before the run, so the test depends
    // neither on its polarity nor on the register's other bits.
    const uint8_t off = chip.Register(0x16);
    Run(videoPort);
    const uint8_t on = chip.Register(0x16);
    EXPECT_NE(on & 0x80, off & 0x80);
    ASSERT_EQ(SetState(videoPort, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_EQ(chip.Register(0x16) & 0x80, off & 0x80);
}

// A read that arrives while a stop is carried out is completed, never
// left queued: here it arrives from inside the stop's own completions.
TEST_F(StreamState, ReadDuringAStopIsCompleted)
{
    Stream& capture = OpenCapture();
    Run(capture);
    const Request first = Read(capture, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    std::atomic<bool> sent{false};
    std::mutex lock;
    Request late;
    // Reacts once, to the completion of the first read, which the stop causes. The exchange is
    // reached only for that request, so other completions do not use up the one shot, and the late
    // read's own completion sends no further read.
    adapter_->SetCompletionHook([&](const host::CompletionNotice& notice) {
        if (notice.srb != first.Srb() || sent.exchange(true))
            return;
        // Sent before the lock is taken, so the lock is not held while the driver handles the
        // read.
        const Request read = Read(capture, kFrameBytes);
        std::lock_guard<std::mutex> guard(lock);
        late = read;
    });
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    adapter_->SetCompletionHook({});
    std::lock_guard<std::mutex> guard(lock);
    // An empty request here would mean the hook never sent its read and the test had shown
    // nothing.
    ASSERT_TRUE(late);
    ASSERT_TRUE(late.Wait(kEventually));
    EXPECT_EQ(late.StreamHeader()->DataUsed, 0u);
}

// Reads sent without pause from another thread through a run of starts
// and stops: every one completes.
TEST_F(StreamState, ReadsRacingStopsAllComplete)
{
    Stream& capture = OpenCapture();
    std::atomic<bool> sending{true};
    std::vector<Request> reads;
    // No field arrives, so every read may share one client buffer.
    std::vector<uint8_t> memory(kFrameBytes);
    std::thread reader([&] {
        host::DataParameters data;
        data.clientMemory = memory.data();
        data.clientBytes = kFrameBytes;
        while (sending.load() && reads.size() < 5000)
            reads.push_back(capture.SendDataAsync(SRB_READ_DATA, data));
    });
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
        ASSERT_EQ(SetState(capture, KSSTATE_RUN).status, STATUS_SUCCESS);
        ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    }
    sending.store(false);
    reader.join();
    for (const Request& read : reads)
        ASSERT_TRUE(read.Wait(kEventually));
}

// A tuner change is held only while a VBI stream is open and the analog
// input is not stopped, and only as a whole KS_TVTUNER_CHANGE_INFO; a
// newer one gives the held one back.
TEST_F(StreamState, TunerChangesWaitForTheVbiStream)
{
    Stream& analog = Open(STREAM_ANALOGVIDEOINPUT);
    host::DataParameters change;
    change.buffer.assign(sizeof(KS_TVTUNER_CHANGE_INFO), 0);
    host::DataParameters other;
    // One byte longer than the structure, 17 instead of 16, so it is not taken for a tuner change.
    other.buffer.assign(sizeof(KS_TVTUNER_CHANGE_INFO) + 1, 0);

    Run(analog);
    // The three cases each lack one condition: first the VBI stream, then a started analog input,
    // then the exact size. Each write therefore completes at once.
    EXPECT_TRUE(analog.SendDataAsync(SRB_WRITE_DATA, change).IsCompleted()) << "no VBI stream";
    Stream& vbi = Open(STREAM_VBI);
    ASSERT_EQ(SetState(analog, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_TRUE(analog.SendDataAsync(SRB_WRITE_DATA, change).IsCompleted()) << "stopped";
    Run(analog);
    EXPECT_TRUE(analog.SendDataAsync(SRB_WRITE_DATA, other).IsCompleted()) << "17 bytes";

    const Request first = analog.SendDataAsync(SRB_WRITE_DATA, change);
    EXPECT_FALSE(first.IsCompleted());
    // Only one change is held at a time: sending the second completes the first with success and
    // takes its place, until closing the VBI stream releases it too.
    const Request second = analog.SendDataAsync(SRB_WRITE_DATA, change);
    EXPECT_TRUE(first.IsCompleted());
    EXPECT_EQ(first.Result().status, STATUS_SUCCESS);
    EXPECT_FALSE(second.IsCompleted());
    Close(vbi);
    EXPECT_TRUE(second.IsCompleted());
}

// A read the host cancelled while DirectDraw held it comes back empty.
TEST_F(StreamState, CancelledReadComesBackEmpty)
{
    Stream& capture = OpenCapture();
    Run(capture);
    const Request read = Read(capture, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    EXPECT_TRUE(adapter_->Cancel(read));
    // The cancel is accepted, but the read stays pending while DirectDraw holds its buffer; the
    // frame made by the next two fields brings it back.
    EXPECT_FALSE(read.IsCompleted());
    Fields(2);
    ASSERT_TRUE(read.Wait(kEventually));
    EXPECT_EQ(read.Result().status, STATUS_SUCCESS);
    EXPECT_EQ(read.StreamHeader()->DataUsed, 0u);
    // A read that was not cancelled would carry picture number 1 here; the cancelled one gets no
    // frame information.
    EXPECT_EQ(VideoFrameInfo(read).PictureNumber, 0);
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
}

// A read that can hold no frame (no buffer descriptor, or a buffer smaller
// than the format's image) completes at once, empty and with success, and
// never goes to DirectDraw; one that holds the image exactly goes over.
TEST_F(StreamState, ReadsThatCannotHoldAFrameAreNotHandedOver)
{
    Stream& capture = OpenCapture();
    Stream& vbiPort = Open(STREAM_VPVBI);
    ConnectVideoPort(vbiPort);
    Stream& vbi = Open(STREAM_VBI);
    Run(capture);
    Run(vbi);
    struct Case {
        Stream* stream;
        ULONG bytes;
        bool withoutMdl;
    };
    const Case refused[] = {{&capture, kFrameBytes - 1, false},
                            {&capture, kFrameBytes, true},
                            {&vbi, kVbiBytes - 1, false},
                            {&vbi, kVbiBytes, true}};
    for (const Case& c : refused) {
        host::DataParameters data;
        data.buffer.assign(c.bytes, 0);
        data.withoutMdl = c.withoutMdl;
        const Request read = c.stream->SendDataAsync(SRB_READ_DATA, data);
        ASSERT_TRUE(read.IsCompleted()) << c.bytes << " bytes, MDL " << !c.withoutMdl;
        EXPECT_EQ(read.Result().status, STATUS_SUCCESS);
        EXPECT_EQ(read.StreamHeader()->DataUsed, 0u);
    }
    EXPECT_TRUE(ddraw::CallLog(DD_DXAPI_ADDVPCAPTUREBUFFER).empty());

    const Request frame = Read(capture, kFrameBytes);
    const Request lines = Read(vbi, kVbiBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VBI, 1));
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    ASSERT_EQ(SetState(vbi, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_TRUE(frame.IsCompleted());
    EXPECT_TRUE(lines.IsCompleted());
}

// RUN to ACQUIRE changes only the state: the buffers stay with DirectDraw
// and a filled one still completes with its frame. The PAUSE after it
// takes the buffers still out back before it starts the frames over, and
// they wait for the next RUN.
TEST_F(StreamState, AcquireKeepsTheBuffersUntilThePause)
{
    Stream& capture = OpenCapture();
    Run(capture);
    const Request first = Read(capture, kFrameBytes);
    const Request second = Read(capture, kFrameBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 2));

    ASSERT_EQ(SetState(capture, KSSTATE_ACQUIRE).status, STATUS_SUCCESS);
    EXPECT_TRUE(ddraw::CallLog(DD_DXAPI_FLUSHVPCAPTUREBUFFERS).empty());
    EXPECT_EQ(HeldMdls().size(), 2u);
    Fields(2);
    ASSERT_TRUE(first.Wait(kEventually));
    EXPECT_EQ(first.StreamHeader()->DataUsed, kFrameBytes);
    EXPECT_GT(VideoFrameInfo(first).PictureNumber, 0);

    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    EXPECT_EQ(ddraw::CallLog(DD_DXAPI_FLUSHVPCAPTUREBUFFERS).size(), 1u);
    EXPECT_TRUE(HeldMdls().empty());
    EXPECT_FALSE(second.IsCompleted());
    EXPECT_EQ(Extension(capture)->FrameInfo.VideoFrameInfo.PictureNumber, 0);

    ASSERT_EQ(SetState(capture, KSSTATE_RUN).status, STATUS_SUCCESS);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    EXPECT_EQ(HandedOver(second), 2u);
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_TRUE(second.IsCompleted());
}

// RUN to ACQUIRE, and a filled VBI buffer that the thread has just had
// back and is completing (held as it takes the adapter's lock for the
// tuner fields) when the PAUSE comes: the PAUSE waits for the thread before
// it clears the frame information, so the read carries its own frame's.
TEST_F(StreamState, PauseAfterAcquireWaitsForTheFrameBeingCompleted)
{
    OpenCapture();
    Stream& vbiPort = Open(STREAM_VPVBI);
    ConnectVideoPort(vbiPort);
    Stream& vbi = Open(STREAM_VBI);
    Run(vbi);
    PSTREAM_EXTENSION stream = Extension(vbi);
    const Request read = Read(vbi, kVbiBytes);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VBI, 1));
    ASSERT_EQ(SetState(vbi, KSSTATE_ACQUIRE).status, STATUS_SUCCESS);

    Gate completing;
    kernel::SetSpinLockHook([&, stream](PKSPIN_LOCK lock, bool systemThread) {
        if (systemThread && lock != &stream->StreamSpinLock)
            completing.Pass();
    });
    Fields(2);
    ASSERT_TRUE(completing.WaitUntilHeld());
    std::atomic<bool> paused{false};
    std::thread pauser([&] {
        EXPECT_EQ(SetState(vbi, KSSTATE_PAUSE).status, STATUS_SUCCESS);
        paused.store(true);
    });
    EXPECT_TRUE(
        Eventually([&] { return paused.load() || kernel::IsAwaited(&stream->ThreadAckEvent); }));
    EXPECT_FALSE(paused.load()) << "the pause did not wait for the frame being completed";
    completing.Open();
    pauser.join();
    kernel::SetSpinLockHook({});

    ASSERT_TRUE(read.IsCompleted());
    const DWORD field = static_cast<PSRB_EXTENSION>(read.Srb()->SRBExtension)->BuffInfo.dwFieldNumber;
    EXPECT_GT(field, 0u);
    EXPECT_EQ(VbiFrameInfo(read).PictureNumber, LONGLONG(field));
    EXPECT_EQ(stream->FrameInfo.VbiFrameInfo.PictureNumber, 0);
    ASSERT_EQ(SetState(vbi, KSSTATE_STOP).status, STATUS_SUCCESS);
}

// A read arrives just as a stop begins: it found the stream paused, and
// looks at the state again only once the stop has written STOP. Then the
// stream pauses again and a new read is sent. The late read is either in
// the queue the stop empties or completes by itself; it never completes
// the new read, which waits for the next RUN and comes back filled.
TEST_F(StreamState, ReadArrivingAsAStopBeginsLeavesLaterReadsAlone)
{
    Stream& capture = OpenCapture();
    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    PSTREAM_EXTENSION stream = Extension(capture);
    Gate readerQueues;  // the late read, before it takes the stream's lock
    Gate readerAgain;   // the late read, at the stream's lock a second time
    std::atomic<bool> readerDone{false};
    std::atomic<std::thread::id> readerId{};
    const std::thread::id stopper = std::this_thread::get_id();
    std::atomic<bool> stopHeld{false};
    kernel::SetSpinLockHook([&, stream](PKSPIN_LOCK lock, bool systemThread) {
        if (lock != &stream->StreamSpinLock || systemThread)
            return;
        if (std::this_thread::get_id() == readerId.load()) {
            if (!stopHeld.load())
                readerQueues.Pass();
            else
                readerAgain.Pass();
        } else if (std::this_thread::get_id() == stopper &&
                   __atomic_load_n(&stream->State, __ATOMIC_RELAXED) == KSSTATE_STOP &&
                   !stopHeld.exchange(true)) {
            // The stop has written its state and is about to command the
            // thread: the late read goes on until it is done or comes back
            // to the lock.
            readerQueues.Open();
            EXPECT_TRUE(Eventually([&] { return readerDone.load() || readerAgain.IsHeld(); }));
        }
    });
    Request late;
    std::thread reader([&] {
        readerId.store(std::this_thread::get_id());
        late = Read(capture, kFrameBytes);
        readerDone.store(true);
    });
    ASSERT_TRUE(readerQueues.WaitUntilHeld());
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    ASSERT_TRUE(stopHeld.load());

    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    const Request next = Read(capture, kFrameBytes);
    readerAgain.Open();
    reader.join();
    kernel::SetSpinLockHook({});
    ASSERT_TRUE(late.Wait(kEventually));
    EXPECT_EQ(late.StreamHeader()->DataUsed, 0u);
    EXPECT_FALSE(next.IsCompleted()) << "a read of a paused stream waits";

    ASSERT_EQ(SetState(capture, KSSTATE_RUN).status, STATUS_SUCCESS);
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, 1));
    Fields(2);
    ASSERT_TRUE(next.Wait(kEventually));
    EXPECT_EQ(next.StreamHeader()->DataUsed, kFrameBytes);
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
}

}  // namespace
}  // namespace capturetest

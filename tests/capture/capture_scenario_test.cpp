// Capture as an application does it: intersect, open, hand the video port
// over, run, read frame after frame, pause, run again, stop, close.
#include <deque>

#include "sim/kernel/clock.h"
#include "streams/stream_extension.h"
#include "tests/capture/capture_fixture.h"

namespace capturetest {
namespace {

using namespace vexsim;

// Buffers the application keeps queued.
constexpr size_t kQueued = 4;

// Drives whole capture sessions through the driver's streams against the simulated DirectDraw and
// checks what the client gets back. A test opens a port stream and connects it before it runs the
// capturing stream, queues reads, and waits until DirectDraw holds them before it lets fields
// arrive. The video test checks each frame against a picture rebuilt from the field number drawn
// in it, while a running picture number and drop total carry over from one CaptureFrames call to
// the next. The VBI test follows three single fields and a tuner change written on another stream.
class CaptureScenario : public CaptureTest {
protected:
    // The 240 lines of the field as DirectDraw's test pattern draws them.
    std::vector<uint8_t> Picture(DWORD field)
    {
        ddraw::FieldPicture picture;
        picture.fieldNumber = field;
        picture.polarity = field % 2;
        // at() throws for a field whose arrival time was not recorded, so only fields that really
        // came can be rebuilt.
        picture.timeStamp = fieldTimes_.at(field);
        picture.kind = DDOPENCAPTURE_VIDEO;
        picture.startLine = 0;
        picture.endLine = 239;
        std::vector<uint8_t> bytes(kFrameBytes);
        ddraw::WriteTestPattern(picture, bytes.data(), bytes.size());
        return bytes;
    }

    // What a frame must say about the field it came from. The frames
    // between the last one and this one count as dropped.
    void ExpectFrame(const Request& read, LONGLONG clockStart)
    {
        // The ASSERT macros return from this helper only, which is why it is void; the calling
        // test goes on.
        ASSERT_TRUE(read.Wait(kEventually));
        const RequestResult result = read.Result();
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        const KSSTREAM_HEADER& header = *read.StreamHeader();
        ASSERT_EQ(header.DataUsed, kFrameBytes);
        const std::vector<uint8_t> data = read.Data();
        // The field number is read from the pixels, not from the header, so the header values
        // below are checked against an independent source.
        const DWORD field = ddraw::BurntInFieldNumber(data.data());
        ASSERT_EQ(field % 2, 0u) << "only even fields begin a frame";
        EXPECT_EQ(data, Picture(field)) << "field " << field;
        const LONGLONG picture = field / 2;
        // With pictures 60 and 63 in succession this gives 63 - 60 - 1 = 2; neighbouring pictures
        // give 0.
        const LONGLONG dropped = picture - lastPicture_ - 1;
        drops_ += dropped;
        lastPicture_ = picture;

        const KS_FRAME_INFO info = VideoFrameInfo(read);
        EXPECT_EQ(info.PictureNumber, picture);
        // DropCount is the total since the stream began, while the discontinuity flag below marks
        // just the frame that follows a gap.
        EXPECT_EQ(info.DropCount, drops_);
        ULONG options = KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT |
                        KSSTREAM_HEADER_OPTIONSF_DURATIONVALID | KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
        if (dropped > 0)
            options |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        EXPECT_EQ(header.OptionsFlags, options) << "picture " << picture;
        EXPECT_EQ(header.Duration, 2 * kFieldPeriod);
        // The master clock stood at 0 at system time clockStart, so the field's system time less
        // clockStart is its time on that clock.
        EXPECT_EQ(header.PresentationTime.Time, fieldTimes_.at(field) - clockStart);
        EXPECT_EQ(header.PresentationTime.Numerator, 1u);
        EXPECT_EQ(header.PresentationTime.Denominator, 1u);
    }

    // One frame per two fields; the oldest queued read takes it and a new
    // read takes its place. A skip makes the port jump that many fields.
    void CaptureFrames(Stream& capture, std::deque<Request>& queued, int frames,
                       LONGLONG clockStart, int skipAt = -1)
    {
        for (int frame = 0; frame < frames; frame++) {
            // The skip comes before the fields, so the frame with this index reports the gap.
            // After picture 60, which began at field 120, a skip of 4 makes the next frame begin
            // at field 126, picture 63.
            if (frame == skipAt)
                ddraw::SkipFields(port_, 4);
            Fields(2);
            ExpectFrame(queued.front(), clockStart);
            completed_.push_back(queued.front());
            queued.pop_front();
            // The new read joins behind those still queued, so the next frame has a buffer waiting
            // even if this one is handed over late.
            queued.push_back(Read(capture, kFrameBytes));
        }
    }

    LONGLONG lastPicture_ = 0;
    LONGLONG drops_ = 0;
    std::vector<Request> completed_;
};

TEST_F(CaptureScenario, ThreeHundredFramesThroughPauseAndStop)
{
    const std::vector<uint8_t> format = DefaultFormat(STREAM_CAPTURE);
    ASSERT_EQ(format.size(), sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    Stream& capture = Open(STREAM_CAPTURE, format);

    host::MasterClock clock;
    clock.SetTime(0);
    // Taken right after the clock is set to 0, before virtual time moves; ExpectFrame relies on
    // the two moments being the same.
    const LONGLONG clockStart = kernel::SystemTime();
    ASSERT_EQ(capture.IndicateMasterClock(&clock).status, STATUS_SUCCESS);
    Run(videoPort);
    Run(capture);

    std::deque<Request> queued;
    for (size_t i = 0; i < kQueued; i++)
        queued.push_back(Read(capture, kFrameBytes));
    // Reads reach DirectDraw some time after they are queued. Fields sent before that would find
    // no buffer and upset the drop counts.
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, kQueued));
    const ddraw::CaptureDeviceView device = Device(DDOPENCAPTURE_VIDEO);
    EXPECT_EQ(device.everyNFields, 2u);
    EXPECT_EQ(device.startLine, 0u);
    EXPECT_EQ(device.endLine, 239u);

    CaptureFrames(capture, queued, 150, clockStart, 60);
    EXPECT_EQ(drops_, 2);

    // Paused, the buffers come back from DirectDraw and wait, in order.
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, kQueued));
    // The MDLs identify the buffers, so their order can be compared after the pause.
    std::vector<PMDL> handedOver;
    for (const ddraw::HeldBuffer& held : Device(DDOPENCAPTURE_VIDEO).held)
        handedOver.push_back(held.mdl);
    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    EXPECT_TRUE(Device(DDOPENCAPTURE_VIDEO).held.empty());
    // A pause takes the buffers back without completing their reads; the stop further down is what
    // ends them.
    for (const Request& read : queued)
        EXPECT_FALSE(read.IsCompleted());

    // Running again, the same buffers go back in the same order and the
    // pictures go on where they stopped.
    ASSERT_EQ(SetState(capture, KSSTATE_RUN).status, STATUS_SUCCESS);
    // 150 frames and 2 drops end at picture 152, so the next field must be 2 * 153 = 306.
    EXPECT_EQ(ddraw::NextFieldNumber(port_), DWORD(2 * (lastPicture_ + 1)));
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VIDEO, kQueued));
    std::vector<PMDL> again;
    for (const ddraw::HeldBuffer& held : Device(DDOPENCAPTURE_VIDEO).held)
        again.push_back(held.mdl);
    EXPECT_EQ(again, handedOver);

    CaptureFrames(capture, queued, 150, clockStart, 40);
    // The drop total survives the pause: 2 from the first run and 2 from this one.
    EXPECT_EQ(drops_, 4);
    EXPECT_EQ(completed_.size(), 300u);

    // Stopped, the reads still queued come back empty.
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    for (const Request& read : queued) {
        ASSERT_TRUE(read.Wait(kEventually));
        // A stopped read succeeds; DataUsed of 0 is what tells the client that it holds no
        // picture.
        EXPECT_EQ(read.Result().status, STATUS_SUCCESS);
        EXPECT_EQ(read.StreamHeader()->DataUsed, 0u);
    }
    ASSERT_EQ(SetState(videoPort, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(capture).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(videoPort).status, STATUS_SUCCESS);
    // Checked last, so that a second completion caused by the pause, the stop or the close would
    // be seen too.
    for (const Request& read : completed_)
        EXPECT_EQ(read.Result().completionCount, 1u);
    EXPECT_EQ(ddraw::OpenKernelHandleCount(), 0u);
}

TEST_F(CaptureScenario, VbiCarriesItsHeaderFirstThenTheTunerChange)
{
    Stream& vbiPort = Open(STREAM_VPVBI);
    ConnectVideoPort(vbiPort);
    Stream& vbi = Open(STREAM_VBI);
    Stream& analog = Open(STREAM_ANALOGVIDEOINPUT);
    Run(vbiPort);
    Run(analog);
    Run(vbi);

    std::deque<Request> queued;
    // One read for each of the three fields examined below; none is added later.
    for (size_t i = 0; i < 3; i++)
        queued.push_back(Read(vbi, kVbiBytes));
    ASSERT_TRUE(WaitUntilHeld(DDOPENCAPTURE_VBI, 3));
    // Each VBI field is a frame of its own, so picture numbers rise by one per field and the field
    // flags alternate.
    EXPECT_EQ(Device(DDOPENCAPTURE_VBI).everyNFields, 1u);

    // The first frame tells the VBI layout.
    Fields(1);
    ASSERT_TRUE(queued[0].Wait(kEventually));
    const KS_VBI_FRAME_INFO first = VbiFrameInfo(queued[0]);
    EXPECT_EQ(first.dwFrameFlags, ULONG(KS_VBI_FLAG_VBIINFOHEADER_CHANGE | KS_VBI_FLAG_FIELD2));
    EXPECT_EQ(first.PictureNumber, 1);
    EXPECT_EQ(first.dwSamplingFrequency, 28636363u);
    EXPECT_EQ(first.VBIInfoHeader.StartLine, 10u);
    EXPECT_EQ(first.VBIInfoHeader.EndLine, 21u);
    EXPECT_EQ(first.VBIInfoHeader.BufferSize, kVbiBytes);
    EXPECT_EQ(queued[0].StreamHeader()->DataUsed, kVbiBytes);
    EXPECT_EQ(queued[0].StreamHeader()->Duration, kFieldPeriod);
    // No master clock was given to this stream, so the time is not flagged as valid.
    EXPECT_EQ(queued[0].StreamHeader()->OptionsFlags,
              ULONG(KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID));

    // A tuner change waits for the next frame, which reports it.
    KS_TVTUNER_CHANGE_INFO change{KS_TVTUNER_CHANGE_END_TUNE, 1, 1, 42};
    host::DataParameters write;
    write.buffer = BytesOf(change);
    // Sent asynchronously because the write stays pending until a VBI frame has carried the
    // change; waiting here, before the next field, would not end.
    const Request tuned = analog.SendDataAsync(SRB_WRITE_DATA, write);
    EXPECT_FALSE(tuned.IsCompleted());

    Fields(1);
    ASSERT_TRUE(queued[1].Wait(kEventually));
    ASSERT_TRUE(tuned.IsCompleted());
    EXPECT_EQ(tuned.Result().status, STATUS_SUCCESS);
    // The write completes before the read that reports it, so once the read is done the write
    // needs no wait of its own.
    EXPECT_LT(tuned.Result().order, queued[1].Result().order);
    const KS_VBI_FRAME_INFO second = VbiFrameInfo(queued[1]);
    EXPECT_EQ(second.dwFrameFlags, ULONG(KS_VBI_FLAG_TVTUNER_CHANGE | KS_VBI_FLAG_FIELD1));
    EXPECT_EQ(second.PictureNumber, 2);
    EXPECT_EQ(std::memcmp(&second.TvTunerChangeInfo, &change, sizeof change), 0);
    EXPECT_EQ(second.VBIInfoHeader.StartLine, 10u);

    // Later frames keep what they told, without the flags.
    Fields(1);
    ASSERT_TRUE(queued[2].Wait(kEventually));
    const KS_VBI_FRAME_INFO third = VbiFrameInfo(queued[2]);
    EXPECT_EQ(third.dwFrameFlags, ULONG(KS_VBI_FLAG_FIELD2));
    EXPECT_EQ(third.DropCount, 0);
    // The channel from the earlier write is still in the frame information, so a client must go by
    // the flags to tell a new change from an old one.
    EXPECT_EQ(third.TvTunerChangeInfo.dwChannel, 42u);
    EXPECT_EQ(third.VBIInfoHeader.EndLine, 21u);

    ASSERT_EQ(SetState(vbi, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(vbi).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(analog).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(vbiPort).status, STATUS_SUCCESS);
    EXPECT_EQ(ddraw::OpenKernelHandleCount(), 0u);
}

}  // namespace
}  // namespace capturetest

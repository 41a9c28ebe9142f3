/*
 * Steps a simulated capture field by field on top of the engine, with an optional VBI stream kept
 * in the same states. OpenPort comes first, then OpenCapture, which ends in ACQUIRE; SetState
 * moves on to RUN, and Queue and Field alternate while frames flow. Capture reads wait in reads_
 * until Take hands them back with their tags, whereas VBI buffers belong to this object and
 * circulate between vbiReads_ and vbiDone_. Errors travel as strings, empty meaning success, and a
 * failed open leaves its streams for Close to release.
 */
#include "client/live_capture.h"

#include <chrono>
#include <cstring>

#include "client/names.h"
#include "streams/stream_extension.h"

namespace vexsim::tool {

namespace {

// One field, in 100 ns units, as the driver counts it.
constexpr LONGLONG kFieldPeriod = 166833;
// How long a stop may take to give back the reads, in real time.
constexpr std::chrono::seconds kReadsBackWithin{60};
// VBI reads kept with the driver.
constexpr size_t kVbiReads = 4;

// The fields the driver's capture device spans for a frame interval.
unsigned FieldsOf(LONGLONG interval)
{
    // Whole fields are counted first and a real remainder rounds up. 333667 gives 2 with 1 left
    // over, so 2; 400000 gives 2 with 66334 left over, so 3.
    LONGLONG fields = interval / kFieldPeriod;
    // An interval shorter than one field still spans one; the remainder below is then negative and
    // adds nothing.
    if (fields == 0)
        fields = 1;
    // Up to 10 units of remainder pass as rounding in the interval, not as another field.
    if (interval - fields * kFieldPeriod > 10)
        fields++;
    return static_cast<unsigned>(fields);
}

std::string FormatFrom(const std::vector<uint8_t>& bytes, const FrameLayout& layout,
                       ULONG frameBytes, CaptureFormat* format)
{
    KS_DATAFORMAT_VIDEOINFOHEADER chosen;
    // Checked before the copy, which would otherwise read past the end; on this error the caller's
    // format is left untouched.
    if (bytes.size() < sizeof chosen)
        return "the capture format the driver made is too short";
    std::memcpy(&chosen, bytes.data(), sizeof chosen);
    format->layout = layout;
    format->frameBytes = frameBytes;
    format->frameInterval = chosen.VideoInfoHeader.AvgTimePerFrame;
    format->fieldsPerFrame = FieldsOf(format->frameInterval);
    return {};
}

}  // namespace

LiveCapture::~LiveCapture()
{
    Close();
}

std::string LiveCapture::OpenPort()
{
    Engine::OpenedStream opened;
    std::string error = engine_.OpenStream(STREAM_VIDEOPORT, 0, 0, &opened);
    // Stored even on error, when it may be null; the loop tests the error before it uses the
    // pointer.
    port_ = opened.stream;
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        if (!error.empty())
            break;
        const NTSTATUS status = port_->SetState(state).status;
        if (status != STATUS_SUCCESS)
            error = std::string("the video-port stream refused ") + StateName(state) + ": " +
                    StatusName(status);
    }
    return error.empty() ? engine_.Settle() : error;
}

std::string LiveCapture::Negotiate(int width, int height, double fps, CaptureFormat* format)
{
    std::vector<uint8_t> bytes;
    FrameLayout layout;
    ULONG frameBytes = 0;
    if (std::string error =
            engine_.CaptureFormatFor(width, height, fps, &bytes, &layout, &frameBytes);
        !error.empty())
        return error;
    return FormatFrom(bytes, layout, frameBytes, format);
}

std::string LiveCapture::OpenCapture(int width, int height, double fps, CaptureFormat* format)
{
    // Negotiating first means a refused size or rate returns before any stream is opened.
    if (std::string error = Negotiate(width, height, fps, format); !error.empty())
        return error;
    Engine::OpenedStream opened;
    std::string error = engine_.OpenStream(STREAM_CAPTURE, width, height, &opened, fps);
    capture_ = opened.stream;
    state_ = KSSTATE_STOP;
    // The VBI stream must exist before the first state change, because SetState steps both streams
    // together.
    if (error.empty() && withVbi_)
        error = OpenVbi();
    if (error.empty())
        error = SetState(KSSTATE_ACQUIRE);
    return error;
}

// The VBI video-port stream handed its surface and run, then the VBI
// stream opened at the format of its catalogue range.
std::string LiveCapture::OpenVbi()
{
    Engine::OpenedStream port;
    std::string error = engine_.OpenStream(STREAM_VPVBI, 0, 0, &port);
    vbiPort_ = port.stream;
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        if (!error.empty())
            break;
        const NTSTATUS status = vbiPort_->SetState(state).status;
        if (status != STATUS_SUCCESS)
            error = std::string("the VBI video-port stream refused ") + StateName(state) + ": " +
                    StatusName(status);
    }
    if (!error.empty())
        return error;
    Engine::OpenedStream opened;
    error = engine_.OpenStream(STREAM_VBI, 0, 0, &opened);
    vbi_ = opened.stream;
    if (!error.empty())
        return error;
    KS_DATAFORMAT_VBIINFOHEADER format;
    if (opened.format.size() < sizeof format)
        return "the VBI format the driver made is too short";
    std::memcpy(&format, opened.format.data(), sizeof format);
    vbiInfo_ = format.VBIInfoHeader;
    // Reads and vbiDone_ hold pointers to these elements, so the outer vector must not be resized
    // while any of them is in use.
    vbiMemory_.assign(kVbiReads, std::vector<uint8_t>(opened.frameBytes));
    return {};
}

void LiveCapture::QueueVbi(std::vector<uint8_t>* memory)
{
    host::DataParameters data;
    data.clientMemory = memory->data();
    data.clientBytes = static_cast<ULONG>(memory->size());
    // The buffer's own address is the tag, which lets Field find the memory again when the read
    // completes.
    vbiReads_.push_back(InFlight{vbi_->SendDataAsync(SRB_READ_DATA, data), memory});
}

std::string LiveCapture::SetState(KSSTATE state)
{
    if (capture_ == nullptr)
        return "the capture stream is not open";
    // From STOP to RUN the steps are ACQUIRE, PAUSE, RUN; from RUN to ACQUIRE, PAUSE comes
    // between. STOP is reached in a single step from any state.
    while (state_ != state) {
        // One step at a time, as the stream's states follow one another.
        const KSSTATE next = state == KSSTATE_STOP ? KSSTATE_STOP
                             : state > state_       ? static_cast<KSSTATE>(state_ + 1)
                                                    : static_cast<KSSTATE>(state_ - 1);
        const NTSTATUS status = capture_->SetState(next).status;
        if (status != STATUS_SUCCESS)
            return std::string("the capture stream refused ") + StateName(next) + ": " +
                   StatusName(status);
        if (vbi_ != nullptr)
            if (const NTSTATUS vbiStatus = vbi_->SetState(next).status;
                vbiStatus != STATUS_SUCCESS)
                return std::string("the VBI stream refused ") + StateName(next) + ": " +
                       StatusName(vbiStatus);
        // Recorded only once the open streams have accepted the step, so a refusal leaves the last
        // state they shared.
        state_ = next;
    }
    if (state == KSSTATE_STOP) {
        // Finished capture reads stay in reads_, because the client still needs their tags from
        // Take.
        for (const InFlight& read : reads_)
            if (!read.read.Wait(kReadsBackWithin))
                return "a read did not come back after STOP";
        for (const InFlight& read : vbiReads_)
            if (!read.read.Wait(kReadsBackWithin))
                return "a VBI read did not come back after STOP";
        // With both lists empty, the next Field in RUN queues all the VBI buffers afresh.
        vbiReads_.clear();
        vbiDone_.clear();
        vbiFrames_.clear();
    }
    return engine_.Settle();
}

void LiveCapture::Queue(uint8_t* memory, ULONG bytes, void* tag)
{
    host::DataParameters data;
    data.clientMemory = memory;
    data.clientBytes = bytes;
    reads_.push_back(InFlight{capture_->SendDataAsync(SRB_READ_DATA, data), tag});
}

void LiveCapture::Take(std::vector<CompletedRead>* completed)
{
    // Stops at the first unfinished read, so a later one that is already complete waits its turn
    // and order is kept.
    while (!reads_.empty() && reads_.front().read.IsCompleted()) {
        const InFlight& done = reads_.front();
        CompletedRead read;
        // No data pointer is given; the client finds its memory through the tag.
        read.frame = Engine::Completed(done.read, nullptr, false);
        // A failed read counts as empty, whatever length it reports.
        if (done.read.Result().status != STATUS_SUCCESS)
            read.frame.bytes = 0;
        read.tag = done.tag;
        completed->push_back(read);
        reads_.pop_front();
    }
}

std::string LiveCapture::Field(bool realtime, std::vector<CompletedRead>* completed)
{
    // Buffers are queued before the field runs, so that it has somewhere to deliver. If one of the
    // four completed last time, that one goes back and four are queued again.
    if (vbi_ != nullptr && state_ == KSSTATE_RUN) {
        // The frames handed over last time are read again, and every
        // memory not with the driver yet.
        if (vbiReads_.empty() && vbiDone_.empty())
            for (std::vector<uint8_t>& memory : vbiMemory_)
                vbiDone_.push_back(&memory);
        for (std::vector<uint8_t>* memory : vbiDone_)
            QueueVbi(memory);
        vbiDone_.clear();
    }
    // These frames point into buffers that may just have been requeued, so they end here.
    vbiFrames_.clear();
    // The error is held until the end, so reads completed before a failure are still handed over.
    const std::string error = engine_.Fields(1, realtime);
    Take(completed);
    while (!vbiReads_.empty() && vbiReads_.front().read.IsCompleted()) {
        const InFlight& done = vbiReads_.front();
        auto* memory = static_cast<std::vector<uint8_t>*>(done.tag);
        Frame frame = Engine::Completed(done.read, memory->data(), true);
        if (done.read.Result().status != STATUS_SUCCESS)
            frame.bytes = 0;
        vbiFrames_.push_back(frame);
        vbiDone_.push_back(memory);
        vbiReads_.pop_front();
    }
    return error;
}

void LiveCapture::CloseCapture()
{
    if (capture_ == nullptr)
        return;
    // The result is not checked, since closing goes ahead either way.
    SetState(KSSTATE_STOP);
    std::vector<CompletedRead> returned;
    Take(&returned);
    engine_.Adapter().CloseStream(capture_);
    capture_ = nullptr;
    reads_.clear();
    CloseVbi();
}

void LiveCapture::CloseVbi()
{
    if (vbi_ != nullptr)
        engine_.Adapter().CloseStream(vbi_);
    vbi_ = nullptr;
    // SetState never touches this port, so it is stopped here, after the stream opened on top of
    // it has closed. Either pointer can be null when OpenVbi failed partway.
    if (vbiPort_ != nullptr) {
        vbiPort_->SetState(KSSTATE_STOP);
        engine_.Adapter().CloseStream(vbiPort_);
    }
    vbiPort_ = nullptr;
}

void LiveCapture::Close()
{
    // Streams close in the reverse of their opening order. Pointers are nulled along the way, so a
    // second call, such as the destructor's, does nothing.
    CloseCapture();
    if (port_ != nullptr) {
        port_->SetState(KSSTATE_STOP);
        engine_.Adapter().CloseStream(port_);
        port_ = nullptr;
    }
}

}  // namespace vexsim::tool

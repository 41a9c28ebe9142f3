#include "client/live_capture.h"

#include <chrono>
#include <cstring>

#include "streams/stream_extension.h"

namespace vexsim::tool {

namespace {

// One field, in 100 ns units, as the driver counts it.
constexpr LONGLONG kFieldPeriod = 166833;
// How long a stop may take to give back the reads, in real time.
constexpr std::chrono::seconds kReadsBackWithin{60};

// The fields the driver's capture device spans for a frame interval.
unsigned FieldsOf(LONGLONG interval)
{
    LONGLONG fields = interval / kFieldPeriod;
    if (fields == 0)
        fields = 1;
    if (interval - fields * kFieldPeriod > 10)
        fields++;
    return static_cast<unsigned>(fields);
}

std::string FormatFrom(const std::vector<uint8_t>& bytes, const FrameLayout& layout,
                       ULONG frameBytes, CaptureFormat* format)
{
    KS_DATAFORMAT_VIDEOINFOHEADER chosen;
    if (bytes.size() < sizeof chosen)
        return "the capture format the driver made is too short";
    std::memcpy(&chosen, bytes.data(), sizeof chosen);
    format->layout = layout;
    format->frameBytes = frameBytes;
    format->frameInterval = chosen.VideoInfoHeader.AvgTimePerFrame;
    format->fieldsPerFrame = FieldsOf(format->frameInterval);
    return {};
}

const char* StateName(KSSTATE state)
{
    switch (state) {
    case KSSTATE_STOP:
        return "STOP";
    case KSSTATE_ACQUIRE:
        return "ACQUIRE";
    case KSSTATE_PAUSE:
        return "PAUSE";
    case KSSTATE_RUN:
        return "RUN";
    }
    return "?";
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
    if (std::string error = Negotiate(width, height, fps, format); !error.empty())
        return error;
    Engine::OpenedStream opened;
    std::string error = engine_.OpenStream(STREAM_CAPTURE, width, height, &opened, fps);
    capture_ = opened.stream;
    state_ = KSSTATE_STOP;
    if (error.empty())
        error = SetState(KSSTATE_ACQUIRE);
    return error;
}

std::string LiveCapture::SetState(KSSTATE state)
{
    if (capture_ == nullptr)
        return "the capture stream is not open";
    while (state_ != state) {
        // One step at a time, as the stream's states follow one another.
        const KSSTATE next = state == KSSTATE_STOP ? KSSTATE_STOP
                             : state > state_       ? static_cast<KSSTATE>(state_ + 1)
                                                    : static_cast<KSSTATE>(state_ - 1);
        const NTSTATUS status = capture_->SetState(next).status;
        if (status != STATUS_SUCCESS)
            return std::string("the capture stream refused ") + StateName(next) + ": " +
                   StatusName(status);
        state_ = next;
    }
    if (state == KSSTATE_STOP)
        for (const InFlight& read : reads_)
            if (!read.read.Wait(kReadsBackWithin))
                return "a read did not come back after STOP";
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
    while (!reads_.empty() && reads_.front().read.IsCompleted()) {
        const InFlight& done = reads_.front();
        CompletedRead read;
        read.frame = Engine::Completed(done.read, nullptr, false);
        if (done.read.Result().status != STATUS_SUCCESS)
            read.frame.bytes = 0;
        read.tag = done.tag;
        completed->push_back(read);
        reads_.pop_front();
    }
}

std::string LiveCapture::Field(bool realtime, std::vector<CompletedRead>* completed)
{
    const std::string error = engine_.Fields(1, realtime);
    Take(completed);
    return error;
}

void LiveCapture::CloseCapture()
{
    if (capture_ == nullptr)
        return;
    SetState(KSSTATE_STOP);
    std::vector<CompletedRead> returned;
    Take(&returned);
    engine_.Adapter().CloseStream(capture_);
    capture_ = nullptr;
    reads_.clear();
}

void LiveCapture::Close()
{
    CloseCapture();
    if (port_ != nullptr) {
        port_->SetState(KSSTATE_STOP);
        engine_.Adapter().CloseStream(port_);
        port_ = nullptr;
    }
}

}  // namespace vexsim::tool

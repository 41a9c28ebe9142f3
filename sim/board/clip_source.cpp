// A clip on an input: FFmpeg's demuxer, decoder and scaler on the decode
// thread, and the fields' pick of frames by their time.
#include "sim/board/clip_source.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace vexsim::board {
namespace {

// One field of 525-line video, in seconds.
constexpr double kFieldSeconds = 1001.0 / 60000.0;
// A frame's time within this of a field's counts as covering it.
constexpr double kTimeSlack = 1e-4;
// Frames decoded ahead of the field clock.
constexpr size_t kQueued = 6;

std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

// The file's demuxer, its video decoder and the scaler to the input raster.
class ClipDecoder {
public:
    // Open returns at its first failure without cleaning up, so a half-opened file is released
    // here.
    ~ClipDecoder() { Close(); }

    // Empty, or why the file gives no video.
    std::string Open(const std::string& path)
    {
        path_ = path;
        int result = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
        if (result < 0)
            return "cannot open " + path + ": " + ErrorText(result);
        result = avformat_find_stream_info(format_, nullptr);
        if (result < 0)
            return "cannot read " + path + ": " + ErrorText(result);
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0)
            return path + " has no video stream";
        if (codec == nullptr)
            return path + ": no decoder for its video";
        codec_ = avcodec_alloc_context3(codec);
        if (codec_ == nullptr)
            return "out of memory";
        const AVStream* stream = format_->streams[stream_];
        avcodec_parameters_to_context(codec_, stream->codecpar);
        // One decoding thread: the clip's own thread is the one that runs ahead.
        codec_->thread_count = 1;
        result = avcodec_open2(codec_, codec, nullptr);
        if (result < 0)
            return path + ": the decoder does not open: " + ErrorText(result);
        timeBase_ = av_q2d(stream->time_base);
        const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate
                                                               : stream->r_frame_rate;
        // The length of one frame, 0.0334 s at 30000/1001. It stands in for missing timestamps and
        // gives the last frame its end; with no rate known, 25 frames a second are assumed.
        frameSeconds_ = rate.num > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 25;
        // The stream counts its duration in its own time base, the container in AV_TIME_BASE
        // units. With neither known streamSeconds_ stays 0, which turns off the length check in
        // EndOfPass.
        if (stream->duration > 0)
            streamSeconds_ = stream->duration * timeBase_;
        else if (format_->duration > 0)
            streamSeconds_ = double(format_->duration) / AV_TIME_BASE;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (packet_ == nullptr || frame_ == nullptr)
            return "out of memory";
        firstPts_ = AV_NOPTS_VALUE;
        // Negative means that this pass has given no frame yet; Convert and EndOfPass both test
        // for it.
        lastTime_ = -1;
        return {};
    }

    // Works on a partly opened or already closed clip. The FFmpeg calls that take an address null
    // the pointer themselves; sws_freeContext does not, so the scalers are nulled by hand, or a
    // later pass would use freed ones.
    void Close()
    {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        sws_freeContext(fieldScaler_);
        fieldScaler_ = nullptr;
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        draining_ = false;
    }

    std::string Rewind()
    {
        // Opening the file afresh resets demuxer, decoder and timestamps together. If it fails
        // there may be no codec, so Next must not be called after a failure.
        Close();
        return Open(path_);
    }

    // 1: a frame in `out`, its time from the start of this pass; 0: the end
    // of the pass; -1: a failure, and why.
    int Next(SourceFrame* out, std::string* error)
    {
        // Asks the decoder for a frame first and feeds it a packet only when it wants more
        // (EAGAIN), because one packet can yield no frame or several.
        for (;;) {
            int result = avcodec_receive_frame(codec_, frame_);
            if (result == 0)
                return Convert(out, error) ? 1 : -1;
            if (result == AVERROR_EOF)
                return EndOfPass(error);
            if (result != AVERROR(EAGAIN))
                return Failed("decoding " + path_ + " failed: " + ErrorText(result), error);
            if (draining_)
                return EndOfPass(error);
            result = av_read_frame(format_, packet_);
            if (result == AVERROR_EOF) {
                draining_ = true;
                // A null packet tells the decoder that the input is over; it then gives out the
                // frames it still holds back for reordering, and after them AVERROR_EOF.
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (result < 0)
                return Failed("reading " + path_ + " failed: " + ErrorText(result), error);
            if (packet_->stream_index == stream_) {
                result = avcodec_send_packet(codec_, packet_);
                if (result < 0 && result != AVERROR(EAGAIN)) {
                    av_packet_unref(packet_);
                    return Failed("decoding " + path_ + " failed: " + ErrorText(result), error);
                }
            }
            // av_read_frame hands over a reference each time, to be dropped for packets of other
            // streams as well.
            av_packet_unref(packet_);
        }
    }

    // When the last frame given ends, from the start of the pass.
    double PassEnd() const { return lastTime_ + frameSeconds_; }

private:
    static int Failed(const std::string& why, std::string* error)
    {
        *error = why;
        return -1;
    }

    // The end of the file: a clip whose frames stop well before the time
    // its container announces was cut short, which is a failure.
    int EndOfPass(std::string* error)
    {
        if (lastTime_ < 0)
            return Failed(path_ + " has no frame that decodes", error);
        // At 25 frames a second and an announced 10 s the limit is 9.94 s: with the last frame
        // missing the pass ends at 9.96 s and is accepted, with two missing at 9.92 s and it
        // fails.
        if (streamSeconds_ > 0 && PassEnd() < streamSeconds_ - 1.5 * frameSeconds_) {
            char text[160];
            std::snprintf(text, sizeof text, "%s ends at %.3f s of its %.3f s", path_.c_str(),
                          PassEnd(), streamSeconds_);
            return Failed(text, error);
        }
        return 0;
    }

    bool Convert(SourceFrame* out, std::string* error)
    {
        const int64_t pts = frame_->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE && firstPts_ == AV_NOPTS_VALUE)
            firstPts_ = pts;
        // Times count from the first timestamp of the pass, so a clip whose timestamps begin at an
        // hour still starts at 0. A frame without one follows its predecessor by a frame's length.
        double time = pts != AV_NOPTS_VALUE ? (pts - firstPts_) * timeBase_
                                            : lastTime_ + frameSeconds_;
        if (lastTime_ >= 0 && time <= lastTime_)
            time = lastTime_ + frameSeconds_;  // a frame must come after the one before
        // A first frame without a timestamp would come out at -1 plus a frame's length, -0.96 s at
        // 25 a second; it is put at 0.
        if (lastTime_ < 0)
            time = std::max(time, 0.0);
        lastTime_ = time;
        out->time = time;

        const bool converted = frame_->interlaced_frame ? ConvertFields(out) : ConvertFrame(out);
        if (!converted)
            *error = path_ + ": its pictures (" + std::to_string(frame_->width) + "x" +
                     std::to_string(frame_->height) + ") do not convert";
        // Comes after the error text, which still reads the frame's size.
        av_frame_unref(frame_);
        return converted;
    }

    // A progressive frame scaled whole to the input raster.
    bool ConvertFrame(SourceFrame* out)
    {
        scaler_ = Scaler(scaler_, frame_->height, kSourceFrameLines);
        if (scaler_ == nullptr)
            return false;
        uint8_t* planes[3] = {out->y.data(), out->cb.data(), out->cr.data()};
        const int strides[3] = {kSourceWidth, SourceFrame::kChromaWidth,
                                SourceFrame::kChromaWidth};
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        return true;
    }

    // An interlaced frame field by field, so that its fields stay apart:
    // the field first in time onto the odd lines of the raster, which the
    // board's first field of a frame takes, the other onto the even lines.
    bool ConvertFields(SourceFrame* out)
    {
        // Each field is scaled as a picture of half the height; the last line of an odd height is
        // left out.
        const int fieldLines = frame_->height / 2;
        fieldScaler_ = Scaler(fieldScaler_, fieldLines, kSourceFrameLines / 2);
        if (fieldScaler_ == nullptr || fieldLines == 0)
            return false;
        const int firstInTime = frame_->top_field_first ? 0 : 1;  // its line parity
        for (const int rasterParity : {1, 0}) {
            const int clipParity = rasterParity == 1 ? firstInTime : 1 - firstInTime;
            const uint8_t* in[3];
            int inStrides[3];
            for (int plane = 0; plane < 3; ++plane) {
                // Starting at the field's first line and stepping two lines at a time makes the
                // scaler see one field alone.
                in[plane] = frame_->data[plane] + clipParity * frame_->linesize[plane];
                inStrides[plane] = 2 * frame_->linesize[plane];
            }
            uint8_t* planes[3] = {out->y.data() + rasterParity * kSourceWidth,
                                  out->cb.data() + rasterParity * SourceFrame::kChromaWidth,
                                  out->cr.data() + rasterParity * SourceFrame::kChromaWidth};
            const int strides[3] = {2 * kSourceWidth, 2 * SourceFrame::kChromaWidth,
                                    2 * SourceFrame::kChromaWidth};
            sws_scale(fieldScaler_, in, inStrides, 0, fieldLines, planes, strides);
        }
        return true;
    }

    // The cached scaler from the frame's pictures, `lines` high, to the
    // raster's width and `rasterLines`: studio levels and the 601 matrix
    // out, whatever comes in.
    SwsContext* Scaler(SwsContext* cached, int lines, int rasterLines) const
    {
        const auto format = static_cast<AVPixelFormat>(frame_->format);
        // Returns the cached context while size and format stay the same, else frees it and makes
        // another, so callers must store the result in place of what they passed. Whole frames and
        // fields have a cache each because their heights differ.
        SwsContext* scaler = sws_getCachedContext(
            cached, frame_->width, lines, format, kSourceWidth, rasterLines, AV_PIX_FMT_YUV422P,
            SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (scaler == nullptr)
            return nullptr;
        const bool fullRange = frame_->color_range == AVCOL_RANGE_JPEG ||
                               format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                               format == AV_PIX_FMT_YUVJ444P;
        const int space = frame_->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        // Matrix and range are not arguments of the call above, so they are set on the context
        // here. Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, for contrast and
        // saturation leave the picture's levels alone.
        sws_setColorspaceDetails(scaler, sws_getCoefficients(space), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_ITU601), 0, 0, 1 << 16, 1 << 16);
        return scaler;
    }

    std::string path_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;       // progressive frames
    SwsContext* fieldScaler_ = nullptr;  // the fields of interlaced ones
    int stream_ = -1;
    bool draining_ = false;
    double timeBase_ = 0;
    double frameSeconds_ = 1.0 / 25;
    double streamSeconds_ = 0;
    int64_t firstPts_ = AV_NOPTS_VALUE;
    double lastTime_ = -1;
};

std::shared_ptr<ClipSource> ClipSource::Open(const std::string& path, bool once,
                                             std::string* error)
{
    // This setting holds for the whole process: FFmpeg prints nothing, and failures are told
    // through `error` and the signal loss.
    av_log_set_level(AV_LOG_QUIET);
    auto decoder = std::make_unique<ClipDecoder>();
    if (std::string why = decoder->Open(path); !why.empty()) {
        *error = why;
        return nullptr;
    }
    auto first = std::make_shared<SourceFrame>();
    // The first frame is decoded before any thread exists, so a file that opens but does not
    // decode is refused here and not reported later as a lost signal.
    if (decoder->Next(first.get(), error) != 1) {
        if (error->empty())
            *error = path + " has no frame that decodes";
        return nullptr;
    }
    first->time = 0;
    return std::shared_ptr<ClipSource>(
        new ClipSource(path, once, std::move(decoder), std::move(first)));
}

ClipSource::ClipSource(std::string path, bool once, std::unique_ptr<ClipDecoder> decoder,
                       std::shared_ptr<const SourceFrame> first)
    : path_(std::move(path)), once_(once), decoder_(std::move(decoder))
{
    // Queued before the thread starts, so no lock is needed; the thread goes on with the second
    // frame of the same pass.
    queue_.push_back(std::move(first));
    thread_ = std::thread([this] { Decode(); });
}

ClipSource::~ClipSource()
{
    {
        // Set under the lock so that the thread cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Decodes outside the lock, so FrameOfField can use the queue meanwhile. `generation` is the
// restart this thread has caught up with; when it differs from generation_, the frame in hand
// belongs to a run given up and is dropped.
void ClipSource::Decode()
{
    uint64_t generation = 0;
    double offset = 0;  // the time of this pass's start
    bool rewind = false;
    for (;;) {
        std::string failure;
        if (rewind) {
            failure = decoder_->Rewind();
            rewind = false;
        }
        auto frame = std::make_shared<SourceFrame>();
        const int result = failure.empty() ? decoder_->Next(frame.get(), &failure) : -1;
        if (result == 0 && !once_) {
            // The next pass starts where the last frame of this one ends: after a pass of 10 s its
            // first frame is at 10 s, so times keep rising across the loop.
            offset += decoder_->PassEnd();
            rewind = true;
            continue;
        }
        std::unique_lock<std::mutex> guard(lock_);
        if (generation == generation_ && result == 1) {
            frame->time += offset;
            // Holds the finished frame back while the queue is full; FrameOfField wakes it when it
            // takes one.
            changed_.wait(guard, [&] {
                return stopping_ || generation != generation_ || queue_.size() < kQueued;
            });
        } else if (generation == generation_) {
            // The end of a clip played once, or a failure, whose text is empty for a plain end.
            // The thread does not exit but waits, since a restart may still ask for the clip
            // again.
            decoderDone_ = true;
            endTime_ = offset + decoder_->PassEnd();
            failure_ = failure;
            changed_.notify_all();
            changed_.wait(guard, [&] { return stopping_ || generation != generation_; });
        }
        if (stopping_)
            return;
        if (generation != generation_) {
            // Asked for the clip from its start again.
            generation = generation_;
            offset = 0;
            rewind = true;
            continue;
        }
        // Reached only with a decoded frame of the current generation: the wait after the end is
        // left only by stopping or a restart, both handled above.
        queue_.push_back(std::move(frame));
        changed_.notify_all();
    }
}

// The caller must hold lock_. Raising the generation makes the decode thread rewind; a loss
// already noted is forgotten, so the picture comes back. endTime_ may stay stale, as it is read
// only once decoderDone_ is set again.
void ClipSource::Restart()
{
    ++generation_;
    queue_.clear();
    decoderDone_ = false;
    failure_.clear();
    current_.reset();
    asked_ = false;
    lastFrame_.reset();
    beforeLastFrame_.reset();
    loss_ = {};
    changed_.notify_all();
}

std::shared_ptr<const SourceFrame> ClipSource::FrameOfField(uint32_t field)
{
    std::unique_lock<std::mutex> guard(lock_);
    // After field 100, fields 100 and 99 are answered from what was kept; field 98 would start the
    // clip over and decode up to it again.
    if (asked_ && field == lastField_)
        return lastFrame_;
    if (asked_ && field + 1 == lastField_)
        return beforeLastFrame_;
    if (asked_ && field < lastField_)
        Restart();
    // One field period past field * kFieldSeconds. Field 1 gives 0.033367 s, just when the second
    // frame of a 29.97 clip begins, so fields 1 and 2 both take that frame.
    const double time = (double(field) + 1) * kFieldSeconds;
    // The frame of the field before this one, kept for the weave.
    const double timeBefore = double(field) * kFieldSeconds;
    std::shared_ptr<const SourceFrame> before = current_;
    while (!loss_.lost) {
        // Takes every frame whose time has come and keeps the latest, so a clip faster than the
        // fields loses frames and a slower one repeats them.
        while (!queue_.empty() && queue_.front()->time <= time + kTimeSlack) {
            current_ = std::move(queue_.front());
            queue_.pop_front();
            // If fields were skipped, a frame passed on the way may already cover the field before
            // this one, and it replaces the older frame assumed at first.
            if (current_->time <= timeBefore + kTimeSlack)
                before = current_;
            changed_.notify_all();
        }
        // The frame in front is still to come, which proves that current_ is the latest one for
        // this field. Without a next frame the loop waits for one or for the end.
        if (!queue_.empty() && current_)
            break;
        if (decoderDone_ && queue_.empty()) {
            // The last frame is held until its own end, not dropped when the decoder finishes
            // ahead. The loss keeps the field where it happened, because later calls skip this
            // loop.
            if (!current_ || time >= endTime_ - kTimeSlack) {
                loss_ = {true, field, failure_.empty() ? "the clip ended" : failure_};
                current_.reset();
            }
            break;
        }
        // Needs no condition of its own: the loop tests everything again after any wake-up.
        changed_.wait(guard);
    }
    // In the very field of the loss the field before still had its picture; from the next field on
    // it has none.
    beforeLastFrame_ = loss_.lost && loss_.field < field ? nullptr : before;
    lastFrame_ = current_;
    lastField_ = field;
    asked_ = true;
    return current_;
}

ClipSource::Loss ClipSource::SignalLoss() const
{
    // Tells of a loss only once FrameOfField has reached it, even if the decode thread met the end
    // some frames earlier.
    std::lock_guard<std::mutex> guard(lock_);
    return loss_;
}

}  // namespace vexsim::board

// The platform's declarations before GLib's (see controls.h).
#include "client/catalogue.h"
#include "client/engine.h"
#include "client/live_capture.h"
#include "gst/captions.h"
#include "gst/cea708.h"
#include "gst/controls.h"
#include "gst/read_pool.h"
#include "gst/vexsrc.h"
#include "streams/stream_extension.h"

#include <gst/video/video.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

GST_DEBUG_CATEGORY_STATIC(vexsrc_debug);
#define GST_CAT_DEFAULT vexsrc_debug

using vexsim::gst::ReadPool;
using namespace vexsim::tool;

namespace {

// The platform is one per process: one element at a time has the board.
std::atomic<bool> boardTaken{false};

constexpr unsigned kDefaultReads = 4;

// The caption meta the frames carry: line 21's pairs as they are, or
// cc_data with those pairs and their pop-on captions as a CEA-708 service.
enum CaptionFormat { kCea608 = 0, kCea708 = 1 };

// Registers the enum type once per process: g_once_init_enter lets one thread in while others
// wait, and the nonzero type id marks the work as done. The value table is static because GLib
// keeps a pointer to it, not a copy.
GType CaptionFormatType()
{
    static GType type = 0;
    static const GEnumValue values[] = {
        {kCea608, "CEA-608 byte pairs of field 1", "cea608"},
        {kCea708, "CEA-708 cc_data: the CEA-608 pairs and caption service 1", "cea708"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstVexSrcCaptionFormat", values));
    return type;
}

// What the element keeps besides GObject's part; every field after `lock`
// is guarded by it, the settings too.
struct State {
    // Not recursive: code that holds it must not set or get this element's properties through
    // GObject, as SetProperty and GetProperty take it again.
    std::mutex lock;
    std::string driver = VEXCAP_MODULE_PATH;
    std::string board;  // an INF file; empty: the board's own
    // What each input carries and its caption file; empty: the INF's, and
    // the board's own caption.
    std::string sources[vexsim::board::kDecoderInputs];
    std::string captionFiles[vexsim::board::kDecoderInputs];
    bool fast = false;
    bool captions = false;
    int captionFormat = kCea608;
    unsigned reads = kDefaultReads;
    vexsim::gst::ControlValues controls;

    // True while this element is the one that set boardTaken. TearDown looks at it, so an element
    // that was refused the board does not give away another's claim.
    bool haveBoard = false;
    // Declared before capture, which is built on it, so that capture is destroyed first.
    std::unique_ptr<Engine> engine;
    std::unique_ptr<LiveCapture> capture;
    // Known while the driver is up; without it GetCaps answers with the template's open ranges.
    std::optional<CaptureCoverage> coverage;
    CaptureFormat format;
    GstVideoInfo info;
    // Null while no stream is set up, which Create and Query take as not negotiated. Shared,
    // because buffers downstream can outlive the stream and still have to give their blocks back.
    std::shared_ptr<ReadPool> pool;
    std::deque<CompletedRead> ready;  // frames taken, not yet pushed
    bool playing = false;
    bool flushing = false;
    // Used up by the next field: Create passes it to the port and sets it to 0.
    unsigned skipFields = 0;
    // Counts over the element's life; neither Start nor Stop sets it back.
    guint64 emptyReads = 0;
    // Line 21 of the VBI fields, for the next frame pushed.
    vexsim::gst::Line21Decoder line21;
    std::vector<vexsim::gst::CaptionBytes> captionsPending;
    vexsim::gst::PopOnToService service;
};

}  // namespace

// The parent must come first for GObject's casts to work. GObject allocates this struct as zeroed
// memory and runs no C++ constructors, so the C++ members live in State, which gst_vex_src_init
// makes and Finalize deletes.
struct _GstVexSrc {
    GstPushSrc parent;
    State* state;
};

static void ColorBalanceInit(GstColorBalanceInterface* iface);

// Also defines gst_vex_src_parent_class, through which the overrides below hand on to the base
// class.
G_DEFINE_TYPE_WITH_CODE(GstVexSrc, gst_vex_src, GST_TYPE_PUSH_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_COLOR_BALANCE, ColorBalanceInit))

enum {
    PROP_0,
    PROP_DRIVER,
    PROP_BOARD,
    PROP_FAST,
    PROP_CAPTIONS,
    PROP_CAPTION_FORMAT,
    PROP_READS,
    PROP_SKIP_FIELDS,
    PROP_EMPTY_READS,
    PROP_FIRST_SOURCE,  // source-N and captions-N, an input each
    // The ids from here on depend on the number of inputs. With two inputs the sources are 9 and
    // 10, the caption files 11 and 12, and the controls start at 13.
    PROP_FIRST_CAPTIONS = PROP_FIRST_SOURCE + vexsim::board::kDecoderInputs,
    PROP_FIRST_CONTROL = PROP_FIRST_CAPTIONS + vexsim::board::kDecoderInputs,
};

namespace {

// The caps of the driver's pixel format; sizes and rates as given.
GstCaps* CapsOf(const GValue* width, const GValue* height, const GValue* rate)
{
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", nullptr);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    // The structure takes a copy of each value, so the caller still has to unset its own.
    gst_structure_set_value(s, "width", width);
    gst_structure_set_value(s, "height", height);
    gst_structure_set_value(s, "framerate", rate);
    return caps;
}

// Wide open, since the real limits are known only once the driver's catalogue has been read.
GstCaps* TemplateCaps()
{
    return gst_caps_from_string(
        "video/x-raw, format=YUY2, width=(int)[1, 2147483647], height=(int)[1, 2147483647], "
        "framerate=(fraction)[0/1, 2147483647/1]");
}

// The capture range of the driver's catalogue as caps.
GstCaps* CoverageCaps(const CaptureCoverage& coverage)
{
    GValue width = G_VALUE_INIT, height = G_VALUE_INIT, rate = G_VALUE_INIT;
    g_value_init(&width, GST_TYPE_INT_RANGE);
    gst_value_set_int_range(&width, coverage.minWidth, coverage.maxWidth);
    g_value_init(&height, GST_TYPE_INT_RANGE);
    gst_value_set_int_range(&height, coverage.minHeight, coverage.maxHeight);
    g_value_init(&rate, GST_TYPE_FRACTION_RANGE);
    int minN, minD, maxN, maxD;
    gst_util_double_to_fraction(coverage.minFps, &minN, &minD);
    gst_util_double_to_fraction(coverage.maxFps, &maxN, &maxD);
    // A double near 59.94 need not turn into exactly 60000/1001, and a range that ends just below
    // it would shut out a request for that very rate. So a maximum within 0.005 of it is set to
    // the exact fraction: 59.94 is, 60 is not.
    if (std::fabs(coverage.maxFps - 60000.0 / 1001) < 0.005)
        maxN = 60000, maxD = 1001;
    gst_value_set_fraction_range_full(&rate, minN, minD, maxN, maxD);
    GstCaps* caps = CapsOf(&width, &height, &rate);
    g_value_unset(&width);
    g_value_unset(&height);
    g_value_unset(&rate);
    return caps;
}

// Returns an empty string on success; on failure the text is left as it was. Binary mode keeps the
// bytes as they are, line ends included.
std::string ReadFile(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read the board file " + path;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return {};
}

State& StateOf(GstVexSrc* self)
{
    return *self->state;
}

// The board with the driver on it; empty, or why not.
std::string BringUp(State& s)
{
    // exchange tests and claims in one step, so of two elements starting at once just one finds
    // the board free.
    if (boardTaken.exchange(true))
        return "the virtual board is in use by another vexsrc in this process";
    // From here on a failure has to be followed by TearDown, which gives the claim back;
    // ChangeState does that.
    s.haveBoard = true;
    EngineConfig config;
    config.driverPath = s.driver;
    if (!s.board.empty())
        if (std::string error = ReadFile(s.board, &config.boardText); !error.empty())
            return error;
    for (int input = 0; input < vexsim::board::kDecoderInputs; input++) {
        config.sources[input] = s.sources[input];
        config.captions[input] = s.captionFiles[input];
    }
    s.engine = std::make_unique<Engine>();
    if (std::string error = s.engine->Start(config); !error.empty())
        return error;
    for (const std::string& warning : s.engine->SourceWarnings())
        GST_WARNING("%s", warning.c_str());
    s.coverage = CoverageOf(ReadCatalogue(s.engine->Adapter()));
    if (!s.coverage)
        return "the driver's catalogue has no capture range";
    // Controls set before the engine was up have only been kept, and reach the driver here. One
    // refused value fails the whole bring-up.
    return vexsim::gst::ApplyControls(s.engine->Adapter(), s.controls);
}

// Undoes BringUp as far as it got; on a state that was never brought up it changes nothing. The
// capture goes before the engine it was built on, and the claim on the board is given up after the
// engine is gone, so that the next element does not start its own while this one still stands.
void TearDown(State& s)
{
    s.capture.reset();
    s.engine.reset();
    s.coverage.reset();
    if (s.haveBoard)
        boardTaken = false;
    s.haveBoard = false;
}

// The capture stream's reads back from the driver; blocks go to the pool.
void TakeBack(State& s)
{
    // Blocks are held in two places: in reads the driver has, and in finished frames that wait in
    // ready. Both kinds go back through Return, because Close frees just what is in the pool's
    // list. The tag is the block's address, as Create queued it.
    std::vector<CompletedRead> back;
    s.capture->Take(&back);
    for (const CompletedRead& read : back)
        s.pool->Return(static_cast<uint8_t*>(read.tag));
    for (const CompletedRead& read : s.ready)
        s.pool->Return(static_cast<uint8_t*>(read.tag));
    s.ready.clear();
}

// Ends the stream but keeps s.capture, so SetCaps can open another one at a new format. Does no
// harm when no stream is open.
void CloseCapture(State& s)
{
    if (s.capture && s.capture->CaptureOpen()) {
        // Stopped first, so that no read is being filled while the blocks go back to the pool.
        s.capture->SetState(KSSTATE_STOP);
        TakeBack(s);
        s.capture->CloseCapture();
    }
    // Buffers still downstream hold their own reference to the pool, so it outlives the reset
    // below; once closed, it frees their blocks as they come back.
    if (s.pool)
        s.pool->Close();
    s.pool.reset();
    // Pairs and half-built captions of the old stream do not belong on the frames of the next.
    s.captionsPending.clear();
    s.service.Reset();
}

// The master clock is slaved to the pipeline's clock: when the stream
// runs, it is set to the pipeline's running time (never back), and it
// moves on with the board's field clock from there. A presentation time
// the driver stamps is then a running time.
void SlaveMasterClock(GstElement* element, State& s)
{
    // This gives a reference that has to be dropped again. Without a clock the master clock is
    // left as it is.
    GstClock* clock = gst_element_get_clock(element);
    if (clock == nullptr)
        return;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    // Nanoseconds become units of 100 ns: 2 seconds give 20,000,000. When the base time is not yet
    // reached the result is 0, as the unsigned difference would wrap round to a huge value.
    const LONGLONG running = now > base ? static_cast<LONGLONG>((now - base) / 100) : 0;
    vexsim::host::MasterClock& master = s.engine->Clock();
    if (running > master.Time())
        master.SetTime(running);
}

// Requires a numerator above 0, since GStreamer writes a variable rate as 0/1 and the driver has
// to be asked for a definite one. The result means something only when ok is true.
FrameRate RequestedRate(const GstStructure* st, bool* ok)
{
    int n = 0, d = 1;
    *ok = gst_structure_get_fraction(st, "framerate", &n, &d) && n > 0 && d > 0;
    return FrameRate{static_cast<unsigned>(n), static_cast<unsigned>(d)};
}

}  // namespace

// Opens the capture stream for fixed caps, and can run again for new ones. The steps are to ask
// the driver, compare its answer, open, set up the caption decoder and set the state; once one
// leaves an error the later ones are passed over and the error is reported at the end.
static gboolean SetCaps(GstBaseSrc* base, GstCaps* caps)
{
    GstVexSrc* self = GST_VEX_SRC(base);
    State& s = StateOf(self);
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    int width = 0, height = 0;
    bool rateOk = false;
    const FrameRate rate = RequestedRate(st, &rateOk);
    if (!gst_structure_get_int(st, "width", &width) ||
        !gst_structure_get_int(st, "height", &height) || !rateOk)
        return FALSE;

    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.capture)
        return FALSE;
    // The old stream goes first, and its pool with it, since those blocks have the old frame size.
    CloseCapture(s);
    CaptureFormat answer;
    std::string error = s.capture->Negotiate(width, height, rate.PerSecond(), &answer);
    const FrameRate delivered = RateOfFields(answer.fieldsPerFrame);
    // The driver may answer with another size or rate than it was asked for. The frames go out
    // under these caps, so a difference is an error and not something to adapt to. Rates are
    // compared as fractions: 30/1 does not pass for 30000/1001.
    if (error.empty() && (answer.layout.width != width || answer.layout.height != height ||
                          gst_util_fraction_compare(delivered.numerator, delivered.denominator,
                                                    rate.numerator, rate.denominator) != 0))
        error = "the driver answers " + std::to_string(answer.layout.width) + "x" +
                std::to_string(answer.layout.height) + " at " + delivered.Text() +
                " frames a second (frames of " + std::to_string(answer.fieldsPerFrame) +
                " fields) for " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                rate.Text();
    if (error.empty())
        error = s.capture->OpenCapture(width, height, rate.PerSecond(), &s.format);
    // Comes after OpenCapture because the decoder needs the sampling of the VBI stream, which it
    // reads from that stream's info.
    if (error.empty() && s.captions)
        error = s.line21.Configure(s.capture->VbiInfo());
    // ChangeState reaches a stream that is already open. One opened later has to pick up the
    // element's state here, or it would stay paused in a playing pipeline.
    if (error.empty())
        error = s.capture->SetState(s.playing ? KSSTATE_RUN : KSSTATE_PAUSE);
    if (!error.empty()) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The driver refused the format."),
                          ("%s", error.c_str()));
        return FALSE;
    }
    // Holds the stride GStreamer works out from the caps; BufferOf compares the driver's with it.
    gst_video_info_from_caps(&s.info, caps);
    // Made last, so that a pool stands for a stream that opened without error. The block size is
    // the driver's frame size, which can differ from what the caps alone would give.
    s.pool = ReadPool::Make(s.format.frameBytes, s.reads);
    GST_INFO_OBJECT(self, "capture stream open at %dx%d, %s frames a second, %u bytes a frame",
                    width, height, delivered.Text().c_str(), s.format.frameBytes);
    return TRUE;
}

static GstCaps* GetCaps(GstBaseSrc* base, GstCaps* filter)
{
    State& s = StateOf(GST_VEX_SRC(base));
    GstCaps* caps;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        caps = s.coverage ? CoverageCaps(*s.coverage) : TemplateCaps();
    }
    if (filter) {
        // The filter comes first, so its order of preference is the one the result keeps.
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// What the board gives when downstream leaves it open: 320x240 at the
// NTSC frame rate.
static GstCaps* Fixate(GstBaseSrc* base, GstCaps* caps)
{
    // The caps may be shared, so they are made writable before a field is changed. This call and
    // the next take over the reference and return the one to go on with.
    caps = gst_caps_make_writable(caps);
    caps = gst_caps_truncate(caps);
    GstStructure* st = gst_caps_get_structure(caps, 0);
    // Picks the nearest value still allowed: a width range of 352 to 720 gives 352. A field that
    // is already fixed stays as it is.
    gst_structure_fixate_field_nearest_int(st, "width", 320);
    gst_structure_fixate_field_nearest_int(st, "height", 240);
    gst_structure_fixate_field_nearest_fraction(st, "framerate", 30000, 1001);
    return GST_BASE_SRC_CLASS(gst_vex_src_parent_class)->fixate(base, caps);
}

// Runs on the way from READY to PAUSED, after BringUp has made the engine used here. It opens the
// port but no stream, as size and rate are not known before SetCaps. Whether captions are wanted
// is handed over here, so a later change of that setting does not reach this LiveCapture.
static gboolean Start(GstBaseSrc* base)
{
    GstVexSrc* self = GST_VEX_SRC(base);
    State& s = StateOf(self);
    std::lock_guard<std::mutex> hold(s.lock);
    s.capture = std::make_unique<LiveCapture>(*s.engine, s.captions);
    if (std::string error = s.capture->OpenPort(); !error.empty()) {
        // Without an open port there must be no capture, as SetCaps takes its presence for a sign
        // that it can open a stream.
        s.capture.reset();
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("The board's video port did not open."),
                          ("%s", error.c_str()));
        return FALSE;
    }
    s.flushing = false;
    return TRUE;
}

// The engine stays up until READY to NULL, so the element can start again without a new bring-up.
static gboolean Stop(GstBaseSrc* base)
{
    State& s = StateOf(GST_VEX_SRC(base));
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.capture) {
        CloseCapture(s);
        s.capture.reset();
    }
    GST_INFO_OBJECT(base, "%" G_GUINT64_FORMAT " empty reads", s.emptyReads);
    return TRUE;
}

// Called from another thread to get Create to return. The flag is set before the wake, so a Create
// that wakes finds it at the top of its loop. A Wake that meets no waiter is remembered by the
// pool and ends the next wait at once, so it is not lost if it falls between Create's unlock and
// its wait.
static gboolean Unlock(GstBaseSrc* base)
{
    State& s = StateOf(GST_VEX_SRC(base));
    std::lock_guard<std::mutex> hold(s.lock);
    s.flushing = true;
    if (s.pool)
        s.pool->Wake();
    return TRUE;
}

static gboolean UnlockStop(GstBaseSrc* base)
{
    State& s = StateOf(GST_VEX_SRC(base));
    std::lock_guard<std::mutex> hold(s.lock);
    s.flushing = false;
    return TRUE;
}

static gboolean Query(GstBaseSrc* base, GstQuery* query)
{
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        State& s = StateOf(GST_VEX_SRC(base));
        std::lock_guard<std::mutex> hold(s.lock);
        // Without a stream the number of fields in a frame is not known, so there is no latency to
        // give.
        if (!s.pool)
            return FALSE;
        // A frame is complete one frame after it began: its fields, at
        // the driver's field period (166833 x 100 ns).
        const GstClockTime frame = static_cast<GstClockTime>(s.format.fieldsPerFrame) * 166833 * 100;
        // TRUE marks the source as live. With two fields a frame, both the least and the greatest
        // latency are 33,366,600 ns.
        gst_query_set_latency(query, TRUE, frame, frame);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_vex_src_parent_class)->query(base, query);
}

namespace {

// The line 21 pairs since the last frame, as the caption format says.
void AttachCaptions(State& s, GstBuffer* buffer)
{
    // No pairs, no meta. The service has no packets waiting either, as they are taken in the same
    // pass that feeds it.
    if (s.captionsPending.empty())
        return;
    if (s.captionFormat == kCea608) {
        // The pairs lie back to back in the vector, so three of them are passed as 6 bytes. The
        // meta takes a copy, which is why the vector can be cleared below.
        gst_buffer_add_video_caption_meta(buffer, GST_VIDEO_CAPTION_TYPE_CEA608_RAW,
                                          s.captionsPending.front().data(),
                                          s.captionsPending.size() * 2);
    } else {
        // cc_data triplets: the field-1 pairs (valid, type 0), then the
        // service's packets.
        std::vector<uint8_t> ccData;
        // Each pair becomes three bytes: 0xFC is five marker bits, the valid bit and type 0. The
        // service must be fed in order of arrival, since it knows a repeated control code by the
        // pair just before it.
        for (const vexsim::gst::CaptionBytes& pair : s.captionsPending) {
            ccData.insert(ccData.end(), {0xFC, pair[0], pair[1]});
            s.service.Feed(pair[0], pair[1]);
        }
        const std::vector<uint8_t> packets = s.service.TakeCcData();
        ccData.insert(ccData.end(), packets.begin(), packets.end());
        gst_buffer_add_video_caption_meta(buffer, GST_VIDEO_CAPTION_TYPE_CEA708_RAW,
                                          ccData.data(), ccData.size());
    }
    s.captionsPending.clear();
}

// The read must already be off the ready queue: its block now belongs to the buffer and returns to
// the pool when that is freed. If TakeBack found it in the queue as well, the block would be in
// the pool twice.
GstBuffer* BufferOf(State& s, const CompletedRead& read)
{
    GstBuffer* buffer = s.pool->Wrap(static_cast<uint8_t*>(read.tag), read.frame.bytes);
    const Frame& frame = read.frame;
    // The driver counts in 100 ns and GStreamer in nanoseconds, so a presentation time of 333,667
    // becomes 33,366,700 ns. A time without its valid flag is left unset on the buffer.
    if (frame.options & KSSTREAM_HEADER_OPTIONSF_TIMEVALID)
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(frame.presentation) * 100;
    if (frame.options & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID)
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(frame.duration) * 100;
    // Offsets count pictures, so a lost picture shows as a gap between one buffer's end offset and
    // the next one's start.
    GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(frame.pictureNumber);
    GST_BUFFER_OFFSET_END(buffer) = static_cast<guint64>(frame.pictureNumber) + 1;
    if (frame.options & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    AttachCaptions(s, buffer);
    const size_t stride = s.format.layout.stride;
    // Without a video meta, downstream uses the stride that follows from the caps, for YUY2 twice
    // the width rounded up to a multiple of 4: 644 bytes for 321 pixels. A driver stride that
    // differs has to be stated, as one plane at offset 0.
    if (stride != static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&s.info, 0))) {
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
        gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(stride)};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_YUY2,
                                       s.format.layout.width, s.format.layout.height, 1, offsets,
                                       strides);
    }
    return buffer;
}

}  // namespace

// Fields until the driver completes a read with a frame; reads that come
// back empty are counted and their memory read again.
static GstFlowReturn Create(GstPushSrc* push, GstBuffer** out)
{
    GstVexSrc* self = GST_VEX_SRC(push);
    State& s = StateOf(self);
    std::unique_lock<std::mutex> hold(s.lock);
    // Each pass either returns a finished frame or gives the driver its free blocks and runs one
    // field. The tests at the top are made anew each time, because the lock is let go within the
    // loop and another thread may have changed the state.
    for (;;) {
        if (s.flushing)
            return GST_FLOW_FLUSHING;
        if (!s.pool)
            return GST_FLOW_NOT_NEGOTIATED;
        // One field can complete several reads, but a call returns one buffer. The rest wait here
        // and go out oldest first, before another field is run.
        if (!s.ready.empty()) {
            const CompletedRead read = s.ready.front();
            s.ready.pop_front();
            *out = BufferOf(s, read);
            return GST_FLOW_OK;
        }
        // Blocks that came back from downstream, or from empty reads, go to the driver again
        // before the next field. The address is passed a second time as the tag, by which a
        // completed read is led back to its block.
        for (uint8_t* block : s.pool->TakeFree())
            s.capture->Queue(block, static_cast<ULONG>(s.pool->BlockBytes()), block);
        if (s.fast && s.capture->Queued() == 0) {
            // Every block is downstream. In real time the port's fields go
            // on (and their frames are lost); fast, the fields wait for a
            // read, as only the driver's reads pace them.
            const std::shared_ptr<ReadPool> pool = s.pool;
            // Unlock takes this lock before it wakes the pool, so a wait with the lock held could
            // not be ended by it. The local reference keeps the pool alive through the wait, even
            // if the state's own is dropped.
            hold.unlock();
            pool->WaitForFree();
            hold.lock();
            continue;
        }
        if (s.skipFields > 0) {
            s.capture->SkipFields(s.skipFields);
            s.skipFields = 0;
        }
        std::vector<CompletedRead> completed;
        const std::string error = s.capture->Field(!s.fast, &completed);
        // Handled before the completed reads, so that this field's pair goes out with a frame the
        // same field completes. Fields other than field 1 and empty ones are passed over.
        for (const Frame& field : s.capture->VbiFrames()) {
            vexsim::gst::CaptionBytes pair;
            if (field.bytes > 0 && (field.vbiFlags & KS_VBI_FLAG_FIELD1) &&
                s.line21.Decode(field.data, field.bytes, &pair))
                s.captionsPending.push_back(pair);
        }
        // A read with data waits in ready for the next pass. An empty one gives its block back to
        // the pool, from where the next pass queues it again.
        for (const CompletedRead& read : completed) {
            if (read.frame.bytes > 0) {
                s.ready.push_back(read);
                continue;
            }
            s.emptyReads++;
            GST_INFO_OBJECT(self, "read %" G_GUINT64_FORMAT " came back empty", s.emptyReads);
            s.pool->Return(static_cast<uint8_t*>(read.tag));
        }
        // Looked at only now, so that the blocks of reads completed by the same call have gone to
        // ready or to the pool and are not lost.
        if (!error.empty()) {
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The board stopped."),
                              ("%s", error.c_str()));
            return GST_FLOW_ERROR;
        }
        // Between fields a property change or a state change gets in.
        hold.unlock();
        hold.lock();
    }
}

// Work for a step up is done before the base class is called and work for a step down after it. So
// the engine stands before the base class calls Start, and goes only after it has called Stop.
static GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition)
{
    GstVexSrc* self = GST_VEX_SRC(element);
    State& s = StateOf(self);
    switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY: {
        std::lock_guard<std::mutex> hold(s.lock);
        if (std::string error = BringUp(s); !error.empty()) {
            TearDown(s);
            GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("The driver did not start the board."),
                              ("%s", error.c_str()));
            return GST_STATE_CHANGE_FAILURE;
        }
        break;
    }
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING: {
        std::lock_guard<std::mutex> hold(s.lock);
        // Set even if no stream is open yet, because SetCaps reads it to choose the state of a
        // stream it opens later.
        s.playing = true;
        if (s.capture && s.capture->CaptureOpen()) {
            // The clock is set before the stream runs, so that the first frame is already stamped
            // with a running time.
            SlaveMasterClock(element, s);
            if (std::string error = s.capture->SetState(KSSTATE_RUN); !error.empty()) {
                GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("The capture stream did not run."),
                                  ("%s", error.c_str()));
                return GST_STATE_CHANGE_FAILURE;
            }
        }
        break;
    }
    default:
        break;
    }

    // Called without the lock: the base class runs Start, Stop and Unlock from here, and each of
    // them takes it.
    GstStateChangeReturn result =
        GST_ELEMENT_CLASS(gst_vex_src_parent_class)->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE)
        return result;

    switch (transition) {
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED: {
        std::lock_guard<std::mutex> hold(s.lock);
        s.playing = false;
        if (s.capture && s.capture->CaptureOpen())
            if (std::string error = s.capture->SetState(KSSTATE_PAUSE); !error.empty()) {
                GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("The capture stream did not pause."),
                                  ("%s", error.c_str()));
                return GST_STATE_CHANGE_FAILURE;
            }
        break;
    }
    case GST_STATE_CHANGE_READY_TO_NULL: {
        std::lock_guard<std::mutex> hold(s.lock);
        TearDown(s);
        break;
    }
    default:
        break;
    }
    // The base class's own result is passed on, because a live source answers NO_PREROLL on the
    // way to PAUSED and the pipeline has to see that.
    return result;
}

// The source-N or captions-N setting property `id` is, or null.
static std::string* InputFile(State& s, guint id)
{
    // The distance from the start of its run is the input's number: PROP_FIRST_CAPTIONS + 1 is the
    // caption file of input 1.
    if (id >= PROP_FIRST_SOURCE && id < PROP_FIRST_CAPTIONS)
        return &s.sources[id - PROP_FIRST_SOURCE];
    if (id >= PROP_FIRST_CAPTIONS && id < PROP_FIRST_CONTROL)
        return &s.captionFiles[id - PROP_FIRST_CAPTIONS];
    return nullptr;
}

// Settings are just stored here and take effect where they are next read: driver, board and the
// input files in BringUp, the number of reads in SetCaps, fast and skip-fields in Create. Controls
// differ, as they go straight to the driver when the engine is up.
static void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    GstVexSrc* self = GST_VEX_SRC(object);
    State& s = StateOf(self);
    std::lock_guard<std::mutex> hold(s.lock);
    switch (id) {
    case PROP_DRIVER:
        // A string property can hold null, from which a std::string must not be made; it is stored
        // as empty. The board and the input files are treated alike.
        s.driver = g_value_get_string(value) ? g_value_get_string(value) : "";
        break;
    case PROP_BOARD:
        s.board = g_value_get_string(value) ? g_value_get_string(value) : "";
        break;
    case PROP_FAST:
        s.fast = g_value_get_boolean(value);
        break;
    case PROP_CAPTIONS:
        s.captions = g_value_get_boolean(value);
        break;
    case PROP_CAPTION_FORMAT:
        s.captionFormat = g_value_get_enum(value);
        break;
    case PROP_READS:
        s.reads = g_value_get_uint(value);
        break;
    case PROP_SKIP_FIELDS:
        s.skipFields = g_value_get_uint(value);
        break;
    default:
        if (std::string* file = InputFile(s, id)) {
            *file = g_value_get_string(value) ? g_value_get_string(value) : "";
            break;
        }
        if (id < PROP_FIRST_CONTROL || id >= PROP_FIRST_CONTROL + vexsim::gst::kControls) {
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
        }
        // Without an engine the value is only kept, and BringUp applies it. A refusal here is a
        // warning, so a running stream goes on.
        if (std::string error = vexsim::gst::SetControl(
                s.engine ? &s.engine->Adapter() : nullptr, &s.controls, id - PROP_FIRST_CONTROL,
                value);
            !error.empty())
            GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("The driver refused a control."),
                                ("%s", error.c_str()));
    }
}

static void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    State& s = StateOf(GST_VEX_SRC(object));
    std::lock_guard<std::mutex> hold(s.lock);
    switch (id) {
    case PROP_DRIVER:
        g_value_set_string(value, s.driver.c_str());
        break;
    case PROP_BOARD:
        g_value_set_string(value, s.board.c_str());
        break;
    case PROP_FAST:
        g_value_set_boolean(value, s.fast);
        break;
    case PROP_CAPTIONS:
        g_value_set_boolean(value, s.captions);
        break;
    case PROP_CAPTION_FORMAT:
        g_value_set_enum(value, s.captionFormat);
        break;
    case PROP_READS:
        g_value_set_uint(value, s.reads);
        break;
    case PROP_SKIP_FIELDS:
        // Reads 0 again once Create has passed the fields to the port.
        g_value_set_uint(value, s.skipFields);
        break;
    case PROP_EMPTY_READS:
        g_value_set_uint64(value, s.emptyReads);
        break;
    default:
        if (const std::string* file = InputFile(s, id)) {
            g_value_set_string(value, file->c_str());
            break;
        }
        if (id < PROP_FIRST_CONTROL || id >= PROP_FIRST_CONTROL + vexsim::gst::kControls) {
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
        }
        vexsim::gst::GetControl(s.engine ? &s.engine->Adapter() : nullptr, s.controls,
                                id - PROP_FIRST_CONTROL, value);
    }
}

// GstColorBalance: the proc-amp's four controls as channels.
static const GList* ListChannels(GstColorBalance* balance)
{
    State& s = StateOf(GST_VEX_SRC(balance));
    std::lock_guard<std::mutex> hold(s.lock);
    // The list stays the element's own and is freed in Finalize, so the caller must not free it.
    // Before the engine is up the answer is null and nothing is stored, so a later call can still
    // make the channels.
    return vexsim::gst::BalanceChannels(G_OBJECT(balance), s.engine ? &s.engine->Adapter() : nullptr);
}

// Goes through the element's property, so that the value is also kept for the next bring-up. The
// lock must not be held here, as SetProperty takes it. A channel that is not one of this element's
// labels is ignored.
static void SetBalance(GstColorBalance* balance, GstColorBalanceChannel* channel, gint value)
{
    const int control = vexsim::gst::ControlOfChannel(channel);
    if (control < 0)
        return;
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_INT);
    g_value_set_int(&v, value);
    g_object_set_property(G_OBJECT(balance), vexsim::gst::ControlName(control), &v);
    g_value_unset(&v);
    gst_color_balance_value_changed(balance, channel, value);
}

static gint GetBalance(GstColorBalance* balance, GstColorBalanceChannel* channel)
{
    const int control = vexsim::gst::ControlOfChannel(channel);
    if (control < 0)
        return 0;
    gint value = 0;
    // Reading into a gint fits because the controls with a channel label are int properties; the
    // string control has none.
    g_object_get(G_OBJECT(balance), vexsim::gst::ControlName(control), &value, nullptr);
    return value;
}

static GstColorBalanceType BalanceType(GstColorBalance*)
{
    return GST_COLOR_BALANCE_HARDWARE;
}

static void ColorBalanceInit(GstColorBalanceInterface* iface)
{
    iface->list_channels = ListChannels;
    iface->set_value = SetBalance;
    iface->get_value = GetBalance;
    iface->get_balance_type = BalanceType;
}

// Also covers an element that is dropped without having gone back to NULL. The inner scope lets go
// of the lock before State is deleted, as a mutex must not be destroyed while held.
static void Finalize(GObject* object)
{
    GstVexSrc* self = GST_VEX_SRC(object);
    {
        std::lock_guard<std::mutex> hold(self->state->lock);
        TearDown(*self->state);
    }
    delete self->state;
    // Has to come before the parent's finalize, after which the object's data can no longer be
    // reached.
    vexsim::gst::FreeBalanceChannels(object);
    G_OBJECT_CLASS(gst_vex_src_parent_class)->finalize(object);
}

static void gst_vex_src_class_init(GstVexSrcClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* push = GST_PUSH_SRC_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(vexsrc_debug, "vexsrc", 0, "the board's capture stream");
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    // The flag tells applications up to which state a change has its effect; it does not itself
    // stop a later one.
    const auto flagsNull =
        static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        object, PROP_DRIVER,
        g_param_spec_string("driver", "Driver", "The driver module the host loads",
                            VEXCAP_MODULE_PATH, flagsNull));
    g_object_class_install_property(
        object, PROP_BOARD,
        g_param_spec_string("board", "Board",
                            "The board's installer INF (empty: the board's own)", "", flagsNull));
    g_object_class_install_property(
        object, PROP_FAST,
        g_param_spec_boolean("fast", "Fast",
                             "Fields as fast as the driver takes them, not at the port's rate",
                             FALSE, flagsNull));
    g_object_class_install_property(
        object, PROP_CAPTIONS,
        g_param_spec_boolean("captions", "Captions",
                             "Open the VBI stream too and attach line 21's CEA-608 byte pairs "
                             "to the frames as caption meta",
                             FALSE, flagsNull));
    g_object_class_install_property(
        object, PROP_CAPTION_FORMAT,
        g_param_spec_enum("caption-format", "Caption format",
                          "The caption meta: line 21's CEA-608 pairs, or CEA-708 cc_data with "
                          "those pairs and their pop-on captions as caption service 1",
                          CaptionFormatType(), kCea608, flagsNull));
    g_object_class_install_property(
        object, PROP_READS,
        g_param_spec_uint("reads", "Reads", "Reads kept with the driver (the buffers' pool)", 1,
                          64, kDefaultReads, flagsNull));
    g_object_class_install_property(
        object, PROP_SKIP_FIELDS,
        g_param_spec_uint("skip-fields", "Skip fields",
                          "The video port loses this many fields at the next field", 0, 1000, 0,
                          static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object, PROP_EMPTY_READS,
        g_param_spec_uint64("empty-reads", "Empty reads",
                            "Reads the driver gave back without a frame", 0, G_MAXUINT64, 0,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    // The strings built here are gone at the end of each call, but with static strings GLib keeps
    // the pointers it is given. g_intern_string returns copies that last as long as the process.
    for (int input = 0; input < vexsim::board::kDecoderInputs; input++) {
        const std::string n = std::to_string(input);
        g_object_class_install_property(
            object, PROP_FIRST_SOURCE + input,
            g_param_spec_string(
                g_intern_string(("source-" + n).c_str()), g_intern_string(("Source " + n).c_str()),
                g_intern_string(("What input " + n +
                                 " carries: pattern:NAME (bars, bars75, bars100, ramp, checkers, "
                                 "zoneplate, black, white, noise) or a video file (empty: the "
                                 "INF's)")
                                    .c_str()),
                "", flagsNull));
        g_object_class_install_property(
            object, PROP_FIRST_CAPTIONS + input,
            g_param_spec_string(
                g_intern_string(("captions-" + n).c_str()),
                g_intern_string(("Captions " + n).c_str()),
                g_intern_string(("Line 21 of input " + n +
                                 " from a caption file, .srt or .scc (empty: the board's own "
                                 "caption)")
                                    .c_str()),
                "", flagsNull));
    }
    vexsim::gst::InstallControls(object, PROP_FIRST_CONTROL);

    gst_element_class_set_static_metadata(
        element, "vexcap capture source", "Source/Video",
        "Frames of the vexcap driver's capture stream on the virtual board", "vexcap");
    GstCaps* caps = TemplateCaps();
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    // The pad template holds its own reference to the caps, so this one is dropped.
    gst_caps_unref(caps);
    element->change_state = ChangeState;

    base->get_caps = GetCaps;
    base->set_caps = SetCaps;
    base->fixate = Fixate;
    base->start = Start;
    base->stop = Stop;
    base->unlock = Unlock;
    base->unlock_stop = UnlockStop;
    base->query = Query;
    push->create = Create;
}

static void gst_vex_src_init(GstVexSrc* self)
{
    self->state = new State;
    // Gives info defined contents before the first SetCaps fills it.
    gst_video_info_init(&self->state->info);
    // As a live source the element delivers nothing while paused, so a pipeline does not wait for
    // a first frame from it.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    // Segments are in time, to match the running times the buffers carry.
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

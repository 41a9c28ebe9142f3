/*
 * Runs GStreamer pipelines inside the test process and returns what reached the element named
 * "sink": its buffers, its final caps, and either EOS or an error text. A pad probe fills the
 * caller's result through Recording from a streaming thread, while the test's thread waits on the
 * bus. Other helpers wait for state changes, compare the leaks tracer's lists, and run shell
 * commands with a fresh output directory per test. InitGstreamer must come first, because
 * GStreamer reads the environment set there while it initialises.
 */
#include "tests/gst/gst_fixture.h"

#include <gst/video/video.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

namespace vexsim::gsttest {

void InitGstreamer()
{
    // The static's initialiser runs once per process, so every suite can call this from its own
    // set-up.
    static const bool done = [] {
        setenv("GST_PLUGIN_PATH", VEX_GST_PLUGIN_DIR, 1);
        setenv("GST_REGISTRY", VEX_GST_REGISTRY, 1);
        // The scanner would load the plugin in a process of its own,
        // without the sanitizer runtime the plugin needs.
        setenv("GST_REGISTRY_FORK", "no", 1);
        // Tracers are created during gst_init; without this one LeaksTracer finds nothing and
        // StartTrackingObjects returns false.
        setenv("GST_TRACERS", "leaks", 1);
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

namespace {

// What the sink's thread appends to, under `lock`; the test's thread takes
// the lock once before the pipeline plays and once after it stopped, so
// the thread sanitizer sees the order GLib's own threads and queues keep.
struct Recording {
    // Borrowed, like the Recording itself: both live on RunPipeline's stack and must outlast the
    // streaming threads.
    PipelineRun* run;
    bool keepData;
    std::mutex lock;
};

void Append(Recording* recording, Pulled&& pulled)
{
    std::lock_guard<std::mutex> hold(recording->lock);
    recording->run->buffers.push_back(std::move(pulled));
}

// Behind a queue this runs in a thread GLib made, on buffers GLib frees and
// hands out again unseen by the thread sanitizer (GLib is not
// instrumented): it would take the next frame's buffer, made at the same
// address in the source's thread, for a race with this one.
__attribute__((no_sanitize("thread"))) GstPadProbeReturn Record(GstPad*, GstPadProbeInfo* info,
                                                                gpointer data)
{
    auto* recording = static_cast<Recording*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    Pulled pulled;
    pulled.pts = GST_BUFFER_PTS(buffer);
    pulled.duration = GST_BUFFER_DURATION(buffer);
    pulled.offset = GST_BUFFER_OFFSET(buffer);
    pulled.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    pulled.size = gst_buffer_get_size(buffer);
    // The size is recorded either way, so without keepData a frame has a nonzero size and empty
    // data.
    if (recording->keepData) {
        pulled.data.resize(pulled.size);
        gst_buffer_extract(buffer, 0, pulled.data.data(), pulled.size);
    }
    // The bytes are copied because the meta goes away with its buffer, which may be reused once
    // the probe returns.
    if (GstVideoCaptionMeta* meta = gst_buffer_get_video_caption_meta(buffer)) {
        pulled.captionType = meta->caption_type;
        pulled.captions.assign(meta->data, meta->data + meta->size);
    }
    Append(recording, std::move(pulled));
    return GST_PAD_PROBE_OK;
}

std::string ErrorText(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = std::string(error->message) + " (" + (debug ? debug : "") + ")";
    g_clear_error(&error);
    g_free(debug);
    return text;
}

}  // namespace

PipelineRun RunPipeline(const std::string& description, bool keepData,
                        std::chrono::seconds limit)
{
    PipelineRun run;
    Recording recording{&run, keepData, {}};
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        run.error = error ? error->message : "no pipeline";
        g_clear_error(&error);
        return run;
    }
    // A pipeline with no element of this name still runs to EOS or error, but leaves buffers and
    // caps empty.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
    if (pad)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, Record, &recording, nullptr);
    { std::lock_guard<std::mutex> hold(recording.lock); }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Other messages are dropped while waiting. A null result means the limit passed first, which
    // is reported as an error with eos left false.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(limit.count()) * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message == nullptr)
        run.error = "no EOS or error within the limit";
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        run.error = ErrorText(message);
    else
        run.eos = true;
    if (message)
        gst_message_unref(message);
    if (pad) {
        // Read before the change to NULL, since deactivating the pad discards its caps.
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            gchar* text = gst_caps_to_string(caps);
            run.caps = text;
            g_free(text);
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
    }
    // Going to NULL stops the streaming threads, so no probe can touch `recording` or `run` after
    // this function returns.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    { std::lock_guard<std::mutex> hold(recording.lock); }
    if (sink)
        gst_object_unref(sink);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return run;
}

bool SetStateAndWait(GstElement* element, GstState state)
{
    if (gst_element_set_state(element, state) == GST_STATE_CHANGE_FAILURE)
        return false;
    GstState now = GST_STATE_VOID_PENDING;
    // A timeout returns ASYNC, not FAILURE, so the state reached is compared too: an element still
    // PAUSED after 60 seconds on its way to PLAYING gives false.
    return gst_element_get_state(element, &now, nullptr, 60 * GST_SECOND) !=
               GST_STATE_CHANGE_FAILURE &&
           now == state;
}

namespace {

// Returns a reference the caller must drop, or null when the tracer is not active. The reference
// is taken before the list releases its own.
GstTracer* LeaksTracer()
{
    GList* tracers = gst_tracing_get_active_tracers();
    GstTracer* leaks = nullptr;
    for (GList* t = tracers; t; t = t->next)
        if (g_strcmp0(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") == 0)
            leaks = GST_TRACER(gst_object_ref(t->data));
    g_list_free_full(tracers, gst_object_unref);
    return leaks;
}

// Each entry of a checkpoint's list: "GstBuffer@0x...".
std::set<std::string> Entries(const GstStructure* checkpoint, const char* field)
{
    // An absent field gives an empty set, as the loop stops on a null list.
    std::set<std::string> entries;
    const GValue* list = gst_structure_get_value(checkpoint, field);
    for (guint i = 0; list && i < gst_value_list_get_size(list); i++) {
        const GstStructure* entry =
            gst_value_get_structure(gst_value_list_get_value(list, i));
        const gchar* name = gst_structure_get_string(entry, "type-name");
        const gchar* address = gst_structure_get_string(entry, "address");
        entries.insert(std::string(name ? name : "?") + "@" + (address ? address : "?"));
    }
    return entries;
}

std::string TypeOf(const std::string& entry)
{
    return entry.substr(0, entry.find('@'));
}

}  // namespace

// Call before the activity to be measured; false means that TakeObjectActivity would come back
// empty whatever happened.
bool StartTrackingObjects()
{
    GstTracer* leaks = LeaksTracer();
    if (leaks == nullptr)
        return false;
    g_signal_emit_by_name(leaks, "activity-start-tracking");
    gst_object_unref(leaks);
    return true;
}

ObjectActivity TakeObjectActivity()
{
    ObjectActivity activity;
    GstTracer* leaks = LeaksTracer();
    if (leaks == nullptr)
        return activity;
    GstStructure* checkpoint = nullptr;
    g_signal_emit_by_name(leaks, "activity-get-checkpoint", &checkpoint);
    gst_object_unref(leaks);
    if (checkpoint == nullptr)
        return activity;
    // The created list keeps objects freed since; the removed list says
    // which.
    const std::set<std::string> created = Entries(checkpoint, "objects-created-list");
    const std::set<std::string> removed = Entries(checkpoint, "objects-removed-list");
    for (const std::string& entry : created)
        if (!removed.count(entry))
            activity.createdAlive.push_back(TypeOf(entry));
    // Freed during tracking but not created in it, so these objects were already alive when
    // tracking began.
    for (const std::string& entry : removed)
        if (!created.count(entry))
            activity.removed.push_back(TypeOf(entry));
    gst_structure_free(checkpoint);
    return activity;
}

std::string GstLaunch()
{
    // With a runtime set, the result reads "LD_PRELOAD=<runtime> <launcher> -q", an assignment the
    // shell applies to that command alone.
    const std::string runtime = VEX_TSAN_RUNTIME;
    return (runtime.empty() ? std::string() : "LD_PRELOAD=" + runtime + " ") + GST_LAUNCH + " -q";
}

// Appends to `output`, which must not be null, and returns the exit code, or -1 if the shell could
// not start or did not exit normally.
int Shell(const std::string& command, std::string* output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output->append(chunk, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Call it once per test and only while one is running: a second call deletes what the first
// directory received. Emptying it keeps an earlier run's files out of counts such as the PNG
// sequence's. A parameterised suite's name contains a slash, so "Meta/CaptionFormats" becomes
// nested directories, hence create_directories.
std::string OutDir()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir =
        std::filesystem::path(VEX_GST_OUT) / (std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace vexsim::gsttest

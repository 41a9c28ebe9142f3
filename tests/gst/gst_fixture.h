// GStreamer for the vexsrc tests: the build's plugin in a registry of the
// tests' own, the leaks tracer on, and pipelines run to their end.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vexsim::gsttest {

// Once per process, before any other call here.
void InitGstreamer();

// What reached the sink of a pipeline.
struct Pulled {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    guint64 offset = 0;
    bool discont = false;
    gsize size = 0;
    std::vector<uint8_t> data;      // with keepData
    int captionType = 0;            // of its caption meta (GstVideoCaptionType), or 0
    std::vector<uint8_t> captions;  // that meta's bytes
};

struct PipelineRun {
    std::vector<Pulled> buffers;
    std::string caps;   // the sink pad's, as text
    std::string error;  // the first error message with its debug text
    bool eos = false;
};

// Runs a gst-launch description whose last element is named "sink" to EOS
// or error (or the limit, which is an error).
PipelineRun RunPipeline(const std::string& description, bool keepData = false,
                        std::chrono::seconds limit = std::chrono::seconds(120));

// Waits for a pipeline's state change; false on failure or the limit.
bool SetStateAndWait(GstElement* element, GstState state);

// The leaks tracer's account of objects since the last checkpoint, by
// type: made and still alive, and freed of those made before it. Tracking starts
// with the first call; false without the tracer.
bool StartTrackingObjects();
struct ObjectActivity {
    std::vector<std::string> createdAlive;
    std::vector<std::string> removed;
};
ObjectActivity TakeObjectActivity();

// A command's exit code and its standard output and error together; the
// command runs with the build's plugin (and gst-launch-1.0 with the
// sanitizer runtime it needs).
int Shell(const std::string& command, std::string* output);
std::string GstLaunch();  // the gst-launch-1.0 command line prefix
std::string OutDir();     // a clean folder of the test's own

}  // namespace vexsim::gsttest

// Time stamps and frame numbers through GstHarness: PTS one frame duration
// apart and rising across PAUSED/PLAYING cycles, offsets the driver's
// picture numbers, DISCONT exactly where the port lost fields, latency one
// frame.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/gst/gst_fixture.h"

namespace vexsim::gsttest {
namespace {

// Two fields of 1001/60000 s, as the driver counts them in 100 ns.
constexpr GstClockTime kFrame = 2 * 166833 * 100;

class Timestamps : public testing::Test {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
    void SetUp() override
    {
        h_ = gst_harness_new("vexsrc");
        // Read in the streaming thread: the harness's queue, uninstrumented,
        // orders nothing the thread sanitizer sees.
        gst_pad_add_probe(h_->sinkpad, GST_PAD_PROBE_TYPE_BUFFER, Seen, this, nullptr);
        g_object_set(h_->element, "fast", TRUE, nullptr);
        gst_harness_set_sink_caps_str(
            h_, "video/x-raw,format=YUY2,width=320,height=240,framerate=30000/1001");
        gst_harness_play(h_);
    }
    void TearDown() override { gst_harness_teardown(h_); }

    static GstPadProbeReturn Seen(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<Timestamps*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        Pulled pulled;
        pulled.pts = GST_BUFFER_PTS(buffer);
        pulled.duration = GST_BUFFER_DURATION(buffer);
        pulled.offset = GST_BUFFER_OFFSET(buffer);
        pulled.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        pulled.size = gst_buffer_get_size(buffer);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->seen_.push_back(pulled);
        return GST_PAD_PROBE_OK;
    }

    // The next buffer the harness holds, as the probe saw it.
    Pulled Pull()
    {
        GstBuffer* buffer = gst_harness_pull(h_);
        EXPECT_NE(buffer, nullptr);
        if (buffer == nullptr)
            return {};
        gst_buffer_unref(buffer);
        std::lock_guard<std::mutex> hold(lock_);
        const Pulled pulled = seen_.at(pulled_++);
        return pulled;
    }

    GstHarness* h_ = nullptr;
    std::mutex lock_;
    std::vector<Pulled> seen_;
    size_t pulled_ = 0;
};

TEST_F(Timestamps, StepByTheFrameDurationAndRiseAcrossPauses)
{
    // Each PLAYING span's frames, in turn; a pause stops the board's field
    // clock, and RUN starts the port's field count again, so the first
    // frame after it may come one field after the last one before.
    std::vector<std::vector<Pulled>> spans;
    for (int cycle = 0; cycle < 4; cycle++) {
        spans.emplace_back();
        for (int i = 0; i < 6; i++)
            spans.back().push_back(Pull());
        ASSERT_EQ(gst_element_set_state(h_->element, GST_STATE_PAUSED),
                  GST_STATE_CHANGE_NO_PREROLL);
        ASSERT_NE(gst_element_set_state(h_->element, GST_STATE_PLAYING),
                  GST_STATE_CHANGE_FAILURE);
    }
    std::vector<Pulled> frames;
    for (const std::vector<Pulled>& span : spans)
        frames.insert(frames.end(), span.begin(), span.end());
    // At RUN the master clock is set to the pipeline's running time if
    // that is later (a board slower than the pipeline's clock catches up)
    // and the port's field count starts again: the first frame after a
    // pause may come later than one frame on. Reads the driver completed
    // before a pause may be pulled after it, so such a step is looked for
    // anywhere: at most one a pause, never less than a field.
    int rephased = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(frames[i].pts));
        EXPECT_EQ(frames[i].duration, kFrame);
        if (i == 0)
            continue;
        EXPECT_GT(frames[i].pts, frames[i - 1].pts) << "frame " << i;
        if (frames[i].offset != frames[i - 1].offset + 1)
            continue;
        const GstClockTime step = frames[i].pts - frames[i - 1].pts;
        if (step == kFrame)
            continue;
        rephased++;
        EXPECT_GE(step, kFrame / 2) << "frame " << i;
    }
    EXPECT_LE(rephased, static_cast<int>(spans.size()));
}

TEST_F(Timestamps, DiscontExactlyAfterLostFields)
{
    std::vector<Pulled> frames;
    for (int lost : {0, 6, 0, 2, 0, 10, 0}) {
        if (lost > 0)
            g_object_set(h_->element, "skip-fields", lost, nullptr);
        for (int i = 0; i < 5; i++)
            frames.push_back(Pull());
    }
    int jumps = 0;
    for (size_t i = 1; i < frames.size(); i++) {
        const bool jumped = frames[i].offset != frames[i - 1].offset + 1;
        jumps += jumped;
        EXPECT_EQ(frames[i].discont, jumped)
            << "frame " << i << " picture " << frames[i].offset << " after "
            << frames[i - 1].offset;
        EXPECT_GT(frames[i].offset, frames[i - 1].offset);
    }
    EXPECT_EQ(jumps, 3);
}

TEST_F(Timestamps, LatencyIsOneFrame)
{
    Pull();
    GstQuery* query = gst_query_new_latency();
    ASSERT_TRUE(gst_element_query(h_->element, query));
    gboolean live = FALSE;
    GstClockTime min = 0, max = 0;
    gst_query_parse_latency(query, &live, &min, &max);
    gst_query_unref(query);
    EXPECT_TRUE(live);
    EXPECT_EQ(min, kFrame);
    EXPECT_EQ(max, kFrame);
}

}  // namespace
}  // namespace vexsim::gsttest

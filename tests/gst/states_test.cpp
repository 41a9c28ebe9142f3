// State cycles in every order GStreamer drives them, a control changed
// while playing, and errors: nothing leaks (the leaks tracer), the
// platform's verifier reports nothing, every read comes back.
#include <gst/video/colorbalance.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/kernel/verifier.h"
#include "tests/gst/gst_fixture.h"

namespace vexsim::gsttest {
namespace {

// The tests take vexsrc through state cycles, colour balance changes and setups that cannot start.
// The States fixture has the verifier record during a test, then turns each report into a failure
// on the way out. The cycle test counts buffers with a pad probe to know that frames flow, and
// compares the leaks tracer's lists once its last reference is gone. BrokenSetup goes through
// RunPipeline instead, and follows each failed run with a good one.
class States : public testing::Test {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
    void SetUp() override { kernel::SetVerifierMode(kernel::VerifierMode::Record); }
    // The reports are collected here, so a test fails on them even if its own checks passed. The
    // mode goes back to Abort for whatever runs next in the process.
    void TearDown() override
    {
        for (const kernel::VerifierReport& report : kernel::TakeVerifierReports())
            ADD_FAILURE() << "verifier: " << report.rule << " by " << report.caller << ": "
                          << report.detail;
        kernel::SetVerifierMode(kernel::VerifierMode::Abort);
    }
};

// This is called in the streaming thread while the test thread reads the counter, so the counter
// has to be atomic. GST_PAD_PROBE_OK lets the buffer go on to the sink.
GstPadProbeReturn Count(GstPad*, GstPadProbeInfo*, gpointer data)
{
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
    return GST_PAD_PROBE_OK;
}

// Waits (in real time, with a limit far beyond need) until `n` more
// buffers have passed.
bool BuffersPass(const std::atomic<int>& count, int n)
{
    // The goal is fixed on entry, so buffers counted earlier do not help: with 7 counted and n of
    // 2, the wait is for 9.
    const int until = count + n;
    for (int i = 0; i < 60000 && count < until; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The count is read once more, so a buffer that came during the last sleep still counts.
    return count >= until;
}

// Empties the bus of its errors without waiting for new ones, and returns an empty string if there
// were none. Messages of other types met on the way are dropped, and a second call sees only what
// was posted since.
std::string Errors(GstElement* pipeline)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    std::string errors;
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        errors += std::string(error->message) + "; ";
        g_clear_error(&error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return errors;
}

TEST_F(States, FiftyCyclesInEveryOrderWithAControlChangedWhilePlaying)
{
    // GStreamer's own singletons (the system clock, the default task pool)
    // come with the first pipeline that plays, and stay.
    ASSERT_TRUE(RunPipeline("vexsrc fast=true num-buffers=2 ! fakesink name=sink").eos);
    ASSERT_TRUE(StartTrackingObjects());
    GstElement* pipeline =
        gst_parse_launch("vexsrc name=src fast=true ! fakesink name=sink", nullptr);
    ASSERT_NE(pipeline, nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    std::atomic<int> buffers{0};
    // The probe keeps a pointer to this local counter, so the counter must outlive the streaming.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, Count, &buffers, nullptr);
    // From here on: what the cycles make and leave alive, and whether the
    // pipeline's own objects go.
    EXPECT_FALSE(TakeObjectActivity().createdAlive.empty()) << "the tracer sees the pipeline";

    // The ways up and down the states, taken in turn.
    const std::vector<std::vector<GstState>> ways = {
        {GST_STATE_READY, GST_STATE_PAUSED, GST_STATE_PLAYING, GST_STATE_NULL},
        {GST_STATE_PLAYING, GST_STATE_PAUSED, GST_STATE_PLAYING, GST_STATE_READY,
         GST_STATE_NULL},
        {GST_STATE_PAUSED, GST_STATE_PLAYING, GST_STATE_PAUSED, GST_STATE_READY,
         GST_STATE_PLAYING, GST_STATE_NULL},
        {GST_STATE_PLAYING, GST_STATE_READY, GST_STATE_PAUSED, GST_STATE_PLAYING,
         GST_STATE_PAUSED, GST_STATE_NULL},
    };
    // Each way ends in NULL, so the next one starts from there. Over 50 cycles the first two ways
    // are taken 13 times and the last two 12 times.
    for (int cycle = 0; cycle < 50; cycle++) {
        for (GstState state : ways[cycle % ways.size()]) {
            ASSERT_TRUE(SetStateAndWait(pipeline, state))
                << "cycle " << cycle << " to " << gst_element_state_get_name(state) << ": "
                << Errors(pipeline);
            if (state != GST_STATE_PLAYING)
                continue;
            // Two buffers before the change show that frames flow in this PLAYING span, and two
            // after it show that the change did not stop them.
            ASSERT_TRUE(BuffersPass(buffers, 2)) << "cycle " << cycle;
            // The value differs in each cycle, from 60 to 109, so one left over from the cycle
            // before cannot pass for the new one.
            const int brightness = 60 + cycle;
            g_object_set(src, "brightness", brightness, nullptr);
            int now = -1;
            g_object_get(src, "brightness", &now, nullptr);
            EXPECT_EQ(now, brightness) << "cycle " << cycle;
            ASSERT_TRUE(BuffersPass(buffers, 2)) << "cycle " << cycle;
        }
        ASSERT_EQ(Errors(pipeline), "") << "cycle " << cycle;
    }
    // It starts at 1 so that a property read that wrote nothing would not look like a count of
    // zero.
    guint64 empty = 1;
    g_object_get(src, "empty-reads", &empty, nullptr);
    EXPECT_EQ(empty, 0u);
    // The lookups by name and of the pad each returned a reference. All of them have to go along
    // with the pipeline's own before the tracer is asked, or the objects would count as alive.
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(src);
    gst_object_unref(pipeline);
    // This covers the time since the previous take. The pipeline was made before that one, so its
    // objects must show up in removed, while createdAlive must hold nothing the cycles made.
    const ObjectActivity activity = TakeObjectActivity();
    EXPECT_EQ(activity.createdAlive, std::vector<std::string>{});
    for (const char* type : {"GstPipeline", "GstVexSrc", "GstFakeSink"})
        EXPECT_NE(std::find(activity.removed.begin(), activity.removed.end(), type),
                  activity.removed.end())
            << type << " left alive";
}

TEST_F(States, ColorBalanceReachesTheProcAmp)
{
    GstElement* src = gst_element_factory_make("vexsrc", nullptr);
    ASSERT_TRUE(SetStateAndWait(src, GST_STATE_READY));
    GstColorBalance* balance = GST_COLOR_BALANCE(src);
    std::vector<std::string> labels;
    // The list and its channels belong to the element, so they are walked here and not freed.
    for (const GList* c = gst_color_balance_list_channels(balance); c; c = c->next) {
        GstColorBalanceChannel* channel = GST_COLOR_BALANCE_CHANNEL(c->data);
        labels.push_back(channel->label);
        // A third of the sum of the limits is a value off the middle of a range that starts at
        // zero: 0 to 255 would give 85.
        const gint value = (channel->min_value + channel->max_value) / 3;
        gst_color_balance_set_value(balance, channel, value);
        EXPECT_EQ(gst_color_balance_get_value(balance, channel), value) << channel->label;
        // The property's name is the label in lower case, BRIGHTNESS becoming brightness. Reading
        // through it shows that the interface and the property reach the same value. The string is
        // allocated and freed below.
        gchar* property = g_ascii_strdown(channel->label, -1);
        gint viaProperty = -1;
        g_object_get(src, property, &viaProperty, nullptr);
        EXPECT_EQ(viaProperty, value) << channel->label;
        g_free(property);
    }
    // The order of the channels is checked too, not only their names.
    EXPECT_EQ(labels, (std::vector<std::string>{"BRIGHTNESS", "CONTRAST", "SATURATION", "HUE"}));
    ASSERT_TRUE(SetStateAndWait(src, GST_STATE_NULL));
    gst_object_unref(src);
}

// The board's own INF with the decoder's address one where no chip
// answers.
std::string RefusingBoard()
{
    std::ifstream in(VEX_INF);
    std::ostringstream text;
    text << in.rdbuf();
    std::string inf = text.str();
    const size_t at = inf.find("I2cAddress,,\"0x8A\"");
    EXPECT_NE(at, std::string::npos);
    // 18 is the length of the text replaced, quotes included, so nothing else in the INF changes.
    inf.replace(at, 18, "I2cAddress,,\"0x88\"");
    const std::string path = OutDir() + "/refusing.inf";
    std::ofstream(path) << inf;
    return path;
}

struct Broken {
    const char* name;
    const char* properties;
    const char* says;
};

class BrokenSetup : public testing::TestWithParam<Broken> {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
};

TEST_P(BrokenSetup, IsAnErrorAndLeavesNothingLoaded)
{
    std::string properties = GetParam().properties;
    // The placeholder, 10 characters long, is swapped for a path here, so the altered INF is
    // written when its case runs and not when the table of cases is built.
    if (const size_t at = properties.find("{refusing}"); at != std::string::npos)
        properties.replace(at, 10, RefusingBoard());
    const PipelineRun run = RunPipeline("vexsrc fast=true num-buffers=3 " + properties +
                                        " ! fakesink name=sink");
    EXPECT_FALSE(run.eos);
    EXPECT_NE(run.error.find(GetParam().says), std::string::npos) << run.error;
    // The board is free again: a good pipeline runs after it.
    const PipelineRun good = RunPipeline("vexsrc fast=true num-buffers=3 ! fakesink name=sink");
    EXPECT_TRUE(good.eos) << good.error;
}

// The rows fail at three different points: loading the driver, reading the board file, and the
// adapter's start on a board whose decoder does not answer.
INSTANTIATE_TEST_SUITE_P(
    Errors, BrokenSetup,
    testing::Values(Broken{"missing_driver", "driver=/nonexistent/vexcap.so",
                           "cannot load the driver"},
                    Broken{"missing_board_file", "board=/nonexistent/board.inf",
                           "cannot read the board file"},
                    Broken{"no_decoder_at_the_address", "board={refusing}",
                           "the adapter refused the board"}),
    [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexsim::gsttest

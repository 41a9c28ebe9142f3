// Caps: what downstream asks for inside the driver's range is what the
// frames come in; outside it, or at a rate the board cannot keep, a clean
// negotiation error that carries the driver's answer.
#include <gtest/gtest.h>

#include "tests/gst/gst_fixture.h"

namespace vexsim::gsttest {
namespace {

// Both suites put a caps filter between vexsrc and a fakesink, let RunPipeline play the line to
// its end and judge the PipelineRun it returns. Caps from an Asked row must come through
// unchanged, with three full-sized buffers and EOS. Caps from a Refused row must end the run with
// an error before any buffer reaches the sink, and that error must contain the row's words.
struct Asked {
    const char* name;
    int width, height;
    const char* rate;
};

class Negotiation : public testing::TestWithParam<Asked> {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
};

TEST_P(Negotiation, FramesComeInTheFormatDownstreamAsked)
{
    const Asked& asked = GetParam();
    const std::string caps = "video/x-raw,format=YUY2,width=" + std::to_string(asked.width) +
                             ",height=" + std::to_string(asked.height) +
                             ",framerate=" + asked.rate;
    const PipelineRun run =
        RunPipeline("vexsrc fast=true num-buffers=3 ! " + caps + " ! fakesink name=sink");
    ASSERT_TRUE(run.eos) << run.error;
    ASSERT_EQ(run.buffers.size(), 3u);
    GstCaps* got = gst_caps_from_string(run.caps.c_str());
    GstCaps* want = gst_caps_from_string(caps.c_str());
    // The comparison is between parsed caps, so the order and spelling of the fields in the text
    // do not matter, but a field missing or added on either side fails it.
    EXPECT_TRUE(gst_caps_is_equal(got, want)) << run.caps;
    gst_caps_unref(got);
    gst_caps_unref(want);
    // YUY2 takes two bytes a pixel and the rows carry no padding: 354x200 must give exactly 141600
    // bytes.
    for (const Pulled& buffer : run.buffers)
        EXPECT_EQ(buffer.size, static_cast<gsize>(asked.width * asked.height * 2));
}

// Each rate is the field rate of 60000/1001 divided by a whole number: 30000/1001 is one frame
// every 2 fields, 15000/1001 every 4 and 10000/1001 every 6.
INSTANTIATE_TEST_SUITE_P(InsideTheRange, Negotiation,
                         testing::Values(Asked{"qsif_ntsc", 160, 120, "30000/1001"},
                                         Asked{"sif_half_rate", 320, 240, "15000/1001"},
                                         Asked{"vga_woven", 640, 480, "30000/1001"},
                                         Asked{"full_width_field_rate", 720, 240, "60000/1001"},
                                         Asked{"odd_width", 354, 200, "10000/1001"}),
                         [](const testing::TestParamInfo<Asked>& info) {
                             return std::string(info.param.name);
                         });

struct Refused {
    const char* name;
    const char* caps;
    const char* says;  // in the error
};

class Refusal : public testing::TestWithParam<Refused> {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
};

TEST_P(Refusal, IsANegotiationError)
{
    const PipelineRun run = RunPipeline(std::string("vexsrc fast=true num-buffers=3 ! ") +
                                        GetParam().caps + " ! fakesink name=sink");
    EXPECT_FALSE(run.eos);
    EXPECT_TRUE(run.buffers.empty());
    // The words may stand anywhere in the error, which is the message together with its debug
    // text.
    EXPECT_NE(run.error.find(GetParam().says), std::string::npos) << run.error;
}

INSTANTIATE_TEST_SUITE_P(
    OutsideTheRange, Refusal,
    testing::Values(
        Refused{"too_wide", "video/x-raw,width=800,height=240", "not-negotiated"},
        Refused{"too_tall", "video/x-raw,width=320,height=600", "not-negotiated"},
        Refused{"too_fast", "video/x-raw,framerate=120/1", "not-negotiated"},
        Refused{"not_a_field_multiple", "video/x-raw,width=320,height=240,framerate=25/1",
                "the driver answers 320x240 at 20000/1001"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexsim::gsttest

// What the board's inputs carry, set on the element: a pattern on either
// input, a caption file's captions in the frames' caption meta, and a
// source that cannot be opened as an error that leaves the board free.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/gst/gst_fixture.h"

namespace vexsim::gsttest {
namespace {

struct Pattern {
    const char* name;
    const char* properties;
    int minLuma;  // the frames' mean Y, within these
    int maxLuma;
};

class Sources : public testing::TestWithParam<Pattern> {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
};

// The mean of the Y samples of a YUY2 frame.
double MeanLuma(const Pulled& frame)
{
    double sum = 0;
    for (size_t i = 0; i < frame.data.size(); i += 2)
        sum += frame.data[i];
    return sum / static_cast<double>(frame.data.size() / 2);
}

TEST_P(Sources, FramesShowTheInputsPattern)
{
    const PipelineRun run = RunPipeline("vexsrc fast=true num-buffers=4 " +
                                            std::string(GetParam().properties) +
                                            " ! fakesink name=sink",
                                        true);
    ASSERT_TRUE(run.eos) << run.error;
    ASSERT_EQ(run.buffers.size(), 4u);
    for (const Pulled& frame : run.buffers) {
        EXPECT_GE(MeanLuma(frame), GetParam().minLuma);
        EXPECT_LE(MeanLuma(frame), GetParam().maxLuma);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Sources,
    testing::Values(Pattern{"white_on_0", "source-0=pattern:white input=0", 200, 255},
                    Pattern{"black_on_0", "source-0=pattern:black input=0", 0, 30},
                    Pattern{"white_on_1_routed", "source-1=pattern:white input=1", 200, 255},
                    Pattern{"white_on_1_not_routed",
                            "source-1=pattern:white source-0=pattern:black input=0", 0, 30}),
    [](const testing::TestParamInfo<Pattern>& info) { return std::string(info.param.name); });

class InputFiles : public testing::Test {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
};

TEST_F(InputFiles, CaptionFileRidesOnTheFrames)
{
    const std::string file = OutDir() + "/hello.srt";
    std::ofstream(file) << "1\n00:00:01,000 --> 00:00:04,000\nHELLO FROM A FILE\n";
    const PipelineRun run = RunPipeline(
        "vexsrc fast=true input=0 captions=true captions-0=" + file +
        " num-buffers=150 ! fakesink name=sink");
    ASSERT_TRUE(run.eos) << run.error;
    // The characters of the pairs, control codes (first byte below 0x20)
    // left out.
    std::string text;
    for (const Pulled& frame : run.buffers)
        for (size_t i = 0; i + 1 < frame.captions.size(); i += 2) {
            const char first = frame.captions[i] & 0x7F, second = frame.captions[i + 1] & 0x7F;
            if (first < 0x20)
                continue;
            text += first;
            if (second >= 0x20)
                text += second;
        }
    EXPECT_NE(text.find("HELLO FROM A FILE"), std::string::npos) << text;
}

TEST_F(InputFiles, ASourceThatDoesNotOpenIsAnError)
{
    const PipelineRun run = RunPipeline(
        "vexsrc fast=true num-buffers=3 source-0=/nonexistent/clip.mkv ! fakesink name=sink");
    EXPECT_FALSE(run.eos);
    EXPECT_NE(run.error.find("/nonexistent/clip.mkv"), std::string::npos) << run.error;
    const PipelineRun good = RunPipeline("vexsrc fast=true num-buffers=3 ! fakesink name=sink");
    EXPECT_TRUE(good.eos) << good.error;
}

}  // namespace
}  // namespace vexsim::gsttest

// Captions: with captions=true the frames carry line 21's CEA-608 pairs
// as caption meta, and GStreamer's own closed-caption elements read them.
#include <gtest/gtest.h>

#include <string>

#include "sim/board/captions.h"
#include "tests/gst/gst_fixture.h"

namespace vexsim::gsttest {
namespace {

class Captions : public testing::Test {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
};

constexpr int kFrames = 120;

// The characters of caption channel 1's pairs, control codes left out.
std::string Characters(const PipelineRun& run)
{
    std::string text;
    for (const Pulled& frame : run.buffers)
        for (size_t i = 0; i + 1 < frame.captions.size(); i += 2) {
            const uint8_t first = frame.captions[i] & 0x7F, second = frame.captions[i + 1] & 0x7F;
            if (first < 0x20)
                continue;  // a control code, or a null pair
            text += static_cast<char>(first);
            if (second >= 0x20)
                text += static_cast<char>(second);
        }
    return text;
}

TEST_F(Captions, FramesCarryTheBoardsCaptionAsCea608Meta)
{
    const PipelineRun run = RunPipeline("vexsrc captions=true fast=true num-buffers=" +
                                        std::to_string(kFrames) + " ! fakesink name=sink");
    ASSERT_TRUE(run.eos) << run.error;
    size_t withMeta = 0;
    for (const Pulled& frame : run.buffers)
        withMeta += !frame.captions.empty();
    // One field 1 a frame: a pair on (nearly) every frame.
    EXPECT_GE(withMeta, run.buffers.size() - 2);
    EXPECT_NE(Characters(run).find(board::kDefaultCaptionText), std::string::npos)
        << Characters(run);
    // Without captions, no meta.
    const PipelineRun plain = RunPipeline("vexsrc fast=true num-buffers=10 ! fakesink name=sink");
    for (const Pulled& frame : plain.buffers)
        EXPECT_TRUE(frame.captions.empty());
}

TEST_F(Captions, CcExtractorAndCcConverterReadThem)
{
    // The meta taken off the frames as a caption stream of its own, then
    // converted to SMPTE 334-1A triplets (field byte, then the pair).
    const PipelineRun run =
        RunPipeline("vexsrc captions=true fast=true num-buffers=" + std::to_string(kFrames) +
                        " ! ccextractor name=x ! queue ! fakesink sync=false x.caption ! queue ! "
                        "ccconverter ! closedcaption/x-cea-608,format=s334-1a ! "
                        "fakesink name=sink sync=false",
                    true);
    ASSERT_TRUE(run.eos) << run.error;
    EXPECT_GE(run.buffers.size(), static_cast<size_t>(kFrames) - 2);
    PipelineRun pairs;
    for (const Pulled& buffer : run.buffers) {
        Pulled asPairs;
        for (size_t i = 0; i + 2 < buffer.data.size(); i += 3) {
            EXPECT_EQ(buffer.data[i] & 0x80, 0x80) << "field 1";
            asPairs.captions.push_back(buffer.data[i + 1]);
            asPairs.captions.push_back(buffer.data[i + 2]);
        }
        pairs.buffers.push_back(asPairs);
    }
    EXPECT_NE(Characters(pairs).find(board::kDefaultCaptionText), std::string::npos)
        << Characters(pairs);
}

}  // namespace
}  // namespace vexsim::gsttest

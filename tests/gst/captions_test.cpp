// Captions: with captions=true the frames carry line 21's caption as
// caption meta, and GStreamer's own closed-caption elements read it and
// draw it.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

// Field 1's CEA-608 pairs of a frame's caption meta, either format.
std::vector<uint8_t> PairsOf(const Pulled& frame)
{
    if (frame.captionType == GST_VIDEO_CAPTION_TYPE_CEA608_RAW)
        return frame.captions;
    std::vector<uint8_t> pairs;
    if (frame.captionType == GST_VIDEO_CAPTION_TYPE_CEA708_RAW)
        for (size_t i = 0; i + 2 < frame.captions.size(); i += 3)
            if (frame.captions[i] == 0xFC) {  // valid, field 1
                pairs.push_back(frame.captions[i + 1]);
                pairs.push_back(frame.captions[i + 2]);
            }
    return pairs;
}

// The characters of caption channel 1's pairs, control codes left out.
std::string Characters(const PipelineRun& run)
{
    std::string text;
    for (const Pulled& frame : run.buffers) {
        const std::vector<uint8_t> pairs = PairsOf(frame);
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            const uint8_t first = pairs[i] & 0x7F, second = pairs[i + 1] & 0x7F;
            if (first < 0x20)
                continue;  // a control code, or a null pair
            text += static_cast<char>(first);
            if (second >= 0x20)
                text += static_cast<char>(second);
        }
    }
    return text;
}

std::string Frames(int count)
{
    return " fast=true num-buffers=" + std::to_string(count);
}

struct Format {
    const char* name;
    int metaType;
};

class CaptionFormats : public testing::TestWithParam<Format> {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
};

TEST_P(CaptionFormats, FramesCarryTheBoardsCaptionAsMeta)
{
    const PipelineRun run = RunPipeline("vexsrc captions=true caption-format=" +
                                        std::string(GetParam().name) + Frames(kFrames) +
                                        " ! fakesink name=sink");
    ASSERT_TRUE(run.eos) << run.error;
    size_t withMeta = 0;
    for (const Pulled& frame : run.buffers) {
        withMeta += !frame.captions.empty();
        if (!frame.captions.empty()) {
            EXPECT_EQ(frame.captionType, GetParam().metaType);
        }
    }
    // One field 1 a frame: a pair on (nearly) every frame.
    EXPECT_GE(withMeta, run.buffers.size() - 2);
    EXPECT_NE(Characters(run).find(board::kDefaultCaptionText), std::string::npos)
        << Characters(run);
}

// ccextractor takes the meta off the frames as a caption stream of its
// own, ccconverter turns either format into SMPTE 334-1A triplets (a
// field byte, then the pair): field 1, with the board's caption.
TEST_P(CaptionFormats, CcExtractorAndCcConverterReadThem)
{
    const PipelineRun run = RunPipeline(
        "vexsrc captions=true caption-format=" + std::string(GetParam().name) + Frames(kFrames) +
            " ! ccextractor name=x ! queue ! fakesink sync=false x.caption ! queue ! "
            "ccconverter ! closedcaption/x-cea-608,format=s334-1a ! fakesink name=sink "
            "sync=false",
        true);
    ASSERT_TRUE(run.eos) << run.error;
    EXPECT_GE(run.buffers.size(), static_cast<size_t>(kFrames) - 2);
    PipelineRun pairs;
    for (const Pulled& buffer : run.buffers) {
        Pulled asPairs;
        asPairs.captionType = GST_VIDEO_CAPTION_TYPE_CEA608_RAW;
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

INSTANTIATE_TEST_SUITE_P(Meta, CaptionFormats,
                         testing::Values(Format{"cea608", GST_VIDEO_CAPTION_TYPE_CEA608_RAW},
                                         Format{"cea708", GST_VIDEO_CAPTION_TYPE_CEA708_RAW}),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Captions, WithoutCaptionsNoMeta)
{
    const PipelineRun plain = RunPipeline("vexsrc" + Frames(10) + " ! fakesink name=sink");
    ASSERT_TRUE(plain.eos) << plain.error;
    for (const Pulled& frame : plain.buffers)
        EXPECT_TRUE(frame.captions.empty());
}

// Pixels of frame `i` of two runs that differ, in rows [top, bottom).
size_t Differing(const PipelineRun& a, const PipelineRun& b, size_t i, int width, int top,
                 int bottom)
{
    size_t count = 0;
    for (int y = top; y < bottom; y++)
        for (int x = 0; x < width; x++) {
            const size_t at = static_cast<size_t>(y) * width + x;
            count += a.buffers[i].data[at] != b.buffers[i].data[at];
        }
    return count;
}

// Whether cc708overlay drew a caption on each frame: the frames of
// `properties` with caption service 1 drawn by cc708overlay against the
// same frames without it, differing where line 21 puts the bottom rows
// (near the bottom of the picture), and nowhere in the upper half. The
// caption queue leaks: cc708overlay holds a caption buffer until the video
// passes it, and a full queue there would stall the source feeding both
// branches.
std::vector<bool> DrawnFrames(const std::string& properties, int frames)
{
    constexpr int kWidth = 640, kHeight = 480;
    const std::string source = "vexsrc " + properties + Frames(frames) + " ! video/x-raw,width=" +
                               std::to_string(kWidth) + ",height=" + std::to_string(kHeight);
    const std::string gray =
        " ! videoconvert ! video/x-raw,format=GRAY8 ! fakesink name=sink sync=false";
    const PipelineRun drawn = RunPipeline(
        source + " ! ccextractor name=x ! queue ! videoconvert ! cc708overlay name=o" + gray +
            " x.caption ! queue leaky=downstream ! o.cc_sink",
        true);
    const PipelineRun plain = RunPipeline(source + gray, true);
    EXPECT_TRUE(drawn.eos) << drawn.error;
    EXPECT_TRUE(plain.eos) << plain.error;
    EXPECT_EQ(drawn.buffers.size(), static_cast<size_t>(frames));
    EXPECT_EQ(plain.buffers.size(), static_cast<size_t>(frames));
    std::vector<bool> shown;
    for (size_t i = 0; i < std::min(drawn.buffers.size(), plain.buffers.size()); i++) {
        EXPECT_EQ(drawn.buffers[i].data.size(), static_cast<size_t>(kWidth * kHeight));
        EXPECT_EQ(plain.buffers[i].data.size(), static_cast<size_t>(kWidth * kHeight));
        if (drawn.buffers[i].data.size() != plain.buffers[i].data.size())
            return shown;
        EXPECT_EQ(Differing(drawn, plain, i, kWidth, 0, kHeight / 2), 0u) << "frame " << i;
        shown.push_back(Differing(drawn, plain, i, kWidth, kHeight * 3 / 4, kHeight * 9 / 10) >
                        1000);
    }
    return shown;
}

TEST_F(Captions, Cc708OverlayDrawsTheBoardsCaption)
{
    constexpr int kFrames = 90;
    const std::vector<bool> shown = DrawnFrames("captions=true caption-format=cea708", kFrames);
    // The caption ends every 24 pairs, one a frame: the first shown may
    // be one whose start the VBI stream, opened just now, did not see,
    // or one cc708overlay took late. It is sent again and again, never
    // erased.
    const auto first = std::find(shown.begin(), shown.end(), true);
    ASSERT_NE(first, shown.end()) << "never drawn";
    EXPECT_LE(first - shown.begin(), kFrames * 2 / 3);
    EXPECT_EQ(std::find(first, shown.end(), false), shown.end())
        << "gone at frame " << std::find(first, shown.end(), false) - shown.begin();
}

// A caption file's cue of two rows, shown from 2 s (frame 60) to 3 s
// (frame 90): drawn within that span, gone (erase displayed memory made
// window 0 go) well after it.
TEST_F(Captions, Cc708OverlayDrawsACueAndErasesItAtItsEnd)
{
    const std::string file = OutDir() + "/cue.srt";
    std::ofstream(file) << "1\n00:00:02,000 --> 00:00:03,000\nFIRST ROW\nSECOND ROW\n";
    const std::vector<bool> shown = DrawnFrames(
        "input=0 captions=true caption-format=cea708 captions-0=" + file, 150);
    ASSERT_EQ(shown.size(), 150u);
    EXPECT_EQ(std::find(shown.begin(), shown.begin() + 55, true), shown.begin() + 55)
        << "drawn before the cue, at frame "
        << std::find(shown.begin(), shown.begin() + 55, true) - shown.begin();
    EXPECT_NE(std::find(shown.begin() + 60, shown.begin() + 95, true), shown.begin() + 95)
        << "not drawn while the cue is up";
    EXPECT_EQ(std::find(shown.begin() + 120, shown.end(), true), shown.end())
        << "still drawn at frame "
        << std::find(shown.begin() + 120, shown.end(), true) - shown.begin();
}

}  // namespace
}  // namespace vexsim::gsttest

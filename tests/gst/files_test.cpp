// Real gst-launch-1.0 pipelines into files that ffprobe reads back: a PNG
// sequence and a Matroska file, with the frame count, size and rate the
// pipeline asked for (a PNG has no rate: the Matroska file has it).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/gst/gst_fixture.h"

namespace vexsim::gsttest {
namespace {

class Files : public testing::Test {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
};

// ffprobe's answer for the first video stream's `entries`, comma-separated.
std::string Probe(const std::string& input, const std::string& entries)
{
    std::string out;
    const int code = Shell(std::string(FFPROBE) +
                               " -v error -count_frames -select_streams v:0 -show_entries stream=" +
                               entries + " -of csv=p=0 '" + input + "'",
                           &out);
    EXPECT_EQ(code, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ','))
        out.pop_back();
    return out;
}

TEST_F(Files, PngSequence)
{
    const std::string dir = OutDir();
    std::string out;
    ASSERT_EQ(Shell(GstLaunch() +
                        " vexsrc num-buffers=90 fast=true ! videoconvert ! pngenc snapshot=false ! "
                        "multifilesink location=" + dir + "/frame%03d.png",
                    &out),
              0)
        << out;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files += entry.path().extension() == ".png";
    EXPECT_EQ(files, 90u);
    // A PNG holds no rate: the sequence's size and frame count.
    EXPECT_EQ(Probe(dir + "/frame%03d.png", "width,height,nb_read_frames"), "320,240,90");
}

TEST_F(Files, MatroskaFile)
{
    const std::string file = OutDir() + "/capture.mkv";
    std::string out;
    ASSERT_EQ(Shell(GstLaunch() +
                        " vexsrc num-buffers=60 fast=true ! "
                        "video/x-raw,width=640,height=480,framerate=15000/1001 ! matroskamux ! "
                        "filesink location=" + file,
                    &out),
              0)
        << out;
    EXPECT_EQ(Probe(file, "width,height,r_frame_rate,nb_read_frames"), "640,480,15000/1001,60");
}

}  // namespace
}  // namespace vexsim::gsttest

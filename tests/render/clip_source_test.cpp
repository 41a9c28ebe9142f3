// A clip's frames by field time, made here with ffmpeg: each frame's luma
// names its number, so the frame a field shows reads back from any pixel.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "sim/board/clip_source.h"

namespace rendertest {
namespace {

using vexsim::board::ClipSource;

constexpr int kFrames = 10;

class ClipSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/vexclip-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        clip_ = dir_ + "/count.mkv";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i color=c=black:s=64x48:r=25 -frames:v " +
            std::to_string(kFrames) +
            " -vf \"format=yuv422p,geq=lum='16+N*20':cb=128:cr=128\" -c:v ffv1 " + clip_ +
            " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // The clip frame a field shows, from its luma; -1 for none.
    static int FrameShown(ClipSource& clip, uint32_t field)
    {
        const auto frame = clip.FrameOfField(field);
        return frame ? (frame->At(360, 240).y - 16 + 10) / 20 : -1;
    }

    // The frame of a 25-frame clip that covers (field + 1) field periods.
    static int Covering(uint32_t field)
    {
        return int(std::floor((field + 1) * 1001.0 / 60000.0 * 25 + 1e-9));
    }

    std::string dir_, clip_;
};

TEST_F(ClipSourceTest, FieldsShowTheFrameOfTheirTimeAndTheClipLoops)
{
    std::string error;
    const auto clip = ClipSource::Open(clip_, false, &error);
    ASSERT_TRUE(clip) << error;
    // Past two passes: ten frames last 0.4 s, 24 fields.
    for (uint32_t field = 0; field < 60; ++field)
        ASSERT_EQ(FrameShown(*clip, field), Covering(field) % kFrames) << "field " << field;
    EXPECT_FALSE(clip->SignalLoss().lost);
}

TEST_F(ClipSourceTest, AnEarlierFieldStartsTheClipAgain)
{
    std::string error;
    const auto clip = ClipSource::Open(clip_, true, &error);
    ASSERT_TRUE(clip) << error;
    EXPECT_EQ(FrameShown(*clip, 20), Covering(20));
    // The field before the last is still at hand; one further back starts over.
    EXPECT_EQ(FrameShown(*clip, 19), Covering(19));
    EXPECT_EQ(FrameShown(*clip, 2), Covering(2));
    EXPECT_EQ(FrameShown(*clip, 3), Covering(3));
}

TEST_F(ClipSourceTest, PlayedOnceTheSignalGoesAfterTheLastFrame)
{
    std::string error;
    const auto clip = ClipSource::Open(clip_, true, &error);
    ASSERT_TRUE(clip) << error;
    uint32_t field = 0;
    while (FrameShown(*clip, field) >= 0)
        ++field;
    // Frame 9 covers up to 0.4 s: field 22 ends at 0.3837, field 23 at 0.4004.
    EXPECT_EQ(field, 23u);
    const ClipSource::Loss loss = clip->SignalLoss();
    EXPECT_TRUE(loss.lost);
    EXPECT_EQ(loss.field, 23u);
    EXPECT_EQ(loss.why, "the clip ended");
    EXPECT_EQ(FrameShown(*clip, 40), -1);
    // Started again from the beginning, it has its signal back.
    EXPECT_EQ(FrameShown(*clip, 0), 0);
    EXPECT_FALSE(clip->SignalLoss().lost);
}

// An interlaced clip, each field flat (its top field 60, its bottom 180)
// at a size other than the raster's: the fields are scaled apart, the one
// first in time onto the odd raster lines, which the board's first field
// of a frame shows.
TEST_F(ClipSourceTest, AnInterlacedClipKeepsItsFieldsInTheirOrder)
{
    struct Case {
        const char* order;
        int top;  // ffmpeg's -top: 1 top field first, 0 bottom field first
        int oddLines, evenLines;
    };
    for (const Case c : {Case{"top first", 1, 60, 180}, Case{"bottom first", 0, 180, 60}}) {
        SCOPED_TRACE(c.order);
        const std::string path = dir_ + "/interlaced" + std::to_string(c.top) + ".mkv";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i color=c=black:s=64x48:r=30000/1001 -frames:v 2 "
            "-vf \"format=yuv420p,geq=lum='if(mod(Y\\,2)\\,180\\,60)':cb=128:cr=128\" "
            "-c:v libx264 -qp 0 -flags +ildct+ilme -top " + std::to_string(c.top) + " " + path +
            " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string error;
        const auto clip = ClipSource::Open(path, false, &error);
        ASSERT_TRUE(clip) << error;
        const auto frame = clip->FrameOfField(0);
        ASSERT_TRUE(frame);
        for (int line = 0; line < vexsim::board::kSourceFrameLines; ++line)
            for (const int x : {0, 360, 719})
                ASSERT_NEAR(frame->At(x, line).y, line % 2 ? c.oddLines : c.evenLines, 2)
                    << "line " << line << " x " << x;
    }
}

TEST_F(ClipSourceTest, AFileThatIsNoVideoDoesNotOpen)
{
    std::string error;
    EXPECT_FALSE(ClipSource::Open(dir_ + "/missing.mkv", false, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace rendertest

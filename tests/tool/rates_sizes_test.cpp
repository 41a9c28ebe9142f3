// Frame rates and sizes: a frame spans a whole number of the port's fields
// at any rate, the log's times follow the rate, every size the capture
// stream takes reads back in ffprobe with its frame count, odd ones
// included, and sizes or rates the driver's range does not cover are
// refused with what it does cover.
#include <set>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using RatesAndSizes = ToolTest;

constexpr long long kField = 166833;  // 100 ns units

TEST_F(RatesAndSizes, EveryRateGivesWholeFieldFramesAtItsOwnPace)
{
    const struct {
        const char* fps;
        long long fields;
        const char* rate;
    } cases[] = {
        {"59.94", 1, "60000/1001"}, {"29.97", 2, "30000/1001"}, {"30", 2, "30000/1001"},
        {"20", 3, "20000/1001"},    {"15", 4, "15000/1001"},    {"10", 6, "10000/1001"},
        {"1", 60, "1000/1001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        const std::string y4m = Path("rate.y4m");
        const ToolRun run = Vexsim(std::string("capture --fast --frames 4 --fps ") + c.fps +
                                   " --out " + y4m + " --log " + Path("rate.jsonl"));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Probe(y4m), std::string("320,240,") + c.rate + ",4");
        const std::vector<nlohmann::json> frames = JsonLines(ReadFile(Path("rate.jsonl")));
        ASSERT_EQ(frames.size(), 4u);
        for (size_t i = 0; i < frames.size(); i++) {
            EXPECT_EQ(frames[i]["picture"], i + 1);
            EXPECT_EQ(frames[i]["duration"], c.fields * kField);
            if (i > 0) {
                EXPECT_EQ(frames[i]["time"].get<long long>() -
                              frames[i - 1]["time"].get<long long>(),
                          c.fields * kField);
            }
        }
    }
}

// The picture is not sheared: every line of the bars (above the box)
// equals the first, whatever the width; and ffprobe reads every frame.
TEST_F(RatesAndSizes, EverySizeReadsBackWhole)
{
    const struct {
        int width;
        int height;
        const char* order;  // ffprobe's field order
    } cases[] = {
        {80, 60, "progressive"},   {81, 61, "progressive"},  {175, 95, "progressive"},
        {320, 240, "progressive"}, {333, 241, "bb"},         {641, 479, "bb"},
        {720, 480, "bb"},
    };
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        const std::string y4m = Path("size.y4m");
        ASSERT_EQ(Vexsim("capture --fast --frames 3 --input 0 --size " + size + " --out " + y4m +
                         " --png " + Path("size.png"))
                      .exitCode,
                  0);
        EXPECT_EQ(Probe(y4m), std::to_string(c.width) + "," + std::to_string(c.height) +
                                  ",30000/1001,3");
        const std::string order = "ffprobe -v error -show_entries stream=field_order -of "
                                  "csv=p=0 " + y4m + " > " + Path("order.txt");
        ASSERT_EQ(std::system(order.c_str()), 0);
        EXPECT_EQ(ReadFile(Path("order.txt")), std::string(c.order) + "\n");

        const Y4mFile file = ReadY4m(y4m);
        ASSERT_EQ(file.frames.size(), 3u);
        const int barLines = c.height * 150 / 480;  // the box begins at frame line 160
        for (int line = 1; line < barLines; line++)
            for (int x = 0; x < c.width; x++)
                ASSERT_EQ(file.Y(2, x, line), file.Y(2, x, 0)) << "line " << line << " x " << x;
        std::set<uint8_t> lumas;
        for (int x = 0; x < c.width; x++)
            lumas.insert(file.Y(2, x, 0));
        EXPECT_GE(lumas.size(), 8u) << "the bars are there";

        // The PNG's header holds its size: width and height, big-endian.
        const std::string png = ReadFile(Path("size.png"));
        ASSERT_GT(png.size(), 24u);
        const auto word = [&](size_t at) {
            return (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) |
                   (uint8_t(png[at + 2]) << 8) | uint8_t(png[at + 3]);
        };
        EXPECT_EQ(word(16), unsigned(3 * c.width));
        EXPECT_EQ(word(20), unsigned(c.height));
    }
}

TEST_F(RatesAndSizes, WhatTheRangeDoesNotCoverIsRefusedWithWhatItCovers)
{
    const char* const covered = "it takes 80x60 to 720x480, 0.1 to 59.94 frames a second\n";
    const struct {
        const char* arguments;
        std::string error;
    } cases[] = {
        {"--size 4096x4096", std::string("the capture stream does not take 4096x4096: ") + covered},
        {"--size 720x576", std::string("the capture stream does not take 720x576: ") + covered},
        {"--size 1x1", std::string("the capture stream does not take 1x1: ") + covered},
        {"--size 721x480", std::string("the capture stream does not take 721x480: ") + covered},
        {"--size 640x480 --fps 19.98",
         "--fps 19.98 gives 3 fields a frame, and a frame taller than a field (240 lines) takes "
         "an even number: take 29.97 divided by a whole number (29.97, 14.99, 9.99, ...)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Vexsim(std::string("capture --fast --frames 1 ") + c.arguments +
                                   " --out " + Path("x.y4m"));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "vexsim: " + c.error);
        EXPECT_FALSE(Exists(Path("x.y4m")));
    }
}

}  // namespace
}  // namespace tooltest

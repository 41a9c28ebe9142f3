// The PNG pictures the tool writes, read back with a decoder we did not
// write: a contact sheet tiles the frames four to a row, each tile showing
// its own frame.
#include <memory>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* At(int x, int y) const { return &pixels[(size_t(y) * width + x) * 3]; }
};

Rgb ReadPng(const std::string& path)
{
    Rgb image;
    int channels = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> data(
        stbi_load(path.c_str(), &image.width, &image.height, &channels, 3), stbi_image_free);
    if (data)
        image.pixels.assign(data.get(), data.get() + size_t(image.width) * image.height * 3);
    return image;
}

// The leftmost pure white pixel on a line of a tile (the moving box; the
// first bar is 75% white), or -1.
int BoxLeft(const Rgb& sheet, int tileLeft, int line, int width)
{
    for (int x = 0; x < width; x++) {
        const uint8_t* pixel = sheet.At(tileLeft + x, line);
        if (pixel[0] > 245 && pixel[1] > 245 && pixel[2] > 245)
            return x;
    }
    return -1;
}

using Pictures = ToolTest;

TEST_F(Pictures, TheContactSheetShowsEachFrameInItsTile)
{
    ASSERT_EQ(Vexsim("capture --fast --frames 6 --input 0 --png " + Path("sheet.png")).exitCode,
              0);
    const Rgb sheet = ReadPng(Path("sheet.png"));
    ASSERT_EQ(sheet.width, 4 * 320);
    ASSERT_EQ(sheet.height, 2 * 240);

    // The box (frame lines 160 to 223, field lines 80 to 111) moves right
    // from frame to frame, tile by tile.
    constexpr int kBoxLine = 95;
    int previous = -1;
    for (int tile = 0; tile < 6; tile++) {
        SCOPED_TRACE(tile);
        const int left = tile % 4 * 320;
        const int top = tile / 4 * 240;
        const int box = BoxLeft(sheet, left, top + kBoxLine, 320);
        EXPECT_GT(box, previous);
        previous = box;
        EXPECT_EQ(BoxLeft(sheet, left, top + 40, 320), -1) << "no box above it";
    }
    // The last two tiles of the grid have no frame: black.
    for (int tile = 6; tile < 8; tile++)
        for (int y = 240; y < 480; y += 7)
            for (int x = tile % 4 * 320; x < (tile % 4 + 1) * 320; x += 5)
                ASSERT_EQ(sheet.At(x, y)[0] | sheet.At(x, y)[1] | sheet.At(x, y)[2], 0)
                    << "tile " << tile << " at " << x << "," << y;
}

TEST_F(Pictures, TheSheetCanTakeEveryKthFrame)
{
    // Frames 1, 4 and 7 of seven: three tiles in one row, the box further
    // right in each by three frames' movement.
    ASSERT_EQ(Vexsim("capture --fast --frames 7 --input 0 --png-every 3 --png " +
                     Path("every.png"))
                  .exitCode,
              0);
    const Rgb sheet = ReadPng(Path("every.png"));
    ASSERT_EQ(sheet.width, 3 * 320);
    ASSERT_EQ(sheet.height, 240);
    ASSERT_EQ(Vexsim("capture --fast --frames 7 --input 0 --png " + Path("all.png")).exitCode, 0);
    const Rgb all = ReadPng(Path("all.png"));
    constexpr int kBoxLine = 95;
    for (int tile = 0; tile < 3; tile++) {
        SCOPED_TRACE(tile);
        const int frame = tile * 3;
        EXPECT_EQ(BoxLeft(sheet, tile * 320, kBoxLine, 320),
                  BoxLeft(all, frame % 4 * 320, frame / 4 * 240 + kBoxLine, 320));
    }
}

TEST_F(Pictures, OneFrameIsOnePicture)
{
    ASSERT_EQ(Vexsim("capture --fast --frames 1 --size 176x96 --png " + Path("one.png")).exitCode,
              0);
    const Rgb one = ReadPng(Path("one.png"));
    EXPECT_EQ(one.width, 176);
    EXPECT_EQ(one.height, 96);
}

}  // namespace
}  // namespace tooltest

// The pass's own pieces: what a check's findings come to, the choice of
// categories, the registry's names, and the image sizes it accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tools/check/check.h"
#include "tools/check/formats.h"
#include "tools/check/registry.h"

namespace vexsim::check {
namespace {

// The order is failure, not run, warning, note. The reason holds the lines of the winning kind
// only: a failure "x" beside a warning "a" gives "x". Lines are joined with semicolons, and of six
// failures the first four are shown, followed by "and 2 more".
TEST(Findings, FailuresWinOverNotRunWarningsAndNotes)
{
    const struct {
        std::vector<std::string> failures, warnings, notes, notRun;
        Verdict verdict;
        std::string why;
    } cases[] = {
        {{}, {}, {}, {}, Verdict::Ok, ""},
        {{}, {}, {"5 streams"}, {}, Verdict::Ok, "5 streams"},
        {{}, {"a", "b"}, {"n"}, {}, Verdict::Warn, "a; b"},
        {{"x"}, {"a"}, {"n"}, {}, Verdict::Fail, "x"},
        {{"1", "2", "3", "4", "5", "6"}, {}, {}, {}, Verdict::Fail, "1; 2; 3; 4; and 2 more"},
        {{}, {"a"}, {"n"}, {"no capture stream"}, Verdict::NotRun, "no capture stream"},
        {{"x"}, {}, {}, {"no capture stream"}, Verdict::Fail, "x"},
    };
    // The kinds are added in a fixed order with failures first, so a later warning, note or skip
    // must not replace the verdict of an earlier failure.
    for (const auto& c : cases) {
        Findings findings;
        for (const std::string& line : c.failures)
            findings.Fail(line);
        for (const std::string& line : c.warnings)
            findings.Warn(line);
        for (const std::string& line : c.notes)
            findings.Note(line);
        for (const std::string& line : c.notRun)
            findings.NotRun(line);
        const Outcome outcome = findings.ToOutcome();
        EXPECT_EQ(outcome.verdict, c.verdict) << c.why;
        EXPECT_EQ(outcome.why, c.why);
    }
}

// SelectCategories returns an empty string on success and the error text otherwise. The names come
// out in run order, not in the order asked: kernel, catalogue gives catalogue, kernel.
TEST(Categories, OnlyAndSkipKeepTheRunOrder)
{
    std::vector<std::string_view> selected;
    EXPECT_EQ(SelectCategories({"kernel", "catalogue"}, {}, &selected), "");
    EXPECT_EQ(selected, (std::vector<std::string_view>{"catalogue", "kernel"}));
    // The same vector is used again, so this also shows that a call replaces the earlier contents
    // instead of adding to them.
    EXPECT_EQ(SelectCategories({}, {"streaming"}, &selected), "");
    EXPECT_EQ(selected.size(), Categories().size() - 1);
    EXPECT_EQ(std::count(selected.begin(), selected.end(), "streaming"), 0);
    EXPECT_EQ(SelectCategories({}, {}, &selected), "");
    EXPECT_EQ(selected, Categories());
    EXPECT_EQ(SelectCategories({"catalogue", "bogus"}, {}, &selected), "unknown category bogus");
    EXPECT_EQ(SelectCategories({}, {"bogus"}, &selected), "unknown category bogus");
}

// Walks the checks and the category list side by side. The category index only moves forward, so a
// check placed after a later category's checks runs the index off the end and fails, as do the
// checks that follow it.
TEST(Registry, NamesAreUniqueAndGroupedByCategoryInRunOrder)
{
    std::set<std::string_view> names;
    size_t category = 0;
    for (const Check& check : AllChecks()) {
        EXPECT_TRUE(names.insert(check.name).second) << check.name;
        // The compared part is one character longer than the category, so the dot is included and
        // a category that merely begins the same way does not match.
        EXPECT_EQ(check.name.substr(0, check.category.size() + 1),
                  std::string(check.category) + ".");
        EXPECT_FALSE(check.rule.empty()) << check.name;
        while (category < Categories().size() && Categories()[category] != check.category)
            category++;
        EXPECT_LT(category, Categories().size()) << check.name << " out of its category's place";
    }
}

// The least size accepted for 320x240 at 16 bits is 320 * 240 * 2 = 153600, and one byte less is
// refused. An RGB line of 181 pixels at 24 bits takes 543 bytes, rounded up to 544, so ten lines
// need 5440 and the unpadded 5430 fails. At 12 bits, 180x120 needs 32400, and 240 bytes more also
// pass.
TEST(Formats, ImageSizesOfRgbAndYuvPictures)
{
    constexpr DWORD kYv12 = 0x32315659;
    constexpr DWORD kYuy2 = 0x32595559;
    const struct {
        LONG width, height;
        WORD bits;
        DWORD compression;
        DWORD sizeImage;
        bool fits;
    } cases[] = {
        {320, 240, 16, kYuy2, 153600, true},
        {320, -240, 16, kYuy2, 153600, true},   // top-down
        {181, 10, 24, 0, 5440, true},           // RGB lines are whole 32-bit words
        {181, 10, 24, 0, 5430, false},
        {180, 120, 12, kYv12, 32400, true},     // YUV lines are as long as their samples
        {180, 120, 12, kYv12, 32640, true},
        {320, 240, 16, kYuy2, 153599, false},
    };
    for (const auto& c : cases) {
        KS_BITMAPINFOHEADER bitmap{};
        bitmap.biWidth = c.width;
        bitmap.biHeight = c.height;
        bitmap.biBitCount = c.bits;
        bitmap.biCompression = c.compression;
        bitmap.biSizeImage = c.sizeImage;
        EXPECT_EQ(ImageSizeFits(bitmap), c.fits) << c.width << "x" << c.height << " " << c.sizeImage;
    }
}

}  // namespace
}  // namespace vexsim::check

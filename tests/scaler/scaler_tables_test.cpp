// The shape of the horizontal scale tables: where they start, that they
// never rise, the measured entries and the run of zeros at full scale.
// The 625-line entries above width 768 are never reached through the chip.
#include <gtest/gtest.h>

#include "device/scaler_tables.h"

namespace {

// Entry i of a table serves width firstWidth + 2 * i, so 356 entries from 44 end at width 754, and
// 432 entries from 48 end at 910. zeroRun is the exact number of zero entries at the end.
struct Table {
    const char *name;
    const USHORT *values;
    size_t entries;
    int firstWidth;
    size_t zeroRun;
};

const Table kTables[] = {
    {"525 lines", aHScaleNTSC, sizeof(aHScaleNTSC) / sizeof(aHScaleNTSC[0]), 44, 8},
    {"625 lines", aHScalePAL, sizeof(aHScalePAL) / sizeof(aHScalePAL[0]), 48, 16},
};

TEST(ScalerTables, StartNearTheTopNeverRiseAndEndInZeros)
{
    for (const Table &t : kTables) {
        SCOPED_TRACE(t.name);
        EXPECT_GE(t.values[0], 0xE000);
        // Equal neighbours pass, as the tables hold plateaus: widths 704 to 722 of the 525-line
        // table all hold 159.
        for (size_t i = 1; i < t.entries; ++i)
            EXPECT_LE(t.values[i], t.values[i - 1]) << "width " << t.firstWidth + 2 * i;
        for (size_t i = t.entries - t.zeroRun; i < t.entries; ++i)
            EXPECT_EQ(t.values[i], 0) << "width " << t.firstWidth + 2 * i;
        // The entry before the run must not be zero, which makes zeroRun exact. For 525 lines that
        // is entry 347, width 738.
        EXPECT_NE(t.values[t.entries - t.zeroRun - 1], 0);
    }
    EXPECT_EQ(kTables[0].entries, 356u);
    EXPECT_EQ(kTables[1].entries, 432u);
}

struct MeasuredEntry {
    int firstWidth;
    int lastWidth;
    USHORT value;
};

// The division drops the remainder, so an odd width shares the entry of the even width below it:
// 361 and 360 both give 158 when the table starts at 44.
int Index(int width, int firstWidth)
{
    return (width - firstWidth) / 2;
}

TEST(ScalerTables, HoldTheMeasuredEntries)
{
    // Both widths of a range are inclusive and step by 2, so {704, 722, 159} checks ten entries.
    const MeasuredEntry ntsc[] = {{44, 44, 60697},   {54, 54, 49508},  {80, 80, 32607},
                                  {144, 144, 16658}, {160, 160, 14766}, {176, 176, 13032},
                                  {240, 240, 8511},  {320, 320, 5419},  {352, 352, 4577},
                                  {360, 360, 4380},  {480, 480, 2288},  {640, 640, 695},
                                  {704, 722, 159},   {724, 730, 111},   {732, 738, 64}};
    const MeasuredEntry pal[] = {{48, 48, 59128},   {58, 58, 50253},   {80, 80, 36844},
                                 {148, 148, 19429}, {160, 160, 17872}, {192, 192, 14378},
                                 {240, 240, 10915}, {320, 320, 7248},  {360, 360, 6058},
                                 {384, 384, 5433},  {480, 480, 3575},  {640, 640, 1698},
                                 {720, 720, 1066},  {768, 768, 733},   {864, 878, 150}};
    for (const MeasuredEntry &m : ntsc)
        for (int width = m.firstWidth; width <= m.lastWidth; width += 2)
            EXPECT_EQ(aHScaleNTSC[Index(width, 44)], m.value) << "525 lines, width " << width;
    for (const MeasuredEntry &m : pal)
        for (int width = m.firstWidth; width <= m.lastWidth; width += 2)
            EXPECT_EQ(aHScalePAL[Index(width, 48)], m.value) << "625 lines, width " << width;
}

}  // namespace

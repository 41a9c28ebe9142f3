// The C view, the kernel-mode C++ view and this ordinary C++ unit must see
// the same platform: any record that differs in size or alignment between
// them would be read at the wrong place by one side.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/record_views.h"

namespace {

const VexRecordShape kHere[] = {VEX_PLATFORM_RECORDS(VEX_RECORD_SHAPE)};
const unsigned kHereCount = sizeof(kHere) / sizeof(kHere[0]);

void ExpectSameShapes(const VexRecordShape *view, unsigned count) {
    ASSERT_EQ(count, kHereCount);
    for (unsigned i = 0; i < count; ++i) {
        SCOPED_TRACE(kHere[i].Name);
        EXPECT_STREQ(view[i].Name, kHere[i].Name);
        EXPECT_EQ(view[i].Size, kHere[i].Size);
        EXPECT_EQ(view[i].Alignment, kHere[i].Alignment);
    }
}

TEST(PlatformLanguageViews, CSeesTheSameRecords) {
    ExpectSameShapes(VexCRecordShapes, VexCRecordCount);
}

TEST(PlatformLanguageViews, KernelModeCxxSeesTheSameRecords) {
    ExpectSameShapes(VexKernelRecordShapes, VexKernelRecordCount);
}

// A table built with DEFINE_KSPROPERTY_ITEM says get-only and set-only as
// the host reads it back through GetSupported and SetSupported.
void ExpectDriverPropertyTable(const KSPROPERTY_ITEM *items) {
    EXPECT_EQ(items[0].PropertyId, static_cast<ULONG>(KSPROPERTY_CROSSBAR_CAPS));
    EXPECT_TRUE(items[0].GetSupported);
    EXPECT_FALSE(items[0].SetSupported);
    EXPECT_EQ(items[0].MinProperty, sizeof(KSPROPERTY_CROSSBAR_CAPS_S));
    EXPECT_EQ(items[0].MinData, sizeof(KSPROPERTY_CROSSBAR_CAPS_S));
    EXPECT_EQ(items[0].SerializedSize, 0u);

    EXPECT_EQ(items[1].PropertyId, static_cast<ULONG>(KSPROPERTY_CROSSBAR_ROUTE));
    EXPECT_FALSE(items[1].GetSupported);
    EXPECT_TRUE(items[1].SetSupported);
    EXPECT_EQ(items[1].MinData, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
    EXPECT_EQ(items[1].Values, nullptr);
    EXPECT_EQ(items[1].SupportHandler, nullptr);
    EXPECT_EQ(items[1].SerializedSize, 4u);
}

TEST(PlatformLanguageViews, PropertyTablesBuiltByTheMacros) {
    {
        SCOPED_TRACE("C");
        ExpectDriverPropertyTable(VexCPropertyTable);
    }
    {
        SCOPED_TRACE("kernel-mode C++");
        ExpectDriverPropertyTable(VexKernelPropertyTable);
    }
}

// Constant tables embed GUIDs through STATICGUIDOF; they must carry the
// values of the named constants.
TEST(PlatformLanguageViews, StaticGuidInitialisersMatchTheConstants) {
    const KSDATARANGE &range = VexKernelVideoRange;
    EXPECT_EQ(range.FormatSize, sizeof(KS_DATARANGE_VIDEO));
    EXPECT_EQ(range.SampleSize, 153600u);
    EXPECT_EQ(0, std::memcmp(&range.MajorFormat, &KSDATAFORMAT_TYPE_VIDEO, sizeof(GUID)));
    EXPECT_EQ(0, std::memcmp(&range.SubFormat, &KSDATAFORMAT_SUBTYPE_YUY2, sizeof(GUID)));
    EXPECT_EQ(0, std::memcmp(&range.Specifier, &KSDATAFORMAT_SPECIFIER_VIDEOINFO,
                             sizeof(GUID)));
}

}  // namespace

// The buffers are the reads' memory: however many frames pass, their data
// lies in as many places as the element keeps reads with the driver, and a
// frame held downstream keeps its memory from the driver.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/gst/gst_fixture.h"

namespace vexsim::gsttest {
namespace {

class ReadMemory : public testing::Test {
protected:
    static void SetUpTestSuite() { InitGstreamer(); }
};

const void* DataOf(GstBuffer* buffer)
{
    GstMapInfo map;
    EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    const void* data = map.data;
    gst_buffer_unmap(buffer, &map);
    return data;
}

TEST_F(ReadMemory, FramesAreTheReadsBlocks)
{
    constexpr unsigned kReads = 3;
    GstHarness* h = gst_harness_new("vexsrc");
    g_object_set(h->element, "fast", TRUE, "reads", kReads, nullptr);
    gst_harness_set_sink_caps_str(
        h, "video/x-raw,format=YUY2,width=320,height=240,framerate=30000/1001");
    gst_harness_play(h);
    // The source runs ahead of the pulls; a copy would give each frame
    // queued meanwhile memory of its own.
    std::set<const void*> places;
    for (int i = 0; i < 40; i++) {
        GstBuffer* buffer = gst_harness_pull(h);
        ASSERT_NE(buffer, nullptr);
        places.insert(DataOf(buffer));
        gst_buffer_unref(buffer);
    }
    EXPECT_EQ(places.size(), kReads);
    // Two frames held: the frames after them come in the third block.
    std::vector<GstBuffer*> held = {gst_harness_pull(h), gst_harness_pull(h)};
    std::set<const void*> heldPlaces = {DataOf(held[0]), DataOf(held[1])};
    EXPECT_EQ(heldPlaces.size(), 2u);
    std::set<const void*> others;
    for (int i = 0; i < 10; i++) {
        GstBuffer* buffer = gst_harness_pull(h);
        ASSERT_NE(buffer, nullptr);
        others.insert(DataOf(buffer));
        gst_buffer_unref(buffer);
    }
    EXPECT_EQ(others.size(), 1u);
    for (const void* place : others)
        EXPECT_EQ(heldPlaces.count(place), 0u);
    for (GstBuffer* buffer : held)
        gst_buffer_unref(buffer);
    gst_harness_teardown(h);
}

}  // namespace
}  // namespace vexsim::gsttest

// The renderer keeps the rows of the pictures it made and copies them: a
// change of any register that shapes the picture, or of the buffer's
// shape, must show in the very next field exactly as a renderer that never
// saw the old picture draws it, and going back must give the old picture
// again.
#include <functional>
#include <string>
#include <thread>

#include "tests/render/render_fixture.h"

namespace rendertest {
namespace {

// The using-declarations make these helpers public, because the lambdas in a ChangeCase are not
// members of the fixture and call them from outside.
class CacheTest : public RenderTest {
public:
    using RenderTest::Route;
    using RenderTest::Set;
    using RenderTest::SetBits;
    using RenderTest::Window;
    using RenderTest::Chip;

protected:
    // Gives a test its starting state, and later the renderer that has not seen the earlier
    // pictures. Input 2 is the one the Input case's undo goes back to.
    void Fresh()
    {
        Build();
        Route(2);
    }
};

// `undo` must leave the registers exactly as Fresh left them, since the picture after it is
// compared byte for byte with the first one.
struct ChangeCase {
    const char* name;
    std::function<void(CacheTest&)> change;
    std::function<void(CacheTest&)> undo;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the object's bytes.
void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegisterChangeTest : public CacheTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(RegisterChangeTest, TheNextFieldShowsTheChangeAndTheUndoGivesThePictureBack)
{
    const ChangeCase& c = GetParam();
    Fresh();
    // Every capture asks for field 2, so two pictures can differ only through the registers or
    // what the renderer kept. The repeat checks that a kept picture equals the one first made.
    const Picture before = CaptureVideo(2);
    EXPECT_EQ(CaptureVideo(2).bytes, before.bytes) << "the same field twice";
    c.change(*this);
    const Picture after = CaptureVideo(2);
    c.undo(*this);
    const Picture undone = CaptureVideo(2);

    // The reference is drawn with the change already in place, so no picture from before it can
    // leak in.
    Fresh();
    c.change(*this);
    const Picture expected = CaptureVideo(2);
    // Without this check, a change that has no effect on the picture would pass the other two
    // comparisons.
    EXPECT_NE(after.bytes, before.bytes);
    EXPECT_EQ(after.bytes, expected.bytes);
    EXPECT_EQ(undone.bytes, before.bytes);
}

// The undo values repeat the starting ones, so a new default in the fixture must be copied here.
// The vertical cases undo by leaving Window's last two arguments at their defaults.
INSTANTIATE_TEST_SUITE_P(
    Render, RegisterChangeTest,
    ::testing::Values(
        ChangeCase{"Brightness", [](CacheTest& t) { t.Set(0x0A, 0x30); },
                   [](CacheTest& t) { t.Set(0x0A, 0x00); }},
        ChangeCase{"Contrast", [](CacheTest& t) { t.Set(0x0C, 0x90); },
                   [](CacheTest& t) { t.Set(0x0C, 0xD8); }},
        ChangeCase{"Hue", [](CacheTest& t) { t.Set(0x0F, 0x20); },
                   [](CacheTest& t) { t.Set(0x0F, 0x00); }},
        ChangeCase{"SaturationU", [](CacheTest& t) { t.Set(0x0D, 0x40); },
                   [](CacheTest& t) { t.Set(0x0D, 0xFE); }},
        ChangeCase{"Input", [](CacheTest& t) { t.Route(3); }, [](CacheTest& t) { t.Route(2); }},
        ChangeCase{"LumaChromaPath", [](CacheTest& t) { t.SetBits(0x0B, 6, 1, 1); },
                   [](CacheTest& t) { t.SetBits(0x0B, 6, 1, 0); }},
        ChangeCase{"HorizontalScale", [](CacheTest& t) { t.Window(320, 66, 6000); },
                   [](CacheTest& t) { t.Window(320, 66, 5419); }},
        ChangeCase{"HorizontalDelay", [](CacheTest& t) { t.Window(320, 80, 5419); },
                   [](CacheTest& t) { t.Window(320, 66, 5419); }},
        ChangeCase{"VerticalScale", [](CacheTest& t) { t.Window(320, 66, 5419, 0x1E00); },
                   [](CacheTest& t) { t.Window(320, 66, 5419); }},
        ChangeCase{"VerticalDelay", [](CacheTest& t) { t.Window(320, 66, 5419, 0, 40); },
                   [](CacheTest& t) { t.Window(320, 66, 5419); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Every register field the picture depends on, each flipped alone (and
// flipped back): the window's bytes and their high bits in 0x03, both
// bytes of each scale, the controls and their ninth bits in 0x0B.
struct FlipCase {
    const char* name;
    uint8_t reg;
    // A mask to XOR into the register; it may hold several bits, as 0xF0 does.
    uint8_t bits;
};

// XOR with the same mask twice gives the old value back, so one lambda is both change and undo:
// 0x00 becomes 0x20, then 0x00 again. It copies `c` because the returned case outlives this call.
ChangeCase Flipped(const FlipCase& c)
{
    const auto flip = [c](CacheTest& t) { t.Set(c.reg, t.Chip().Register(c.reg) ^ c.bits); };
    return {c.name, flip, flip};
}

// Fields that share a register have entries with separate bits, as the four for 0x03 do, so a
// failure names the field. The names become test names and must be unique and free of spaces.
const FlipCase kFlips[] = {
    {"MuxSelect", 0x01, 0x20},
    {"VerticalDelayHigh", 0x03, 0x40},
    {"VerticalActiveHigh", 0x03, 0x10},
    {"HorizontalDelayHigh", 0x03, 0x04},
    {"HorizontalActiveHigh", 0x03, 0x01},
    {"VerticalDelayLow", 0x04, 0x08},
    {"VerticalActiveLow", 0x05, 0x80},
    {"HorizontalDelayLow", 0x06, 0x10},
    {"HorizontalActiveLow", 0x07, 0x40},
    {"HorizontalScaleHigh", 0x08, 0x04},
    {"HorizontalScaleLow", 0x09, 0xF0},
    {"Brightness", 0x0A, 0x20},
    {"SVideoPath", 0x0B, 0x40},
    {"ContrastHigh", 0x0B, 0x04},
    {"SaturationUHigh", 0x0B, 0x02},
    {"SaturationVHigh", 0x0B, 0x01},
    {"Contrast", 0x0C, 0x40},
    {"SaturationU", 0x0D, 0x40},
    {"SaturationV", 0x0E, 0x40},
    {"Hue", 0x0F, 0x20},
    {"VerticalScaleHigh", 0x13, 0x1E},
    {"VerticalScaleLow", 0x14, 0xF0},
};

std::vector<ChangeCase> FlipCases()
{
    std::vector<ChangeCase> cases;
    for (const FlipCase& c : kFlips)
        cases.push_back(Flipped(c));
    return cases;
}

// The prefix must differ from `Render`, because names such as Brightness and Hue occur in both
// lists.
INSTANTIATE_TEST_SUITE_P(
    RenderFlip, RegisterChangeTest, ::testing::ValuesIn(FlipCases()),
    [](const auto& info) { return std::string(info.param.name); });

// Buffers of several shapes taken in turn, more shapes than the renderer
// keeps, each against a renderer that sees only that shape.
TEST_F(CacheTest, BuffersOfOtherShapesInTurnEachGetTheirOwnPicture)
{
    struct Shape {
        unsigned width;
        unsigned lines;
        DWORD startLine;
    };
    // Some shapes differ in the start line alone, such as 320x120 from 0 and from 60, so size is
    // not enough to tell pictures apart.
    const Shape shapes[] = {{320, 240, 0}, {320, 120, 0}, {320, 120, 60},
                            {160, 240, 0}, {320, 100, 30}, {320, 240, 1}};
    Fresh();
    // The second round returns to each shape after all the others have been drawn. Six shapes, two
    // fields and two rounds make 24 pictures.
    std::vector<Picture> inTurn;
    for (int round = 0; round < 2; ++round)
        for (const Shape& shape : shapes)
            for (DWORD field : {5u, 6u})
                inTurn.push_back(CaptureVideo(field, shape.width, shape.lines, shape.startLine));
    // `next` walks the pictures in the order they were taken, so these loops must nest just as
    // those above.
    size_t next = 0;
    for (int round = 0; round < 2; ++round) {
        for (const Shape& shape : shapes) {
            // Rebuilding for each shape, not each field, gives a reference renderer that has seen
            // one shape only.
            Fresh();
            for (DWORD field : {5u, 6u}) {
                SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.lines) +
                             " from " + std::to_string(shape.startLine) + ", field " +
                             std::to_string(field));
                EXPECT_EQ(inTurn[next++].bytes,
                          CaptureVideo(field, shape.width, shape.lines, shape.startLine).bytes);
            }
        }
    }
}

// Several threads rendering at once, each its own fields and shapes, get
// what one thread gets.
TEST_F(CacheTest, ThreadsRenderingAtOnceGetWhatOneThreadGets)
{
    Fresh();
    constexpr int kThreads = 4;
    constexpr DWORD kFieldsEach = 12;
    // Field numbers never repeat across threads: thread 1 at i = 2 gets 2 * 4 + 1 = 9, with
    // polarity 1. Thread 3 asks for VBI, thread 2 for 480 lines, the others for 240; `endLine` is
    // inclusive.
    const auto fieldOf = [](int thread, DWORD i) {
        vexsim::ddraw::FieldPicture field;
        field.fieldNumber = i * kThreads + static_cast<DWORD>(thread);
        field.polarity = field.fieldNumber % 2;
        field.kind = thread == 3 ? DDOPENCAPTURE_VBI : DDOPENCAPTURE_VIDEO;
        field.startLine = 0;
        field.endLine = thread == 3 ? 11 : thread == 2 ? 479 : 239;
        return field;
    };
    const auto lengthOf = [](int thread) -> size_t {
        return thread == 3 ? 1600 * 12 : thread == 2 ? 640 * 480 * 2 : 320 * 240 * 2;
    };
    // Sized before any thread starts, so each thread appends only to its own element and the outer
    // vector never moves; no lock is needed.
    std::vector<std::vector<std::vector<uint8_t>>> together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (DWORD i = 0; i < kFieldsEach; ++i) {
                std::vector<uint8_t> bytes(lengthOf(t));
                // All threads call the same renderer_, so whatever it keeps between pictures is
                // shared here.
                renderer_->Render(fieldOf(t, i), bytes.data(), bytes.size());
                together[t].push_back(std::move(bytes));
            }
        });
    // Joining comes first because the threads hold references to these locals and `together` is
    // read next.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (DWORD i = 0; i < kFieldsEach; ++i) {
            // The same fields are drawn again one at a time, and the thread and field in the
            // message tell which picture differed.
            std::vector<uint8_t> alone(lengthOf(t));
            renderer_->Render(fieldOf(t, i), alone.data(), alone.size());
            EXPECT_EQ(together[t][i], alone) << "thread " << t << " field " << i;
        }
}

}  // namespace
}  // namespace rendertest

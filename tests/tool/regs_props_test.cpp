// The register dump after a capture of a known size, and the adapter's
// properties by name.
#include <fstream>
#include <map>
#include <sstream>

#include "sim/board/default_inf.h"
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using RegsAndProps = ToolTest;

// "0xNN NAME 0xVV" lines by name.
std::map<std::string, unsigned> Registers(const std::string& out)
{
    std::map<std::string, unsigned> registers;
    std::istringstream lines(out);
    std::string index, name, value;
    while (lines >> index >> name >> value)
        registers[name] = std::stoul(value, nullptr, 16);
    return registers;
}

// The scaler's active width: low byte in HACTIVE_LOW, bits 8-9 in the
// low bits of WINDOW_HIGH.
TEST_F(RegsAndProps, RegsShowTheWindowOfTheCapturedSize)
{
    struct Case {
        const char* size;
        unsigned hActiveLow;
        unsigned hActiveHigh;
    };
    for (const Case& c : {Case{"176x96", 0xB0, 0}, Case{"320x240", 0x40, 1}}) {
        SCOPED_TRACE(c.size);
        const ToolRun run = Vexsim(std::string("regs --size ") + c.size);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::map<std::string, unsigned> registers = Registers(run.out);
        EXPECT_EQ(registers.size(), 30u) << run.out;
        EXPECT_EQ(registers["HACTIVE_LOW"], c.hActiveLow);
        EXPECT_EQ(registers["WINDOW_HIGH"] & 3, c.hActiveHigh);
        EXPECT_EQ(registers["IDENTITY"], 0xE3u);
    }
}

// The window of a 176 x 96 capture is written on the bus: the active
// width's low byte is a write of 0xB0 to HACTIVE_LOW at the decoder.
TEST_F(RegsAndProps, TraceShowsTheWindowWrites)
{
    const ToolRun small = Vexsim("trace --size 176x96");
    ASSERT_EQ(small.exitCode, 0) << small.err;
    EXPECT_NE(small.out.find("write      chip 0x8A HACTIVE_LOW        <- 0xB0 ok\n"),
              std::string::npos)
        << small.out;
    EXPECT_NE(small.out.find("read       chip 0x8A IDENTITY           -> 0xE3 ok\n"),
              std::string::npos);
    const ToolRun start = Vexsim("trace --frames 0");
    ASSERT_EQ(start.exitCode, 0) << start.err;
    EXPECT_EQ(start.out.find("HACTIVE_LOW        <- 0xB0"), std::string::npos)
        << "no 176-pixel window before the capture";
}

// An injected bus failure shows in the trace at that transaction only.
TEST_F(RegsAndProps, TraceShowsAnInjectedBusFailure)
{
    const ToolRun run = Vexsim("--i2c-fail 3 trace --frames 0");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    for (int n = 1; std::getline(lines, line); n++) {
        const bool failed = line.size() >= 6 && line.compare(line.size() - 6, 6, " error") == 0;
        EXPECT_EQ(failed, n == 3) << n << ": " << line;
    }
}

TEST_F(RegsAndProps, ChipIdReachesTheIdentityRegister)
{
    const ToolRun run = Vexsim("--chip-id 0xE2 regs --frames 0");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Registers(run.out)["IDENTITY"], 0xE2u) << run.out;
}

TEST_F(RegsAndProps, PropsSetThenGetThroughTheDriver)
{
    const ToolRun run = Vexsim("props procamp.brightness=200 procamp.brightness crossbar.route=1 "
                           "crossbar.route crossbar.caps decoder.status");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "procamp.brightness STATUS_SUCCESS\n"
              "procamp.brightness STATUS_SUCCESS value=200 flags=manual\n"
              "crossbar.route STATUS_SUCCESS\n"
              "crossbar.route STATUS_SUCCESS input=1 (ramp) output=0\n"
              "crossbar.caps STATUS_SUCCESS inputs=2 outputs=1\n"
              "decoder.status STATUS_SUCCESS lines=525 locked=1\n");
}

// A value is parsed as its property's type (else a usage error); one the
// driver leaves unchanged shows what the property still reads, and fails.
TEST_F(RegsAndProps, ValuesAreTypedAndChecked)
{
    const struct {
        const char* arguments;
        int exitCode;
        const char* out;
        const char* err;
    } cases[] = {
        {"procamp.hue=300", 1,
         "procamp.hue STATUS_SUCCESS\nprocamp.hue STATUS_SUCCESS value=128 flags=manual\n",
         "vexsim: the driver answered procamp.hue=300 with STATUS_SUCCESS but left it; it reads "
         "value=128 flags=manual (its values record: 0 to 255)\n"},
        {"crossbar.route=7", 1,
         "crossbar.route STATUS_SUCCESS\ncrossbar.route STATUS_SUCCESS input=0 (bars) output=0\n",
         "vexsim: the driver answered crossbar.route=7 with STATUS_SUCCESS but left it; it "
         "reads input=0 (bars) output=0\n"},
        {"procamp.hue=4294967296", 2, "",
         "vexsim: procamp.hue=4294967296: not a 32-bit signed number (-2147483648 to "
         "2147483647)\n"},
        {"decoder.output_enable=2", 2, "", "vexsim: decoder.output_enable=2: not 0 or 1\n"},
        {"procamp.hue=0x10 procamp.hue crossbar.route=ramp", 0,
         "procamp.hue STATUS_SUCCESS\nprocamp.hue STATUS_SUCCESS value=16 flags=manual\n"
         "crossbar.route STATUS_SUCCESS\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Vexsim(std::string("props ") + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// The board's installer INF with one value changed, as a user makes
// another board: the driver takes input 1's connector from it, and will not
// route an input that has none.
TEST_F(RegsAndProps, ABoardFileWithOneValueChanged)
{
    const std::string inf(vexsim::board::DefaultInf());
    const std::string composite = "HKR,,MUX1,,\"composite\"";
    const size_t at = inf.find(composite);
    ASSERT_NE(at, std::string::npos);
    const struct {
        const char* connector;
        const char* items;
        int exitCode;
        const char* out;
    } cases[] = {
        {"svideo", "crossbar.pininfo.in1", 0,
         "crossbar.pininfo.in1 STATUS_SUCCESS pin_type=s-video related_pin=none\n"},
        {"none", "crossbar.route=1", 1,
         "crossbar.route STATUS_SUCCESS\ncrossbar.route STATUS_SUCCESS input=0 (bars) output=0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connector);
        std::string changed = inf;
        changed.replace(at, composite.size(),
                        std::string("HKR,,MUX1,,\"") + c.connector + "\"");
        std::ofstream(Path("board.inf")) << changed;
        const ToolRun run = Vexsim("--board " + Path("board.inf") + " props " + c.items);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

TEST_F(RegsAndProps, PropsJsonIsOneDocument)
{
    const ToolRun run = Vexsim("--json props procamp.hue hue=7");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"properties\":[{\"property\":\"procamp.hue\",\"status\":\"STATUS_SUCCESS\","
              "\"value\":128,\"flags\":2},{\"property\":\"procamp.hue\",\"status\":"
              "\"STATUS_SUCCESS\"}]}\n");
}

}  // namespace
}  // namespace tooltest

// The Windows binaries through the tool: what a user gets from vexcap.sys
// and vexmove.dll is what the ELF modules give, byte for byte.
#include "tests/tool/tool_fixture.h"

#if defined(VEXCAP_SYS)

namespace tooltest {
namespace {

using WindowsBinaries = ToolTest;

TEST_F(WindowsBinaries, TheDriverCapturesTheFramesTheElfModuleCaptures)
{
    const struct {
        const char* name;
        const char* driver;
    } drivers[] = {{"elf", VEXCAP_ELF}, {"pe", VEXCAP_SYS}};
    for (const auto& driver : drivers) {
        SCOPED_TRACE(driver.name);
        // The name keeps the two runs apart: "pe" yields pe.y4m and pe.jsonl, which the checks
        // after the loop compare with elf.y4m and elf.jsonl.
        const std::string prefix = Path(driver.name);
        const ToolRun run = Vexsim(std::string("--driver ") + driver.driver +
                                   " capture --fast --frames 10 --input 0 --out " + prefix +
                                   ".y4m --log " + prefix + ".jsonl");
        // A failed run ends the test here, before the comparisons read its output files.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "10 frames of 320x240 at 29.97 frames a second, 0 dropped\n");
    }
    // Equality alone would also hold for two files equally short of frames, so the count is
    // checked on its own.
    EXPECT_EQ(ReadY4m(Path("pe.y4m")).frames.size(), 10u);
    // EXPECT_TRUE over == keeps a mismatch from printing both whole videos, as EXPECT_EQ would.
    EXPECT_TRUE(ReadFile(Path("pe.y4m")) == ReadFile(Path("elf.y4m")));
    EXPECT_EQ(ReadFile(Path("pe.jsonl")), ReadFile(Path("elf.jsonl")));
}

TEST_F(WindowsBinaries, TheLibrarySendsTheRequestsTheElfModuleSends)
{
    for (const char* operation : {"write-reg 5 0x1AB", "callback 1 2 0x1FF", "set-amode 0x12 0x34"}) {
        SCOPED_TRACE(operation);
        const ToolRun elf = Vexsim(std::string("vmi --library ") + VEXMOVE_ELF + " " + operation);
        const ToolRun pe = Vexsim(std::string("vmi --library ") + VEXMOVE_DLL + " " + operation);
        ASSERT_EQ(pe.exitCode, 0) << pe.err;
        EXPECT_EQ(pe.out, elf.out);
        // Matching output could also be the same failure twice; " = 1" must appear as well.
        EXPECT_NE(pe.out.find(" = 1"), std::string::npos) << pe.out;
    }
}

}  // namespace
}  // namespace tooltest

#endif

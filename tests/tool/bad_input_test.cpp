// Bad input: a one-line error on standard error and a non-zero exit; usage
// errors exit 2; no output file is left half-written under its name.
#include <sys/stat.h>

#include <fstream>

#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using BadInput = ToolTest;

TEST_F(BadInput, UsageErrorsExitTwoWithTheUsage)
{
    const char* const cases[] = {
        "capture --bogus",        "capture --size 320by240", "capture --frames 0",
        "capture --input 2",      "frobnicate",              "props procamp.nothing",
        "props crossbar.caps=1",  "props procamp.hue=high",  "",
    };
    for (const char* arguments : cases) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Vexsim(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.rfind("vexsim: ", 0), 0u) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_NE(Vexsim("capture --bogus").err.find("Usage:"), std::string::npos);
}

// The refusal names the adapter's status and what the bus showed of it.
TEST_F(BadInput, ABoardTheDriverRefusesNamesTheStatusAndTheCause)
{
    std::ofstream(Path("at88.inf")) << "[VexCap.AddReg]\nHKR,,I2cAddress,,\"0x88\"\n";
    std::ofstream(Path("noaddress.inf")) << "[VexCap.AddReg]\nHKR,,MUX0,,\"composite\"\n";
    const struct {
        std::string arguments;
        const char* cause;
    } cases[] = {
        {"--chip-id 0", "the decoder's identity register read 0x00 (part 0), not part 14"},
        {"--chip-id 0xD3", "the decoder's identity register read 0xD3 (part 13), not part 14"},
        {"--chip-id 0xF3", "the decoder's identity register read 0xF3 (part 15), not part 14"},
        {"--board " + Path("at88.inf"),
         "no chip acknowledged address 0x88 (the decoder answers at 0x8A)"},
        {"--board " + Path("noaddress.inf"),
         "no chip acknowledged address 0x00 (the decoder answers at 0x8A); the board's driver "
         "key has no I2cAddress value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Vexsim(c.arguments + " props");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, std::string("vexsim: the adapter refused the board: "
                                       "STATUS_NO_SUCH_DEVICE: ") +
                               c.cause + "\n");
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_EQ(Vexsim("--chip-id 0xE4 props crossbar.route").exitCode, 0) << "part 14, rev 4";
}

// A board file the installer would not take: its first error, by line.
TEST_F(BadInput, ABoardFileTheInstallerRefusesNamesItsFirstError)
{
    std::ofstream(Path("nomodels.inf")) << "[Version]\n[Manufacturer]\n%M%=Models\n";
    std::ofstream(Path("badlines.inf")) << "[A.AddReg]\nHKR,,X,7,x\nHKR,Sub,Y,,x\n";
    const struct {
        const char* file;
        const char* error;
    } cases[] = {
        {"nomodels.inf", "line 3: models section [Models] is missing"},
        {"badlines.inf", "line 2: unsupported flags 0x00000007 (and 1 more)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun run = Vexsim("--board " + Path(c.file) + " props");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err,
                  std::string("vexsim: the board's INF does not install: ") + c.error + "\n");
        EXPECT_TRUE(run.out.empty());
    }
}

TEST_F(BadInput, AnUnwritableOutputLeavesNothingUnderItsName)
{
    const ToolRun missingDir = Vexsim("capture --fast --frames 1 --out " + Path("no/such/x.y4m"));
    EXPECT_EQ(missingDir.exitCode, 1);
    EXPECT_NE(missingDir.err.find("cannot write"), std::string::npos) << missingDir.err;

    // The final name is a directory: the rename fails, and the partial
    // file is gone.
    ASSERT_EQ(mkdir(Path("taken.y4m").c_str(), 0755), 0);
    const ToolRun taken = Vexsim("capture --fast --frames 1 --out " + Path("taken.y4m"));
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + Path("taken.y4m") + ")\"").c_str()), 0);
    EXPECT_EQ(std::system(("test \"$(ls " + dir_ + ")\" = taken.y4m").c_str()), 0);
}

}  // namespace
}  // namespace tooltest

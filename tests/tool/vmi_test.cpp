// The VMI library through the tool: each operation's result, the request
// the port service received and what the serial device latched.
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

using Vmi = ToolTest;

// An operation whose result or service request says it failed exits 1
// with a line saying so.
TEST_F(Vmi, EachOperationShowsItsResultAndWhatTheServiceReceived)
{
    // Rows without a third value expect an empty standard error. Numbers go to the service as
    // little-endian bytes: 64 is 40 00 00 00 and 256 is 00 01 00 00. In write-reg, 0x1AB arrives
    // as its low byte AB, and the three bytes after it print as dots.
    const struct {
        const char* arguments;
        const char* out;
        const char* err = "";
    } cases[] = {
        {"set-amode 3 5", "SetAMode(3, 5) = 1\nserial device: 0x0605 (16 bits)\n"},
        {"set-vmode 3 5", "SetVMode(3, 5) = 0\n"},
        {"read-reg 7",
         "ReadVMIReg(7) = 1, value 0x00\nservice: read-register input 07 00 00 00 ok\n"},
        {"write-reg 5 0x1AB",
         "WriteVMIReg(5, 0x1AB) = 1\nservice: write-register input 05 00 00 00 AB .. .. .. ok\n"},
        {"dma-start 0x1000 64",
         "VMI_DMAStart(0x1000, 64) = 0\nservice: dma-start input 00 10 00 00 40 00 00 00 ok\n"},
        {"dma-start 0x1000 0",
         "VMI_DMAStart(0x1000, 0) = 3\nservice: dma-start input 00 10 00 00 00 00 00 00 ok\n",
         "vexsim: VMI_DMAStart(0x1000, 0) did not start a transfer (it returned 3)\n"},
        {"dma-pause", "VMI_DMAPause() = 0\nservice: dma-pause input - error 21\n",
         "vexsim: VMI_DMAPause() failed (it returned 0): the port service answered error 21\n"},
        {"write-reg 256 1",
         "WriteVMIReg(256, 1) = 0\nservice: write-register input 00 01 00 00 01 .. .. .. error "
         "87\n",
         "vexsim: WriteVMIReg(256, 1) failed (it returned 0): the port service answered error "
         "87\n"},
        {"dma-abort", "VMI_DMAAbort() = 1\nservice: dma-abort input - ok\n"},
        {"callback 1 2 0x1FF",
         "QuillonVMI_Callback(1, 2, 0x1FF) = 1\n"
         "service: callback input 01 00 00 00 02 00 00 00 FF 00 00 00 ok\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Vexsim(std::string("vmi ") + c.arguments);
        // An expected error line also means exit code 1. The returned number alone does not decide
        // it: 0 is a success for set-vmode and dma-start but a failure for dma-pause and
        // write-reg, and dma-start returning 3 fails although the service answered ok.
        EXPECT_EQ(run.exitCode, *c.err ? 1 : 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// With --json the operation and the service request are separate objects, one a line, and the
// input is an array of byte values. The rest tells apart two kinds of failure: a malformed
// operation exits 2, a library that cannot be loaded exits 1.
TEST_F(Vmi, JsonAndBadOperations)
{
    const ToolRun json = Vexsim("--json vmi read-reg 9");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"operation\":\"ReadVMIReg\",\"result\":1,\"value\":0}\n"
              "{\"code\":65538,\"error\":0,\"input\":[9,0,0,0],\"inputBytes\":4,"
              "\"service\":\"read-register\"}\n");

    // In order: no operation, an unknown one, a missing argument, a negative register, a length
    // one past the 32-bit maximum, and an argument too many. Each must be refused before anything
    // is printed on standard output.
    for (const char* arguments : {"vmi", "vmi fly", "vmi read-reg", "vmi read-reg -1",
                                  "vmi dma-start 1 0x100000000", "vmi dma-pause now"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Vexsim(arguments);
        EXPECT_EQ(run.exitCode, 2);
        // rfind from position 0 can match only at the start, so this checks the prefix and leaves
        // the wording open.
        EXPECT_EQ(run.err.rfind("vexsim: ", 0), 0u) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // The test's directory is new, so none.so does not exist in it. Naming a library here also
    // keeps the fixture from inserting its own.
    const ToolRun missing = Vexsim("vmi --library " + Path("none.so") + " dma-abort");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.rfind("vexsim: cannot load " + Path("none.so"), 0), 0u) << missing.err;
}

}  // namespace
}  // namespace tooltest

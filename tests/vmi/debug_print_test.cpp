// The library's debugger line: prefix, text and "\r\n" in at most 256 bytes.
#include <gtest/gtest.h>

#include <string>

#include "sim/win32/debugger.h"
#include "vmi/debug_print.h"

namespace {

const std::string kPrefix = "VEXMOVE.DLL: ";

class VmiDebugPrint : public ::testing::Test {
protected:
    void SetUp() override { vexsim::win32::ClearDebuggerOutput(); }
};

TEST_F(VmiDebugPrint, FormatsItsArgumentsBetweenPrefixAndLineEnd) {
    DebugPrint("%d of %s at %04x\n", 3, "four", 0xBEEF);
    EXPECT_EQ(vexsim::win32::DebuggerOutput(), kPrefix + "3 of four at beef\n\r\n");
}

TEST_F(VmiDebugPrint, CutsLongTextAndStillEndsTheLine) {
    // 240 characters of text fill the line: 13 + 240 + "\r\n" + terminator.
    for (std::size_t length : {0u, 239u, 240u, 241u, 1000u, 1023u, 3000u}) {
        SCOPED_TRACE(length);
        vexsim::win32::ClearDebuggerOutput();
        const std::string text(length, 'x');
        DebugPrint("%s", text.c_str());
        EXPECT_EQ(vexsim::win32::DebuggerOutput(),
                  kPrefix + text.substr(0, 240) + "\r\n");
    }
    // The same bound holds when the long text is the format itself.
    vexsim::win32::ClearDebuggerOutput();
    const std::string format(600, 'y');
    DebugPrint(format.c_str());
    EXPECT_EQ(vexsim::win32::DebuggerOutput(), kPrefix + std::string(240, 'y') + "\r\n");
}

}  // namespace

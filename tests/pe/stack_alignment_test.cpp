// Image code keeps only 4-byte stack alignment; the platform realigns, so
// a library's entry point is called on a 16-byte-aligned stack however
// the caller of LoadLibraryA left it.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "sim/win32/loader.h"
#include "tests/pe/image_file.h"
#include "tests/pe/temp_directory.h"

namespace petest {
namespace {

using LoadLibraryMisaligned = HMODULE(CDECL*)(LPCSTR, unsigned, unsigned*);
using StackAlignmentAtEntry = int(CDECL*)();

class StackAlignment : public ::testing::TestWithParam<unsigned> {};

TEST_P(StackAlignment, EntryPointRunsOnAnAlignedStack)
{
    const unsigned misalignment = GetParam();
    HMODULE probe = LoadLibraryA(STACK_PROBE_DLL);
    ASSERT_NE(probe, nullptr) << vexsim::win32::LastLoadError();
    auto loadMisaligned = ProcAddress<LoadLibraryMisaligned>(probe, "LoadLibraryMisaligned");
    ASSERT_NE(loadMisaligned, nullptr);

    // A copy of the probe is another library, mapped and attached anew.
    const TempDirectory directory;
    const std::string copy = directory.Write("stack_probe_copy.dll", ReadBytes(STACK_PROBE_DLL));
    unsigned atCall = 16;
    HMODULE copied = loadMisaligned(copy.c_str(), misalignment, &atCall);
    ASSERT_NE(copied, nullptr) << vexsim::win32::LastLoadError();
    EXPECT_NE(copied, probe);
    EXPECT_EQ(atCall, misalignment) << "the caller's stack pointer modulo 16";
    auto alignmentAtEntry = ProcAddress<StackAlignmentAtEntry>(copied, "StackAlignmentAtEntry");
    ASSERT_NE(alignmentAtEntry, nullptr);
    EXPECT_EQ(alignmentAtEntry(), 0) << "the stack pointer modulo 16 at the entry point's call";

    EXPECT_TRUE(FreeLibrary(copied));
    EXPECT_TRUE(FreeLibrary(probe));
}

INSTANTIATE_TEST_SUITE_P(Loader, StackAlignment, ::testing::Values(0u, 4u, 8u, 12u),
                         [](const auto& info) { return "By" + std::to_string(info.param); });

}  // namespace
}  // namespace petest

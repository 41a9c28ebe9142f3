// An image mapped away from its preferred base: its code, its data and its
// read-only data point at where it really is, and its calls to the
// platform go through the import address table the loader filled in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "sim/pe/system_modules.h"
#include "sim/win32/loader.h"
#include "tests/pe/image_file.h"

namespace petest {
namespace {

using AddressOfInt = int*(CDECL*)();
using AddressOfPointer = int**(CDECL*)();
using AddressOfTable = const void* const*(CDECL*)();
using ApplyOperation = int(CDECL*)(unsigned, int);
using IntResult = int(CDECL*)();
using RoundTrip = DWORD(CDECL*)(DWORD);
using AddressOfImport = const void*(CDECL*)();

constexpr uint32_t kPreferredBase = 0x10000000;
// Also the highest ordinal the library exports: the tests expect the next one, 9, to be found by
// neither lookup.
constexpr uint32_t kUnnamedOrdinal = 8;

// The result is cast unchecked, so a name the image does not export gives a null function; the
// tests that call the result at once depend on the name being there.
template <class Function>
Function ExportOf(const pe::Image& image, const char* name)
{
    return reinterpret_cast<Function>(image.Export(name));
}

// Maps the library anew for each test, so its globals start from their initial values: a counter
// of 7 and no applications. The image goes away with the fixture.
class RelocatedImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = pe::Image::MapFile(MOVABLE_DLL, PlatformImports(), &error_);
        // A fatal failure in SetUp keeps the test body from running, which is why the tests use
        // image_ without checking it.
        ASSERT_NE(image_, nullptr) << error_;
    }

    std::unique_ptr<pe::Image> image_;
    std::string error_;
};

TEST_F(RelocatedImage, LiesAwayFromItsPreferredBase)
{
    EXPECT_EQ(image_->PreferredBase(), kPreferredBase);
    // The other tests of this fixture rest on this: at the preferred base, absolute addresses
    // would be right even if no relocation had been applied.
    EXPECT_NE(reinterpret_cast<uintptr_t>(image_->Base()), kPreferredBase);
    EXPECT_TRUE(image_->IsDll());
    EXPECT_TRUE(image_->Contains(image_->EntryPoint()));
}

TEST_F(RelocatedImage, ExportsAreItsOwnCode)
{
    // The match is exact, so an export added to the library must be listed here too. Unnamed is
    // absent because it has an ordinal but no name.
    EXPECT_THAT(image_->ExportNames(),
                ::testing::UnorderedElementsAre("CounterAddress", "CounterPointerAddress",
                                                "OperationsAddress", "Apply", "Applications",
                                                "RoundTripLastError", "SetLastErrorAddress"));
    for (const std::string& name : image_->ExportNames()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(image_->Contains(image_->Export(name)));
    }
    // Ties the two lookups together: ordinal 4 and the name must lead to the same address. Unnamed
    // then shows the opposite case, null by name but callable by ordinal.
    EXPECT_EQ(image_->ExportByOrdinal(4), image_->Export("Apply"));
    EXPECT_EQ(image_->Export("Unnamed"), nullptr);
    auto unnamed = reinterpret_cast<IntResult>(image_->ExportByOrdinal(kUnnamedOrdinal));
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed(), 0x5EC);
    EXPECT_EQ(image_->ExportByOrdinal(kUnnamedOrdinal + 1), nullptr);
}

// The counter's address is in the code, the pointer to it in .data, the
// table of operations in .rdata: all three moved with the image.
TEST_F(RelocatedImage, PointersInCodeAndDataMovedWithIt)
{
    int* counter = ExportOf<AddressOfInt>(*image_, "CounterAddress")();
    ASSERT_TRUE(image_->Contains(counter));
    // Being inside the image is not enough; reading 7 shows that the relocated address is that of
    // the counter itself.
    EXPECT_EQ(*counter, 7);
    EXPECT_EQ(*ExportOf<AddressOfPointer>(*image_, "CounterPointerAddress")(), counter);

    const void* const* operations = ExportOf<AddressOfTable>(*image_, "OperationsAddress")();
    ASSERT_TRUE(image_->Contains(operations));
    // The entries are checked before Apply calls through them, though a failure here is only
    // recorded and the calls still follow.
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(image_->Contains(operations[i])) << "operation " << i;

    auto apply = ExportOf<ApplyOperation>(*image_, "Apply");
    // The index picks the table entry: 0 doubles 6 to 12, 1 squares it to 36, 2 negates it to -6.
    EXPECT_EQ(apply(0, 6), 12);
    EXPECT_EQ(apply(1, 6), 36);
    EXPECT_EQ(apply(2, 6), -6);
    // Apply adds one to a zero-filled global on each call, so the three calls above must give 3.
    // Another call to Apply before this line would change the count.
    EXPECT_EQ(ExportOf<IntResult>(*image_, "Applications")(), 3);
}

TEST_F(RelocatedImage, CallsThePlatformThroughItsImports)
{
    EXPECT_EQ(ExportOf<AddressOfImport>(*image_, "SetLastErrorAddress")(),
              pe::ResolveSystemImport("kernel32.dll", "SetLastError", 0));
    auto roundTrip = ExportOf<RoundTrip>(*image_, "RoundTripLastError");
    for (const DWORD value : {DWORD{0}, DWORD{5}, DWORD{0xDEADBEEF}}) {
        EXPECT_EQ(roundTrip(value), value);
        // The image's thread is this one.
        EXPECT_EQ(GetLastError(), value);
    }
}

TEST(UserModeLoader, FindsExportsByNameAndByOrdinal)
{
    HMODULE module = LoadLibraryA(MOVABLE_DLL);
    ASSERT_NE(module, nullptr) << vexsim::win32::LastLoadError();
    const auto apply = ProcAddress<ApplyOperation>(module, "Apply");
    ASSERT_NE(apply, nullptr);
    // An ordinal travels in the name argument as a pointer whose value is the number itself, so it
    // must never be read as a string.
    EXPECT_EQ(ProcAddress<ApplyOperation>(module, reinterpret_cast<LPCSTR>(uintptr_t{4})), apply);
    EXPECT_EQ(apply(1, 9), 81);
    const auto unnamed =
        ProcAddress<IntResult>(module, reinterpret_cast<LPCSTR>(uintptr_t{kUnnamedOrdinal}));
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed(), 0x5EC);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(UserModeLoader, UnknownExportsAreNotFound)
{
    HMODULE module = LoadLibraryA(MOVABLE_DLL);
    ASSERT_NE(module, nullptr) << vexsim::win32::LastLoadError();
    const struct {
        const char* what;
        LPCSTR name;
    } unknown[] = {
        {"an unknown name", "NoSuchExport"},
        {"the name of an export by ordinal only", "Unnamed"},
        {"a name of a system module", "SetLastError"},
        {"ordinal 0", reinterpret_cast<LPCSTR>(uintptr_t{0})},
        {"an ordinal past the last", reinterpret_cast<LPCSTR>(uintptr_t{kUnnamedOrdinal + 1})},
    };
    for (const auto& lookup : unknown) {
        SCOPED_TRACE(lookup.what);
        // Cleared for each row, so that the error seen afterwards comes from this lookup and is
        // not left over from the row before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetProcAddress(module, lookup.name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    }
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
}  // namespace petest

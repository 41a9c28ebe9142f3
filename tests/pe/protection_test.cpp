// What a mapped image's pages allow, by the sections on them, and that
// unloading leaves none of them mapped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/win32.h"
#include "sim/win32/loader.h"
#include "tests/pe/image_file.h"
#include "tests/pe/process_maps.h"

namespace petest {
namespace {

using ::testing::Contains;
using ::testing::Not;

const uint8_t* At(const pe::Image& image, uint32_t rva)
{
    return static_cast<const uint8_t*>(image.Base()) + rva;
}

uint32_t PageSize()
{
    return static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
}

TEST(ImageProtection, EachPageAllowsWhatItsSectionNeeds)
{
    // Two more pages at the end of the image, in no section.
    ImageFile file = ImageFile::Read(MOVABLE_DLL);
    const uint32_t fileSize = file.OptionalHeader().SizeOfImage;
    file.Edit<pe::OptionalHeader32>(file.OptionalHeaderAt(),
                                    [&](auto& header) { header.SizeOfImage += 2 * PageSize(); });
    std::string error;
    auto image = pe::Image::Map(file.Bytes(), "movable.dll", PlatformImports(), &error);
    ASSERT_NE(image, nullptr) << error;
    const ProcessMaps maps;
    EXPECT_EQ(maps.ProtectionAt(At(*image, 0)), "r--") << "headers";
    const struct {
        const char* section;
        const char* protection;
    } expected[] = {
        {".text", "r-x"},  {".rdata", "r--"}, {".edata", "r--"}, {".reloc", "r--"},
        {".data", "rw-"},  {".bss", "rw-"},   {".idata", "rw-"},
    };
    for (const auto& row : expected) {
        SCOPED_TRACE(row.section);
        const pe::SectionHeader section = file.Section(row.section);
        EXPECT_EQ(maps.ProtectionAt(At(*image, section.VirtualAddress)), row.protection);
        EXPECT_EQ(maps.ProtectionAt(At(*image, section.VirtualAddress + section.VirtualSize - 1)),
                  row.protection);
    }
    EXPECT_EQ(maps.ProtectionAt(At(*image, fileSize)), "---");
    EXPECT_EQ(maps.ProtectionAt(At(*image, fileSize + 2 * PageSize() - 1)), "---");
}

// The process may map memory of its own where an image was as soon as it
// is gone (the sanitizers do, for their bookkeeping), so unloading is
// judged by the image's own mappings: none of them is left.
void ExpectNoneLeft(const std::vector<Mapping>& imageMappings, const void* base, size_t size)
{
    const std::vector<Mapping> now = ProcessMaps().Overlapping(base, size);
    for (const Mapping& mapping : imageMappings)
        EXPECT_THAT(now, Not(Contains(mapping)));
}

TEST(ImageUnload, DestroyingTheImageUnmapsAllOfIt)
{
    std::string error;
    auto image = pe::Image::MapFile(MOVABLE_DLL, PlatformImports(), &error);
    ASSERT_NE(image, nullptr) << error;
    const void* base = image->Base();
    const size_t size = image->Size();
    const std::vector<Mapping> mapped = ProcessMaps().Overlapping(base, size);
    ASSERT_FALSE(mapped.empty());
    image.reset();
    ExpectNoneLeft(mapped, base, size);
}

TEST(ImageUnload, LastFreeLibraryUnmapsTheLibrary)
{
    // Where the library lies, from an export's place in a mapping of its own.
    std::string error;
    auto reference = pe::Image::MapFile(MOVABLE_DLL, PlatformImports(false), &error);
    ASSERT_NE(reference, nullptr) << error;
    const uintptr_t exportRva = reinterpret_cast<uintptr_t>(reference->Export("Apply")) -
                                reinterpret_cast<uintptr_t>(reference->Base());
    const size_t size = reference->Size();
    reference.reset();

    HMODULE first = LoadLibraryA(MOVABLE_DLL);
    ASSERT_NE(first, nullptr) << vexsim::win32::LastLoadError();
    HMODULE second = LoadLibraryA(MOVABLE_DLL);
    ASSERT_EQ(second, first);
    const auto* apply = reinterpret_cast<const uint8_t*>(GetProcAddress(first, "Apply"));
    const uint8_t* base = apply - exportRva;
    const std::vector<Mapping> mapped = ProcessMaps().Overlapping(base, size);
    ASSERT_FALSE(mapped.empty());

    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(ProcessMaps().Overlapping(base, size), mapped) << "one reference is left";
    EXPECT_TRUE(vexsim::pe::IsInImage(apply));
    EXPECT_TRUE(FreeLibrary(first));
    ExpectNoneLeft(mapped, base, size);
    EXPECT_FALSE(vexsim::pe::IsInImage(apply));
}

}  // namespace
}  // namespace petest

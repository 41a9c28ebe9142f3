// Code addresses of a mapped image named by the image's symbol table.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/pe/image_file.h"
#include "tests/pe/temp_directory.h"

namespace petest {
namespace {

using AddressOfTable = const void* const*(CDECL*)();

// Writes `0x` and lower-case digits without leading zeros, as the expected offsets need: 16 gives
// `0x10`. The cast matches `%lx`, which takes an unsigned long whatever type uintptr_t is.
std::string Hex(uintptr_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    return text;
}

TEST(ImageSymbols, AddressesAreNamedByFunction)
{
    std::string error;
    auto image = pe::Image::MapFile(MOVABLE_DLL, PlatformImports(), &error);
    ASSERT_NE(image, nullptr) << error;
    const auto* apply = static_cast<const uint8_t*>(image->Export("Apply"));
    const auto* applications = static_cast<const uint8_t*>(image->Export("Applications"));
    const auto* base = static_cast<const uint8_t*>(image->Base());
    // The table comes from calling into the mapped image; its second entry gives the test the
    // address of Square, a static function.
    const void* const* operations =
        reinterpret_cast<AddressOfTable>(image->Export("OperationsAddress"))();

    // `lookup` picks the name and `address` sets the offset. For the return address the two
    // differ: the byte before Applications lies in Apply, yet the offset is the full distance from
    // Apply to Applications. That holds only while no other named function lies between them.
    const struct {
        const char* what;
        const void* address;
        const void* lookup;
        std::string description;
    } cases[] = {
        {"inside an export", apply + 3, apply + 3, "movable.dll!Apply+0x3"},
        {"the entry point", image->EntryPoint(), image->EntryPoint(), "movable.dll!DllMain+0x0"},
        {"a static function", operations[1], operations[1], "movable.dll!Square+0x0"},
        // A return address just past a call is named by the byte before it.
        {"a return address", applications, applications - 1,
         "movable.dll!Apply+" + Hex(static_cast<uintptr_t>(applications - apply))},
        {"the headers", base + 0x10, base + 0x10, "movable.dll+0x10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string description;
        EXPECT_TRUE(pe::DescribeImageAddress(c.address, c.lookup, &description));
        EXPECT_EQ(description, c.description);
        EXPECT_TRUE(pe::IsInImage(c.address));
    }

    // The free functions get no image, only an address, so releasing the image must end their
    // answers for it. `apply` is now just a number to look up and must not be read through.
    image.reset();
    std::string description;
    EXPECT_FALSE(pe::DescribeImageAddress(apply, apply, &description));
    EXPECT_FALSE(pe::IsInImage(apply));
}

// The shipped images carry no symbol table; the map written beside them
// at the link names their routines, and without it addresses stay plain.
TEST(ImageSymbols, AStrippedImageIsNamedByTheMapBesideIt)
{
    // With no symbol table in the file, the name DriverEntry expected below can only come from the
    // map.
    const ImageFile shipped = ImageFile::Read(VEXCAP_SYS);
    ASSERT_EQ(shipped.FileHeader().PointerToSymbolTable, 0u);
    ASSERT_EQ(shipped.FileHeader().NumberOfSymbols, 0u);
    std::string error;
    auto image = pe::Image::MapFile(VEXCAP_SYS, PlatformImports(), &error);
    ASSERT_NE(image, nullptr) << error;
    std::string description;
    EXPECT_TRUE(pe::DescribeImageAddress(image->EntryPoint(), image->EntryPoint(), &description));
    EXPECT_EQ(description, "vexcap.sys!DriverEntry+0x0");
    image.reset();

    const TempDirectory directory;
    const std::string alone = directory.Write("vexcap.sys", shipped.Bytes());
    image = pe::Image::MapFile(alone, PlatformImports(), &error);
    ASSERT_NE(image, nullptr) << error;
    const auto* entry = static_cast<const uint8_t*>(image->EntryPoint());
    // The offset from the base holds for any mapping of these bytes but the pointer may not, so
    // `entry` is fetched again after the next mapping.
    const uintptr_t entryRva = static_cast<uintptr_t>(entry - static_cast<const uint8_t*>(image->Base()));
    EXPECT_EQ(image->Describe(entry, entry), "vexcap.sys+" + Hex(entryRva));
    image.reset();

    // Lines that do not read as "rva name", or name an address outside
    // the image, name nothing.
    char lines[160];
    // Only the second of the four routine lines counts, and `_Entry@8` is shown as Entry. Had the
    // nameless line at entryRva + 4 been taken, entry + 8 would be 4 bytes past it instead of
    // `Entry+0x8`.
    std::snprintf(lines, sizeof lines, "# routines\nzz Bad\n%08lx _Entry@8\n%08lx\n7fffffff Outside\n",
                  static_cast<unsigned long>(entryRva), static_cast<unsigned long>(entryRva + 4));
    const std::string text = lines;
    // The map is named after the whole file name plus `.map`, and is written before the image is
    // mapped again.
    directory.Write("vexcap.sys.map", std::vector<uint8_t>(text.begin(), text.end()));
    image = pe::Image::MapFile(alone, PlatformImports(), &error);
    ASSERT_NE(image, nullptr) << error;
    entry = static_cast<const uint8_t*>(image->EntryPoint());
    EXPECT_EQ(image->Describe(entry + 8, entry + 8), "vexcap.sys!Entry+0x8");
    // A name covers addresses from its own upwards, so the byte before the lowest valid one stays
    // plain.
    EXPECT_EQ(image->Describe(entry - 1, entry - 1), "vexcap.sys+" + Hex(entryRva - 1));
}

}  // namespace
}  // namespace petest

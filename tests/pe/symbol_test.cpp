// Code addresses of a mapped image named by the image's symbol table.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/pe/image_file.h"

namespace petest {
namespace {

using AddressOfTable = const void* const*(CDECL*)();

// Matches the format of the offsets in the descriptions. The longest result, "0x", sixteen digits
// and the NUL, takes 19 of the 24 characters.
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
    // Calls into the image to reach its table of static functions, which are not exported; entry 1
    // is Square.
    const void* const* operations =
        reinterpret_cast<AddressOfTable>(image->Export("OperationsAddress"))();

    // The symbol is chosen by lookup, but the offset is counted from address. If Apply were 0x20
    // bytes long and Applications followed it directly, the return address case would look up
    // Apply+0x1f and still be described as Apply+0x20.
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

    // From here apply points at unmapped memory and serves only as a number to look up; the image
    // must be forgotten along with its pages.
    image.reset();
    std::string description;
    EXPECT_FALSE(pe::DescribeImageAddress(apply, apply, &description));
    EXPECT_FALSE(pe::IsInImage(apply));
}

}  // namespace
}  // namespace petest

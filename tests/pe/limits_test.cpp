// The loader's limits, each at its edge: the image changed to just inside
// a limit maps, the same change one step further is refused with one line
// naming the problem.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "sim/pe/system_modules.h"
#include "tests/pe/image_file.h"

namespace petest {
namespace {

constexpr uint32_t kPreferredBase = 0x10000000;

uint32_t ImageSize(const ImageFile& file)
{
    return file.OptionalHeader().SizeOfImage;
}

uint32_t DirectoryAt(const ImageFile& file, unsigned index)
{
    return file.OffsetOf(file.OptionalHeader().Directory[index].VirtualAddress);
}

void EditOptionalHeader(ImageFile& file, const std::function<void(pe::OptionalHeader32&)>& change)
{
    file.Edit<pe::OptionalHeader32>(file.OptionalHeaderAt(), change);
}

void EditSection(ImageFile& file, const char* name,
                 const std::function<void(pe::SectionHeader&)>& change)
{
    file.Edit<pe::SectionHeader>(file.SectionHeaderAt(name), change);
}

// The first relocation block made to hold one entry, at `rva`.
void OneRelocation(ImageFile& f, unsigned type, uint32_t rva)
{
    const uint32_t blockAt = DirectoryAt(f, pe::kDirectoryBaseReloc);
    f.Put(blockAt, pe::BaseRelocationBlock{rva & ~0xFFFu, 10});
    f.Put<uint16_t>(blockAt + 8, uint16_t(type << 12 | (rva & 0xFFF)));
    EditOptionalHeader(f, [](auto& h) { h.Directory[pe::kDirectoryBaseReloc].Size = 10; });
}

// .reloc, the last section, reaches to the image's end, so that its last
// bytes are mapped and readable.
void RelocToTheEnd(ImageFile& f)
{
    const uint32_t end = ImageSize(f);
    EditSection(f, ".reloc", [end](auto& s) { s.VirtualSize = end - s.VirtualAddress; });
}

uint32_t ImportLookupAt(const ImageFile& file)
{
    const auto descriptor =
        file.Get<pe::ImportDescriptor>(DirectoryAt(file, pe::kDirectoryImport));
    return file.OffsetOf(descriptor.OriginalFirstThunk);
}

uint32_t Kernel32Exports()
{
    return static_cast<uint32_t>(pe::SystemModuleExports("kernel32.dll").size());
}

struct Limit {
    const char* name;
    // Changes the image to just inside the limit (false) or one past it.
    std::function<void(ImageFile&, bool past)> change;
    std::vector<const char*> words;  // the refusal has each
    // What the image mapped inside the limit shows; may be empty.
    std::function<void(const pe::Image&)> inside;
};

void PrintTo(const Limit& limit, std::ostream* os)
{
    *os << limit.name;
}

const Limit kLimits[] = {
    {"SectionEndingAtTheImagesEnd",
     [](ImageFile& f, bool past) {
         const uint32_t end = ImageSize(f) + past;
         EditSection(f, ".reloc", [end](auto& s) { s.VirtualSize = end - s.VirtualAddress; });
     },
     {"section .reloc", "outside the image"}, nullptr},
    {"SectionsThatTouch",
     [](ImageFile& f, bool past) {
         const uint32_t next = f.Section(".data").VirtualAddress;
         EditSection(f, ".text", [next, past](auto& s) { s.VirtualSize = next - s.VirtualAddress + past; });
     },
     {"section .data", "overlaps the section before it"}, nullptr},
    {"RelocationOnTheLastFourBytes",
     [](ImageFile& f, bool past) {
         RelocToTheEnd(f);
         OneRelocation(f, pe::kRelocHighLow, ImageSize(f) - 4 + past);
     },
     {"relocation at", "outside the image"},
     [](const pe::Image& image) {
         uint32_t value = 0;
         std::memcpy(&value, static_cast<const uint8_t*>(image.Base()) + image.Size() - 4, 4);
         EXPECT_EQ(value, uint32_t(reinterpret_cast<uintptr_t>(image.Base())) - kPreferredBase);
     }},
    {"LowRelocationOnTheLastTwoBytes",
     [](ImageFile& f, bool past) {
         RelocToTheEnd(f);
         OneRelocation(f, pe::kRelocLow, ImageSize(f) - 2 + past);
     },
     {"relocation at", "outside the image"}, nullptr},
    // A block of one entry is 10 bytes, not a multiple of four.
    {"RelocationBlockOfAnOddNumberOfEntries",
     [](ImageFile& f, bool past) {
         OneRelocation(f, pe::kRelocHighLow, f.Section(".data").VirtualAddress);
         const uint32_t blockAt = DirectoryAt(f, pe::kDirectoryBaseReloc);
         f.Put<uint32_t>(blockAt + 4, past ? 9 : 10);
     },
     {"relocation block at", "has size 0x9"}, nullptr},
    {"ExportNameIndexAtTheCountOfFunctions",
     [](ImageFile& f, bool past) {
         const auto exports = f.Get<pe::ExportDirectory>(DirectoryAt(f, pe::kDirectoryExport));
         f.Put<uint16_t>(f.OffsetOf(exports.AddressOfNameOrdinals),
                         uint16_t(exports.NumberOfFunctions - 1 + past));
     },
     {"export name 0 is malformed"},
     // The first name now names the last function, the one exported by
     // ordinal only.
     [](const pe::Image& image) {
         const void* last = image.ExportByOrdinal(8);
         ASSERT_NE(last, nullptr);
         bool named = false;
         for (const std::string& name : image.ExportNames())
             named = named || image.Export(name) == last;
         EXPECT_TRUE(named);
     }},
    {"ImportByTheLastOrdinal",
     [](ImageFile& f, bool past) {
         f.Put<uint32_t>(ImportLookupAt(f), pe::kImportByOrdinal | (Kernel32Exports() + past));
     },
     {"imports ordinal", "from KERNEL32.dll", "does not provide"},
     [](const pe::Image& image) {
         const auto* base = static_cast<const uint8_t*>(image.Base());
         const auto* header = reinterpret_cast<const pe::OptionalHeader32*>(
             base + *reinterpret_cast<const uint32_t*>(base + pe::kDosPeOffsetAt) + 4 +
             sizeof(pe::FileHeader));
         const auto* descriptor = reinterpret_cast<const pe::ImportDescriptor*>(
             base + header->Directory[pe::kDirectoryImport].VirtualAddress);
         uint32_t bound = 0;
         std::memcpy(&bound, base + descriptor->FirstThunk, 4);
         EXPECT_EQ(bound, uint32_t(reinterpret_cast<uintptr_t>(
                              pe::ResolveSystemImport("kernel32.dll", "", Kernel32Exports()))));
     }},
};

class LoaderLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(LoaderLimit, InsideMapsAndOnePastIsRefused)
{
    for (const bool past : {false, true}) {
        SCOPED_TRACE(past ? "one past" : "inside");
        ImageFile file = ImageFile::Read(MOVABLE_DLL);
        GetParam().change(file, past);
        std::string error;
        const std::unique_ptr<pe::Image> image =
            pe::Image::Map(file.Bytes(), "movable.dll", PlatformImports(), &error);
        if (!past) {
            ASSERT_NE(image, nullptr) << error;
            if (GetParam().inside)
                GetParam().inside(*image);
            continue;
        }
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(error.rfind("movable.dll: ", 0), 0u) << error;
        for (const char* word : GetParam().words)
            EXPECT_NE(error.find(word), std::string::npos) << "\"" << word << "\" not in: " << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Loader, LoaderLimit, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

// Ordinal 0 names no export of any module.
TEST(LoaderImports, OrdinalZeroIsRefused)
{
    ImageFile file = ImageFile::Read(MOVABLE_DLL);
    file.Put<uint32_t>(ImportLookupAt(file), pe::kImportByOrdinal | 0);
    std::string error;
    EXPECT_EQ(pe::Image::Map(file.Bytes(), "movable.dll", PlatformImports(), &error), nullptr);
    EXPECT_NE(error.find("imports ordinal 0 from KERNEL32.dll"), std::string::npos) << error;
}

// The platform binds a routine by its exact name; a module by its name in
// any case.
TEST(LoaderImports, NameThatDiffersOnlyInCaseIsRefused)
{
    for (const char* other : {"setLastError", "SetLastERROR"}) {
        SCOPED_TRACE(other);
        ImageFile file = ImageFile::Read(MOVABLE_DLL);
        const uint32_t at = file.OffsetOfString("SetLastError");
        for (size_t i = 0; other[i] != '\0'; i++)
            file.Put<char>(at + i, other[i]);
        std::string error;
        EXPECT_EQ(pe::Image::Map(file.Bytes(), "movable.dll", PlatformImports(), &error), nullptr);
        EXPECT_NE(error.find(std::string("imports ") + other + " from KERNEL32.dll, which the "
                                                               "platform does not provide"),
                  std::string::npos)
            << error;
    }
    ImageFile file = ImageFile::Read(MOVABLE_DLL);
    const uint32_t at = file.OffsetOfString("KERNEL32.dll");
    file.Put<char>(at + 1, 'e');
    std::string error;
    EXPECT_NE(pe::Image::Map(file.Bytes(), "movable.dll", PlatformImports(), &error), nullptr)
        << error;
}

// HIGH and LOW relocations: each adds its half of the distance the image
// moved to a 16-bit field, with the carry out of the field dropped.
TEST(LoaderRelocations, HighAndLowAddTheirHalfOfTheMove)
{
    ImageFile file = ImageFile::Read(MOVABLE_DLL);
    const uint32_t rva = ImageSize(file);
    const uint16_t fields[] = {0x1234, 0x1234, 0xFFFF, 0xFFFF};
    const unsigned types[] = {pe::kRelocHigh, pe::kRelocLow, pe::kRelocHigh, pe::kRelocLow};

    // The section holds the fields, then the image's relocations with a
    // block for the fields after them.
    const pe::DataDirectory relocations = file.OptionalHeader().Directory[pe::kDirectoryBaseReloc];
    const uint32_t relocationsAt = 16;
    std::vector<uint8_t> data(relocationsAt);
    std::memcpy(data.data(), fields, sizeof fields);
    const uint8_t* old = file.Bytes().data() + file.OffsetOf(relocations.VirtualAddress);
    data.insert(data.end(), old, old + relocations.Size);
    const pe::BaseRelocationBlock block{rva, 8 + 2 * 4};
    const auto* blockBytes = reinterpret_cast<const uint8_t*>(&block);
    data.insert(data.end(), blockBytes, blockBytes + sizeof block);
    for (unsigned i = 0; i < 4; i++) {
        const uint16_t entry = uint16_t(types[i] << 12 | (2 * i));
        data.push_back(uint8_t(entry));
        data.push_back(uint8_t(entry >> 8));
    }
    const uint32_t directorySize = relocations.Size + block.SizeOfBlock;
    file.AddSection(".hilo", rva, data, pe::kSectionRead | pe::kSectionWrite);
    EditOptionalHeader(file, [&](auto& h) {
        h.SizeOfImage += 0x1000;
        h.Directory[pe::kDirectoryBaseReloc] = {rva + relocationsAt, directorySize};
    });

    std::string error;
    const std::unique_ptr<pe::Image> image =
        pe::Image::Map(file.Bytes(), "movable.dll", PlatformImports(), &error);
    ASSERT_NE(image, nullptr) << error;
    const uint32_t delta = uint32_t(reinterpret_cast<uintptr_t>(image->Base())) - kPreferredBase;
    ASSERT_NE(delta & 0xFFFF0000, 0u);
    uint16_t patched[4];
    std::memcpy(patched, static_cast<const uint8_t*>(image->Base()) + rva, sizeof patched);
    for (unsigned i = 0; i < 4; i++) {
        const uint16_t half = uint16_t(types[i] == pe::kRelocHigh ? delta >> 16 : delta & 0xFFFF);
        EXPECT_EQ(patched[i], uint16_t(fields[i] + half)) << "field " << i;
    }
    // The image's own relocations were applied as well.
    using AddressOfPointer = int** (*)();
    const auto pointerAddress = reinterpret_cast<AddressOfPointer>(image->Export("CounterPointerAddress"));
    ASSERT_NE(pointerAddress, nullptr);
    EXPECT_TRUE(image->Contains(*pointerAddress()));
}

}  // namespace
}  // namespace petest

// Image files that are not well-formed, or that the platform cannot bind:
// each is refused with one line naming the problem, and nothing of it
// stays mapped.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>

#include "platform/win32.h"
#include "sim/host/driver.h"
#include "sim/win32/loader.h"
#include "tests/pe/image_file.h"
#include "tests/pe/process_maps.h"
#include "tests/pe/temp_directory.h"

namespace petest {
namespace {

// The images of the table are the test library with 16 MB more image
// than file, so that a mapping a refusal left behind shows in the bytes
// the process has mapped.
constexpr uint32_t kExtraImage = 16u << 20;
// Each attempt must be refused alike. One image left mapped already exceeds the limit checked
// after the loop.
constexpr int kAttempts = 4;

// Only SizeOfImage grows, so the last 16 MB have no file bytes behind them.
// BadImageBase.MapsUnchanged shows that this image still maps, so a refusal in the table comes
// from the row's own change.
ImageFile GoodImage()
{
    ImageFile file = ImageFile::Read(MOVABLE_DLL);
    file.Edit<pe::OptionalHeader32>(file.OptionalHeaderAt(),
                                    [](auto& header) { header.SizeOfImage += kExtraImage; });
    return file;
}

// Also the first RVA outside the image, which is how the table uses it. It includes kExtraImage.
uint32_t ImageSize(const ImageFile& file)
{
    return file.OptionalHeader().SizeOfImage;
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

// Turns a directory's RVA into a file offset for Get, Put and Edit. OffsetOf throws if no
// section's file data holds the address, so a row must look a table up before it breaks the
// directory entry.
uint32_t DirectoryAt(const ImageFile& file, unsigned index)
{
    return file.OffsetOf(file.OptionalHeader().Directory[index].VirtualAddress);
}

// The first import descriptor, KERNEL32.dll's.
uint32_t ImportAt(const ImageFile& file)
{
    return DirectoryAt(file, pe::kDirectoryImport);
}

// The first entry of its lookup table.
uint32_t ImportLookupAt(const ImageFile& file)
{
    return file.OffsetOf(file.Get<pe::ImportDescriptor>(ImportAt(file)).OriginalFirstThunk);
}

// KERNEL32.dll's descriptor twice, each with `each` imports by ordinal, in
// a section of their own just past the file's own image; the address
// tables follow in the zero-filled rest of the image.
void ImportTwice(ImageFile& f, uint32_t each)
{
    // Taking kExtraImage off gives the end of the library's own image, so this works only on a
    // file from GoodImage.
    const uint32_t rva = ImageSize(f) - kExtraImage;
    const uint32_t thunksRva = rva + 3 * sizeof(pe::ImportDescriptor);
    // Each table has one entry more than its imports, for the zero that ends it. With 40000
    // imports a table is 160004 bytes, so both address tables fit easily in the extra 16 MB.
    const uint32_t bound = thunksRva + 4 * (each + 1);  // where the two address tables go
    pe::ImportDescriptor module = f.Get<pe::ImportDescriptor>(ImportAt(f));
    // The zero fill matters: it supplies the third, empty descriptor that ends the import
    // directory and the last, empty lookup entry.
    std::vector<uint8_t> data(thunksRva - rva + 4 * (each + 1));
    for (uint32_t i = 0; i < 2; i++) {
        // Both descriptors share one lookup table but get separate address tables. At 40000
        // imports each, neither module alone passes 65536, but the sum of 80000 does, so the limit
        // has to be counted across modules.
        module.OriginalFirstThunk = thunksRva;
        module.FirstThunk = bound + i * 4 * (each + 1);
        std::memcpy(data.data() + i * sizeof module, &module, sizeof module);
    }
    for (uint32_t i = 0; i < each; i++) {
        // An import by ordinal needs no name string, so the lookup entry is complete in its four
        // bytes.
        const uint32_t closeHandle = pe::kImportByOrdinal | 1;
        std::memcpy(data.data() + (thunksRva - rva) + 4 * i, &closeHandle, 4);
    }
    f.AddSection(".imports", rva, data, pe::kSectionRead | pe::kSectionWrite);
    // The directory is redirected last, because ImportAt above still had to find the library's
    // original descriptor through it.
    EditOptionalHeader(f, [rva](auto& h) {
        h.Directory[pe::kDirectoryImport] = {rva, 3 * sizeof(pe::ImportDescriptor)};
    });
}

// One way to spoil a GoodImage. The words are substrings looked for separately, so their order in
// the message is not checked.
struct BadImage {
    const char* name;
    std::function<void(ImageFile&)> change;
    std::vector<const char*> words;  // the message has each
};

// GoogleTest finds this by overload and prints the row's name in place of the raw bytes of the
// struct.
void PrintTo(const BadImage& bad, std::ostream* os)
{
    *os << bad.name;
}

// The rows go from the headers through sections, relocations, imports and entry point to the
// exports. A row should leave what the loader checks earlier intact, or another refusal would hide
// the one it is meant to show.
const BadImage kBadImages[] = {
    {"TruncatedInTheDosHeader", [](ImageFile& f) { f.Truncate(0x30); },
     {"truncated", "before its PE header"}},
    {"TruncatedInTheFileHeader", [](ImageFile& f) { f.Truncate(f.FileHeaderAt() + 10); },
     {"truncated", "inside its file header"}},
    {"TruncatedInTheOptionalHeader", [](ImageFile& f) { f.Truncate(f.OptionalHeaderAt() + 100); },
     {"truncated", "inside its optional header"}},
    {"TruncatedInTheSectionTable",
     [](ImageFile& f) { f.Truncate(f.SectionHeaderAt(".data") + 12); },
     {"truncated", "section table ends at"}},
    {"TruncatedAfterTheSectionTable",
     [](ImageFile& f) { f.Truncate(f.OptionalHeader().SizeOfHeaders - 0x10); },
     {"truncated", "inside its headers"}},
    {"TruncatedInASectionsData",
     [](ImageFile& f) { f.Truncate(f.Section(".rdata").PointerToRawData + 8); },
     {"truncated", "section .rdata", "past the end of the file"}},
    {"NoPeSignature", [](ImageFile& f) { f.Put<uint8_t>(f.FileHeaderAt() - 3, 'X'); },
     {"not a PE image", "no PE signature"}},
    {"WrongMachine",
     [](ImageFile& f) { f.Edit<pe::FileHeader>(f.FileHeaderAt(), [](auto& h) { h.Machine = 0x8664; }); },
     {"machine 0x8664", "not i386"}},
    {"NotPe32", [](ImageFile& f) { EditOptionalHeader(f, [](auto& h) { h.Magic = 0x20B; }); },
     {"magic 0x20b", "not PE32"}},
    {"SectionPastTheImage",
     [](ImageFile& f) {
         // The size is read before the edit and captured by value. As an RVA it is the first byte
         // past the image, so the section starts just outside.
         const uint32_t end = ImageSize(f);
         EditSection(f, ".reloc", [end](auto& s) { s.VirtualAddress = end; });
     },
     {"section .reloc", "outside the image"}},
    {"SectionLargerThanTheImage",
     [](ImageFile& f) { EditSection(f, ".data", [](auto& s) { s.VirtualSize = 0xFFFFF000; }); },
     {"section .data", "outside the image"}},
    {"SectionNamedWithANewline",
     [](ImageFile& f) {
         const uint32_t end = ImageSize(f);
         EditSection(f, ".reloc", [end](auto& s) {
             // The seven characters and their terminating zero fill the 8-byte name field exactly.
             // The address is moved as well, since it is the refusal that makes the loader print
             // the name, where the newline must come out as \x0a to keep the message on one line.
             std::memcpy(s.Name, ".re\nloc", 8);
             s.VirtualAddress = end;
         });
     },
     {"section .re\\x0aloc", "outside the image"}},
    {"SectionOverTheHeaders",
     [](ImageFile& f) { EditSection(f, ".text", [](auto& s) { s.VirtualAddress = 0; }); },
     {"section .text at 0x0", "outside the image"}},
    {"SectionsOverlap",
     [](ImageFile& f) {
         const uint32_t text = f.Section(".text").VirtualAddress;
         // The section now starts where .text does, inside the image but on top of its
         // predecessor.
         EditSection(f, ".rdata", [text](auto& s) { s.VirtualAddress = text; });
     },
     {"section .rdata", "overlaps the section before it"}},
    {"RelocationPastTheImage",
     [](ImageFile& f) {
         // The first field of a relocation block is the RVA of the page its entries apply to, so
         // those entries now point past the image.
         f.Put<uint32_t>(DirectoryAt(f, pe::kDirectoryBaseReloc), ImageSize(f));
     },
     {"relocation at", "outside the image"}},
    {"UnknownRelocationType",
     [](ImageFile& f) {
         // Skips the block's 8-byte header to reach its first entry. The top four bits of an entry
         // are the type and the low twelve the offset in the page: 0x3004 would become 0xA004,
         // type 10 at the same offset.
         const uint32_t entryAt = DirectoryAt(f, pe::kDirectoryBaseReloc) + 8;
         f.Put<uint16_t>(entryAt, (f.Get<uint16_t>(entryAt) & 0x0FFF) | 0xA000);
     },
     {"relocation type 10", "not one an i386 image uses"}},
    {"RelocationsStripped",
     [](ImageFile& f) {
         // The flag and the directory are changed together, so the header says that relocations
         // are gone and none can be found either.
         f.Edit<pe::FileHeader>(f.FileHeaderAt(),
                                [](auto& h) { h.Characteristics |= pe::kFileRelocsStripped; });
         EditOptionalHeader(f, [](auto& h) { h.Directory[pe::kDirectoryBaseReloc] = {0, 0}; });
     },
     {"no relocations", "cannot be moved", "0x10000000"}},
    {"ImportDirectoryPastTheImage",
     [](ImageFile& f) {
         const uint32_t end = ImageSize(f);
         EditOptionalHeader(f, [end](auto& h) {
             // Eight bytes remain before the end, too few for a 20-byte descriptor, so the
             // directory starts inside the image and runs out of it.
             h.Directory[pe::kDirectoryImport].VirtualAddress = end - 8;
         });
     },
     {"import directory", "past the image"}},
    {"ImportDirectoryOfOverflowingSize",
     [](ImageFile& f) {
         // In 32 bits, start plus size would wrap: 0x3000 + 0xFFFFFFFF gives 0x2FFF, which looks
         // like an end inside the image. The bounds check must not be fooled by that.
         EditOptionalHeader(f, [](auto& h) { h.Directory[pe::kDirectoryImport].Size = 0xFFFFFFFF; });
     },
     {"import directory", "past the image"}},
    {"ImportDirectoryInTheHeaders",
     [](ImageFile& f) {
         // RVA 0 is inside the image but belongs to the headers, so a check against the image size
         // alone would let it through.
         EditOptionalHeader(f, [](auto& h) { h.Directory[pe::kDirectoryImport].VirtualAddress = 0; });
     },
     {"import directory", "in the headers"}},
    {"ImportWithoutAnAddressTable",
     [](ImageFile& f) { f.Edit<pe::ImportDescriptor>(ImportAt(f), [](auto& d) { d.FirstThunk = 0; }); },
     {"imports from KERNEL32.dll", "no address table"}},
    {"ImportModuleNameOutsideTheImage",
     [](ImageFile& f) {
         const uint32_t end = ImageSize(f);
         f.Edit<pe::ImportDescriptor>(ImportAt(f), [end](auto& d) { d.Name = end + 0x10; });
     },
     {"module name at", "outside the image"}},
    {"ImportNameOutsideTheImage",
     [](ImageFile& f) { f.Put<uint32_t>(ImportLookupAt(f), ImageSize(f) + 0x10); },
     {"import's name from KERNEL32.dll", "outside the image"}},
    {"ImportLookupTablePastTheImage",
     [](ImageFile& f) {
         const uint32_t end = ImageSize(f);
         // The first 4-byte entry begins inside the image and ends two bytes past it.
         f.Edit<pe::ImportDescriptor>(ImportAt(f), [end](auto& d) { d.OriginalFirstThunk = end - 2; });
     },
     {"imports from KERNEL32.dll", "past the image"}},
    {"ImportByNameThePlatformLacks",
     [](ImageFile& f) { f.Put<char>(f.OffsetOfString("SetLastError") + 4, 'o'); },
     {"imports SetLostError from KERNEL32.dll", "does not provide"}},
    {"ImportNamedWithControlCharacters",
     [](ImageFile& f) {
         // The offset is taken once, before the edits, because the name can no longer be found
         // after the first. Characters 3 and 4, the L and the a, become a newline and a delete
         // character, and the message must show both escaped.
         const uint32_t at = f.OffsetOfString("SetLastError");
         f.Put<char>(at + 3, '\n');
         f.Put<char>(at + 4, '\x7f');
     },
     {"imports Set\\x0a\\x7fstError from KERNEL32.dll", "does not provide"}},
    {"ImportByOrdinalThePlatformLacks",
     [](ImageFile& f) { f.Put<uint32_t>(ImportLookupAt(f), pe::kImportByOrdinal | 99); },
     {"imports ordinal 99 from KERNEL32.dll", "does not provide"}},
    {"MoreImportsThanAnImageHas", [](ImageFile& f) { ImportTwice(f, 40000); },
     {"more than 65536 imports"}},
    {"NoEntryPoint",
     [](ImageFile& f) { EditOptionalHeader(f, [](auto& h) { h.AddressOfEntryPoint = 0; }); },
     {"has no entry point"}},
    {"EntryPointInData",
     [](ImageFile& f) {
         // The start of .data is a valid address in the image, so only the check for code can
         // refuse it.
         const uint32_t data = f.Section(".data").VirtualAddress;
         EditOptionalHeader(f, [data](auto& h) { h.AddressOfEntryPoint = data; });
     },
     {"entry point", "outside the image's code"}},
    {"ExportTablesPastTheImage",
     [](ImageFile& f) {
         const uint32_t end = ImageSize(f);
         // Just one 4-byte name address fits before the end of the image, so a longer list runs
         // past it.
         f.Edit<pe::ExportDirectory>(DirectoryAt(f, pe::kDirectoryExport),
                                     [end](auto& e) { e.AddressOfNames = end - 4; });
     },
     {"export tables", "past the image"}},
    {"MoreExportsThanOrdinalsNumber",
     [](ImageFile& f) {
         f.Edit<pe::ExportDirectory>(DirectoryAt(f, pe::kDirectoryExport),
                                     [](auto& e) { e.NumberOfNames = 0x10001; });
     },
     {"export table lists 8 functions and 65537 names", "more than 16-bit ordinals"}},
};

// A page of the process below the table's image size, where no image is:
// a refusal must leave it mapped.
class BadImageTest : public ::testing::TestWithParam<BadImage> {
protected:
    static constexpr size_t kSentinelSize = 4096;

    void SetUp() override
    {
        // 8 MB is below the size of every image in the table, so unmapping an image's length from
        // address 0 would take this page too. The address is only a hint, so nothing already
        // mapped there is replaced, and the kernel may choose another place, which the second
        // assertion catches.
        void* hint = reinterpret_cast<void*>(uintptr_t{kExtraImage / 2});
        sentinel_ = mmap(hint, kSentinelSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(sentinel_, MAP_FAILED);
        ASSERT_LT(reinterpret_cast<uintptr_t>(sentinel_), kExtraImage) << "no free page low enough";
    }
    void TearDown() override
    {
        // Also runs when SetUp failed. MAP_FAILED means there is nothing to unmap, while a page
        // that landed too high is still released.
        if (sentinel_ != MAP_FAILED)
            munmap(sentinel_, kSentinelSize);
    }

    void* sentinel_ = MAP_FAILED;
};

// The control for the table: without any change the enlarged image must load.
TEST(BadImageBase, MapsUnchanged)
{
    std::string error;
    EXPECT_NE(pe::Image::Map(GoodImage().Bytes(), "movable.dll", PlatformImports(), &error), nullptr)
        << error;
}

TEST_P(BadImageTest, IsRefusedWithOneLineAndLeavesNothingMapped)
{
    ImageFile file = GoodImage();
    GetParam().change(file);
    // Measured after the file is built and changed, so that its own buffers are not counted as
    // growth.
    const uint64_t mappedBefore = ProcessMaps().MappedBytes();
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        std::string error;
        EXPECT_EQ(pe::Image::Map(file.Bytes(), "movable.dll", PlatformImports(), &error), nullptr);
        // The message is checked on the first attempt only; the later ones repeat the refusal to
        // look for leaks.
        if (attempt != 0)
            continue;
        EXPECT_EQ(error.rfind("movable.dll: ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        for (const char* word : GetParam().words)
            EXPECT_NE(error.find(word), std::string::npos) << "\"" << word << "\" not in: " << error;
    }
    const ProcessMaps after;
    // Ordinary heap growth stays well under the 16 MB allowed, while a single image left behind is
    // larger than that.
    EXPECT_LT(after.MappedBytes(), mappedBefore + kExtraImage);
    EXPECT_EQ(after.ProtectionAt(sentinel_), "rw-") << "a refusal unmapped memory it did not map";
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Loader, BadImageTest, ::testing::ValuesIn(kBadImages),
                         [](const auto& info) { return std::string(info.param.name); });

// The DirectDraw module exports its entry only by its decorated name: a
// driver that imports it by another spelling does not load.
TEST(BadImageRefusal, HostRefusesDirectDrawByItsUndecoratedName)
{
    ImageFile file = ImageFile::Read(VEXCAP_SYS);
    const uint32_t at = file.OffsetOfString("_DxApi@20");
    file.Put<char>(at + 6, '\0');
    const TempDirectory directory;
    std::string error;
    EXPECT_EQ(vexsim::host::Driver::Load(directory.Write("vexcap.sys", file.Bytes()), {}, &error),
              nullptr);
    EXPECT_EQ(error, "vexcap.sys: imports _DxApi from dxapi.sys, which the platform does not provide");
}

// Half of the driver: the host refuses it before anything of it runs.
TEST(BadImageRefusal, HostRefusesATruncatedDriver)
{
    std::vector<uint8_t> bytes = ReadBytes(VEXCAP_SYS);
    // Half the file keeps the headers whole and cuts into a section's data, as the expected
    // message says.
    bytes.resize(bytes.size() / 2);
    const TempDirectory directory;
    std::string error;
    EXPECT_EQ(vexsim::host::Driver::Load(directory.Write("vexcap.sys", bytes), {}, &error), nullptr);
    EXPECT_EQ(error.rfind("vexcap.sys: truncated: section ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(BadImageRefusal, UserModeLoaderRefusesATruncatedLibrary)
{
    ImageFile file = ImageFile::Read(MOVABLE_DLL);
    // One byte of .edata is left, so the headers are still complete and the refusal has to come
    // from the section's file range.
    file.Truncate(file.Section(".edata").PointerToRawData + 1);
    const TempDirectory directory;
    const std::string path = directory.Write("movable.dll", file.Bytes());
    // Cleared first, so the error read below must have been set by this load.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(vexsim::win32::LastLoadError(),
              "movable.dll: truncated: section .edata runs past the end of the file");
    EXPECT_TRUE(vexsim::win32::LoadedLibraries().empty());
}

}  // namespace
}  // namespace petest

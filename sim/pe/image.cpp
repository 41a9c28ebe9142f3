// Mapping a PE32 image: every field that comes from the file is checked
// before it is used, and offsets are added in 64 bits, so that no file
// makes the loader read or write outside the file or the mapping.
#include "sim/pe/image.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "sim/pe/pe_format.h"

namespace vexsim::pe {
namespace {

// Caps both the file ReadImageFile loads and the SizeOfImage ReadHeaders accepts, at 256 MiB.
constexpr uint32_t kMaxImageSize = 256u << 20;
constexpr uint16_t kMaxSections = 96;
// Counted over all modules together. Several import descriptors may point at the same lookup
// table, so the image's size alone would not bound the binding work.
constexpr uint32_t kMaxImports = 1u << 16;
constexpr uint32_t kMaxExports = 1u << 16;  // as many as 16-bit ordinals number
constexpr uint32_t kMaxSymbols = 1u << 20;
constexpr size_t kMaxNameLength = 512;

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// A message on one line whatever names from the file it quotes: bytes
// that are not printable ASCII appear as \xNN.
std::string Printable(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would otherwise reach %02x as a negative int
        // and print as ffffffe9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    return shown;
}

// Copies a record out of the file, or returns false and leaves it untouched. The offset is
// compared first so that the subtraction cannot wrap: in a 100-byte file, a 4-byte record at
// offset 98 has 2 bytes left and is refused. memcpy lets the offset be unaligned.
template <typename Record>
bool ReadAt(const std::vector<uint8_t>& bytes, uint64_t offset, Record* record)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(Record))
        return false;
    std::memcpy(record, bytes.data() + offset, sizeof(Record));
    return true;
}

// Holds plain pointers and owns no image. Mapper::Run adds an image and its destructor removes it,
// both under the lock, so a lookup must hold the lock for as long as it uses a pointer from the
// list.
struct Registry {
    std::mutex lock;
    std::vector<const Image*> images;
};

Registry& MappedImages()
{
    static Registry registry;
    return registry;
}

// A symbol table name as code calls it: without the C prefix underscore,
// the stdcall and fastcall argument sizes, and C++ mangling.
std::string SymbolName(std::string name)
{
    // The prefix goes first because it stands in front of the mangling: __Z3foov becomes _Z3foov,
    // which demangles to foo(). One character at most is removed here.
    if (!name.empty() && (name[0] == '_' || name[0] == '@'))
        name.erase(0, 1);
    if (name.rfind("_Z", 0) == 0) {
        int status = 0;
        // The demangler allocates its result with malloc, so it is copied into a string and
        // released with free. On failure it returns null, which free accepts.
        char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        if (status == 0 && plain != nullptr) {
            std::string demangled = plain;
            std::free(plain);
            return demangled;
        }
        std::free(plain);
        return name;
    }
    // Cuts an argument size, digits to the end of the name after the last @: Add@8 becomes Add,
    // while a@b stays whole. An @ at position 0 is kept so that the name does not end up empty.
    const size_t at = name.rfind('@');
    if (at != std::string::npos && at > 0 &&
        name.find_first_not_of("0123456789", at + 1) == std::string::npos)
        name.erase(at);
    return name;
}

}  // namespace

// Tests the two signatures and nothing else, so a 64-bit PE file passes here and is refused later
// by ReadHeaders for its machine. Each read depends on the one before it, and the && chain stops
// at the first that fails.
bool LooksLikePe(const std::vector<uint8_t>& file)
{
    uint16_t dos = 0;
    uint32_t peOffset = 0;
    uint32_t signature = 0;
    return ReadAt(file, 0, &dos) && dos == kDosSignature && ReadAt(file, kDosPeOffsetAt, &peOffset) &&
           ReadAt(file, peOffset, &signature) && signature == kPeSignature;
}

// Opens the file at its end so that tellg gives the size before any memory is taken. `error` must
// not be null here, unlike in Image::Map and Image::MapFile. An empty file is read successfully as
// zero bytes; the header checks refuse it later.
bool ReadImageFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > kMaxImageSize) {
        *error = path + " is larger than an image may be";
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

bool FileLooksLikePe(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> head(4096);
    // A file shorter than the buffer puts the stream in a failed state, but gcount still tells how
    // many bytes arrived. A file that could not be opened gives 0, and the answer is then false.
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (LooksLikePe(head))
        return true;
    // A PE header further into the file than the first page.
    uint16_t dos = 0;
    if (!ReadAt(head, 0, &dos) || dos != kDosSignature)
        return false;
    std::vector<uint8_t> whole;
    std::string ignored;
    return ReadImageFile(path, &whole, &ignored) && LooksLikePe(whole);
}

// The loader's steps, in the platform's order; each step refuses the image
// with a reason, and the image, with its mapping, goes with the Mapper
// when one does.
class Mapper {
public:
    // `symbolMap` is the file of the image's routine addresses read when
    // the image has no symbol table; empty for none.
    Mapper(const std::vector<uint8_t>& file, std::string name, const LoadOptions& options,
           std::string symbolMap)
        : file_(file), options_(options), symbolMap_(std::move(symbolMap)), image_(new Image())
    {
        image_->name_ = std::move(name);
    }

    // Runs once per Mapper, since success moves the image out. On failure the reason, prefixed
    // with the image's name, goes to `error` unless that is null.
    std::unique_ptr<Image> Run(std::string* error)
    {
        // The order matters. ReadHeaders sets the sizes that InImage tests against, and
        // ReadSections must accept every section before MapMemory copies them. Relocate and
        // BindImports write into the mapping and ReadExports reads it, so Protect, which may take
        // those rights away, comes last.
        if (!ReadHeaders() || !ReadSections() || !MapMemory() || !Relocate() || !BindImports() ||
            !ReadExports() || !FindEntryPoint() || !Protect()) {
            if (error != nullptr)
                *error = image_->name_ + ": " + reason_;
            return nullptr;
        }
        // Symbols come from the file or the map beside it, not from the mapping, so they can still
        // be read after Protect. Nothing from here on refuses the image.
        ReadSymbols();
        if (image_->symbols_.empty())
            ReadSymbolMap();
        SortSymbols();
        // Registering comes after sorting, so that a lookup on another thread finds a finished
        // image. The pointer stays valid when the unique_ptr is moved, because the Image itself
        // does not move.
        Registry& registry = MappedImages();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.images.push_back(image_.get());
        return std::move(image_);
    }

private:
    // Returns false so that a step can refuse the image in one statement, `return Fail(...)`. The
    // text waits in reason_ until Run reports it.
    bool Fail(const std::string& reason)
    {
        reason_ = Printable(reason);
        return false;
    }

    // [rva, rva + length) lies in the image.
    bool InImage(uint64_t rva, uint64_t length) const
    {
        // Comparing before subtracting keeps this from wrapping. In an image of 0x5000 bytes, 4
        // bytes at 0x4FFE fail because 2 remain. An empty range at the very end passes, which is
        // why callers that need a byte there ask for a length of 1.
        return rva <= image_->size_ && image_->size_ - rva >= length;
    }

    // Copies a record out of the mapping, which need not be aligned there. Callers that have
    // already tested the whole table with InImage ignore the result.
    template <typename Record>
    bool ImageRead(uint64_t rva, Record* record) const
    {
        if (!InImage(rva, sizeof(Record)))
            return false;
        std::memcpy(record, image_->base_ + rva, sizeof(Record));
        return true;
    }

    // A NUL-terminated name inside the image.
    bool ImageString(uint64_t rva, std::string* text) const
    {
        if (!InImage(rva, 1))
            return false;
        const char* start = reinterpret_cast<const char*>(image_->base_ + rva);
        // The search for the NUL ends at the image's end or after 512 bytes, whichever comes
        // first, so the longest name accepted has 511 characters.
        const size_t room = std::min<uint64_t>(image_->size_ - rva, kMaxNameLength);
        const void* end = std::memchr(start, '\0', room);
        if (end == nullptr)
            return false;
        text->assign(start, static_cast<const char*>(end));
        return true;
    }

    // Gives null for an address in the headers or in a gap between sections. At most one section
    // can match, because ReadSections refuses overlaps. The pointer leads into sections_, which
    // must not grow while it is in use.
    const SectionHeader* SectionAt(uint64_t rva) const
    {
        for (const SectionHeader& section : sections_) {
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < Span(section))
                return &section;
        }
        return nullptr;
    }

    // The bytes a section takes up in the image, falling back to the raw size when the virtual
    // size is zero. The overlap test, the copy, the page rights and the symbol range all use this
    // one value and have to agree on it.
    static uint32_t Span(const SectionHeader& section)
    {
        return section.VirtualSize != 0 ? section.VirtualSize : section.SizeOfRawData;
    }

    // Fills fileHeader_, optional_ and optionalAt_ for the later steps and copies to the image
    // what outlives the Mapper. Each size is tested before the bytes it covers are read.
    bool ReadHeaders()
    {
        uint16_t dos = 0;
        if (!ReadAt(file_, 0, &dos) || dos != kDosSignature)
            return Fail("not a PE image: no MS-DOS header");
        uint32_t peOffset = 0;
        uint32_t signature = 0;
        if (!ReadAt(file_, kDosPeOffsetAt, &peOffset) || !ReadAt(file_, peOffset, &signature))
            return Fail("truncated: the file ends before its PE header");
        if (signature != kPeSignature)
            return Fail("not a PE image: no PE signature at " + Hex(peOffset));
        const uint64_t fileHeaderAt = uint64_t{peOffset} + 4;
        if (!ReadAt(file_, fileHeaderAt, &fileHeader_))
            return Fail("truncated: the file ends inside its file header");
        if (fileHeader_.Machine != kMachineI386)
            return Fail("machine " + Hex(fileHeader_.Machine) + " is not i386");
        if (!(fileHeader_.Characteristics & kFileExecutableImage))
            return Fail("not an executable image");

        optionalAt_ = fileHeaderAt + sizeof(FileHeader);
        uint16_t magic = 0;
        if (!ReadAt(file_, optionalAt_, &magic))
            return Fail("truncated: the file ends before its optional header");
        if (magic != kOptionalMagicPe32)
            return Fail("optional header magic " + Hex(magic) + " is not PE32");
        if (fileHeader_.SizeOfOptionalHeader < kOptionalHeaderFixedSize)
            return Fail("optional header of " + std::to_string(fileHeader_.SizeOfOptionalHeader) +
                        " bytes is too short");
        // Directories the header does not have read as empty.
        const uint64_t available = std::min<uint64_t>(fileHeader_.SizeOfOptionalHeader,
                                                      sizeof(OptionalHeader32));
        if (optionalAt_ + available > file_.size())
            return Fail("truncated: the file ends inside its optional header");
        // Copies no more than the file's header holds; whatever a short header leaves out keeps
        // the zeros optional_ was initialised with.
        std::memcpy(&optional_, file_.data() + optionalAt_, available);
        // The directory count is the smallest of what the header claims, what it has room for and
        // what the structure holds. With 48 bytes after the fixed part there is room for 6 entries
        // of 8 bytes, so a claimed 16 becomes 6 and the entries from 6 on are cleared.
        const uint64_t directoryRoom =
            (fileHeader_.SizeOfOptionalHeader - kOptionalHeaderFixedSize) / sizeof(DataDirectory);
        const uint32_t directories = static_cast<uint32_t>(std::min<uint64_t>(
            {optional_.NumberOfRvaAndSizes, directoryRoom, kDirectoryCount}));
        for (uint32_t i = directories; i < kDirectoryCount; i++)
            optional_.Directory[i] = DataDirectory{0, 0};

        if (optional_.SizeOfImage == 0 || optional_.SizeOfImage > kMaxImageSize)
            return Fail("image size " + Hex(optional_.SizeOfImage) + " is out of range");
        const uint32_t alignment = optional_.SectionAlignment;
        // A power of two shares no bit with the number below it: 0x1000 & 0xFFF is 0, but 0x1800 &
        // 0x17FF is 0x1000. Zero would pass that test, so it is refused by itself; Protect divides
        // by this value.
        if (alignment == 0 || (alignment & (alignment - 1)) != 0)
            return Fail("section alignment " + Hex(alignment) + " is not a power of two");
        if (optional_.SizeOfHeaders > optional_.SizeOfImage)
            return Fail("headers of " + Hex(optional_.SizeOfHeaders) + " bytes run past the image");
        // InImage works from this size, so it has to be set before ReadSections runs.
        image_->size_ = optional_.SizeOfImage;
        image_->preferredBase_ = optional_.ImageBase;
        image_->subsystem_ = optional_.Subsystem;
        image_->isDll_ = (fileHeader_.Characteristics & kFileDll) != 0;
        image_->entryRva_ = optional_.AddressOfEntryPoint;
        return true;
    }

    bool ReadSections()
    {
        if (fileHeader_.NumberOfSections == 0 || fileHeader_.NumberOfSections > kMaxSections)
            return Fail(std::to_string(fileHeader_.NumberOfSections) + " sections");
        const uint64_t tableAt = optionalAt_ + fileHeader_.SizeOfOptionalHeader;
        const uint64_t tableEnd = tableAt + uint64_t{fileHeader_.NumberOfSections} * sizeof(SectionHeader);
        if (tableEnd > file_.size())
            return Fail("truncated: the section table ends at " + Hex(tableEnd) + ", past the " +
                        std::to_string(file_.size()) + "-byte file");
        if (tableEnd > optional_.SizeOfHeaders)
            return Fail("the section table runs past the headers");
        // MapMemory copies SizeOfHeaders bytes from the file, so the file must hold all of them.
        if (optional_.SizeOfHeaders > file_.size())
            return Fail("truncated: the file ends inside its headers");
        uint64_t previousEnd = optional_.SizeOfHeaders;
        for (uint16_t i = 0; i < fileHeader_.NumberOfSections; i++) {
            SectionHeader section;
            // The result can be ignored, because the whole table was found to lie inside the file
            // above.
            ReadAt(file_, tableAt + uint64_t{i} * sizeof(SectionHeader), &section);
            // A name that fills its field has no NUL after it, so its length is bounded by the
            // field's size.
            const std::string name(section.Name, strnlen(section.Name, sizeof section.Name));
            if (section.VirtualAddress < optional_.SizeOfHeaders ||
                !InImage(section.VirtualAddress, Span(section)))
                return Fail("section " + name + " at " + Hex(section.VirtualAddress) + " (" +
                            Hex(Span(section)) + " bytes) lies outside the image");
            // Sections follow one another in the image, as the platform's
            // loader requires.
            if (section.VirtualAddress < previousEnd)
                return Fail("section " + name + " at " + Hex(section.VirtualAddress) +
                            " overlaps the section before it");
            // The end is not rounded up to the alignment: a section at 0x1000 spanning 0x234 bytes
            // lets the next one start at 0x1234. Since each start is compared with this, sections_
            // ends up in ascending address order.
            previousEnd = uint64_t{section.VirtualAddress} + Span(section);
            // MapMemory skips the same sections when it copies, so the file range of a section
            // without data goes untested. The two conditions must change together, or the copy
            // could read past the file.
            const bool hasData = section.SizeOfRawData != 0 &&
                                 !(section.Characteristics & kSectionUninitializedData);
            if (hasData && (section.PointerToRawData > file_.size() ||
                            file_.size() - section.PointerToRawData < section.SizeOfRawData))
                return Fail("truncated: section " + name + " runs past the end of the file");
            sections_.push_back(section);
        }
        return true;
    }

    bool MapMemory()
    {
        const size_t size = image_->size_;
        // Anonymous pages start as zeros, which supplies the contents of uninitialised sections,
        // of gaps and of the tail of a section whose raw data is short. They stay writable until
        // Protect runs.
        void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            return Fail("no memory for " + Hex(size) + " bytes");
        // Always somewhere else than the preferred base, so that every
        // image is relocated.
        if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)) == optional_.ImageBase) {
            // The second mapping is made while the first still occupies the preferred base, so the
            // kernel cannot hand out the same address again. Unmapping first would allow that.
            void* other =
                mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            munmap(at, size);
            if (other == MAP_FAILED)
                return Fail("no memory for " + Hex(size) + " bytes");
            at = other;
        }
        // From here on the Image owns the mapping and its destructor releases it, even if a later
        // step refuses the image.
        image_->base_ = static_cast<uint8_t*>(at);
        std::memcpy(image_->base_, file_.data(), optional_.SizeOfHeaders);
        for (const SectionHeader& section : sections_) {
            if (section.SizeOfRawData == 0 || (section.Characteristics & kSectionUninitializedData))
                continue;
            // Raw data beyond the section's span is dropped, as it could run into the next
            // section. With a span of 0x1200 and 0x1000 raw bytes, 0x1000 are copied and the last
            // 0x200 stay zero.
            const uint32_t count = std::min(section.SizeOfRawData, Span(section));
            std::memcpy(image_->base_ + section.VirtualAddress,
                        file_.data() + section.PointerToRawData, count);
        }
        return true;
    }

    bool Relocate()
    {
        const DataDirectory directory = optional_.Directory[kDirectoryBaseReloc];
        // The distance moved, modulo 2^32, so a move downwards works too. From 0x10000000 to
        // 0x00400000 the delta is 0xF0400000, and adding it to 0x10001234 wraps to 0x00401234.
        const uint32_t delta =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image_->base_)) - optional_.ImageBase;
        // An empty directory is accepted from an image that does not say its relocations were
        // stripped: it has no addresses to adjust. With the stripped flag it is refused, because
        // MapMemory avoids the preferred base.
        if (directory.Size == 0) {
            if (fileHeader_.Characteristics & kFileRelocsStripped)
                return Fail("has no relocations and cannot be moved from its preferred base " +
                            Hex(optional_.ImageBase));
            return true;
        }
        if (!InImage(directory.VirtualAddress, directory.Size))
            return Fail("the relocation directory runs past the image");
        uint64_t offset = 0;
        while (offset < directory.Size) {
            BaseRelocationBlock block;
            const uint64_t blockAt = directory.VirtualAddress + offset;
            if (directory.Size - offset < sizeof block || !ImageRead(blockAt, &block))
                return Fail("the relocation directory ends inside a block header");
            // A block smaller than its own header is refused, since a size of zero would keep the
            // loop at the same offset for good. The size must be even because the entries are 2
            // bytes each.
            if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > directory.Size - offset ||
                block.SizeOfBlock % 2 != 0)
                return Fail("relocation block at " + Hex(blockAt) + " has size " +
                            Hex(block.SizeOfBlock));
            const uint32_t entries = (block.SizeOfBlock - sizeof block) / 2;
            for (uint32_t i = 0; i < entries; i++) {
                uint16_t entry = 0;
                ImageRead(blockAt + sizeof block + 2 * uint64_t{i}, &entry);
                // The top 4 bits of an entry are its type and the low 12 its offset in the block's
                // page. Entry 0x3A10 in a block for 0x1000 is type 3 at 0x1A10.
                if (!Apply(entry >> 12, uint64_t{block.VirtualAddress} + (entry & 0xFFF), delta))
                    return false;
            }
            offset += block.SizeOfBlock;
        }
        return true;
    }

    bool Apply(unsigned type, uint64_t target, uint32_t delta)
    {
        // Entries of this type are padding that fills a block up, so their target is not looked
        // at.
        if (type == kRelocAbsolute)
            return true;
        const uint64_t width = type == kRelocHighLow ? 4 : 2;
        if (type != kRelocHighLow && type != kRelocHigh && type != kRelocLow)
            return Fail("relocation type " + std::to_string(type) + " at " + Hex(target) +
                        " is not one an i386 image uses");
        if (!InImage(target, width))
            return Fail("relocation at " + Hex(target) + " lies outside the image");
        uint8_t* at = image_->base_ + target;
        if (type == kRelocHighLow) {
            uint32_t value;
            std::memcpy(&value, at, 4);
            value += delta;
            std::memcpy(at, &value, 4);
        } else {
            uint16_t value;
            std::memcpy(&value, at, 2);
            // The 16-bit types take one half of the delta each: for 0x0FC00000 the high type adds
            // 0x0FC0 and the low type adds 0. The sum wraps within its 16 bits.
            value += static_cast<uint16_t>(type == kRelocHigh ? delta >> 16 : delta);
            std::memcpy(at, &value, 2);
        }
        return true;
    }

    bool BindImports()
    {
        const DataDirectory directory = optional_.Directory[kDirectoryImport];
        if (directory.VirtualAddress == 0 && directory.Size == 0)
            return true;
        // Also refuses a directory that has a size but an address of zero, as the headers start at
        // 0.
        if (directory.VirtualAddress < optional_.SizeOfHeaders)
            return Fail("the import directory lies in the headers");
        if (!InImage(directory.VirtualAddress, directory.Size))
            return Fail("the import directory runs past the image");
        // The table ends at a descriptor whose three tested fields are zero, not at the
        // directory's Size. Without such an entry the walk stops when ImageRead reaches the end of
        // the image.
        for (uint64_t at = directory.VirtualAddress;; at += sizeof(ImportDescriptor)) {
            ImportDescriptor descriptor;
            if (!ImageRead(at, &descriptor))
                return Fail("the import directory runs past the image without its last entry");
            if (descriptor.Name == 0 && descriptor.FirstThunk == 0 &&
                descriptor.OriginalFirstThunk == 0)
                return true;
            std::string module;
            if (!ImageString(descriptor.Name, &module))
                return Fail("an import's module name at " + Hex(descriptor.Name) +
                            " lies outside the image");
            // Every slot lies at or above FirstThunk, so this keeps the resolved addresses from
            // being written over the headers.
            if (descriptor.FirstThunk < optional_.SizeOfHeaders)
                return Fail("the imports from " + module + " have no address table");
            if (!BindModule(descriptor, module))
                return false;
        }
    }

    bool BindModule(const ImportDescriptor& descriptor, const std::string& module)
    {
        // Two parallel tables: the lookup table says what to import and the slots at FirstThunk
        // receive the addresses. Without a separate lookup table FirstThunk serves as both, which
        // works because each thunk is read before its slot is overwritten.
        const uint64_t lookup =
            descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        for (uint32_t i = 0;; i++) {
            uint32_t thunk = 0;
            const uint64_t slot = uint64_t{descriptor.FirstThunk} + 4 * uint64_t{i};
            if (!ImageRead(lookup + 4 * uint64_t{i}, &thunk) || !InImage(slot, 4))
                return Fail("the imports from " + module + " run past the image");
            if (thunk == 0)
                return true;
            if (++imports_ > kMaxImports)
                return Fail("more than " + std::to_string(kMaxImports) + " imports");
            std::string function;
            uint32_t ordinal = 0;
            // With the flag set, the low 16 bits are the ordinal and the name stays empty:
            // 0x80000010 asks for ordinal 16. Otherwise the thunk is the address of a 2-byte hint
            // followed by the name, hence the + 2.
            if (thunk & kImportByOrdinal) {
                ordinal = thunk & 0xFFFF;
            } else if (!ImageString(uint64_t{thunk} + 2, &function)) {
                return Fail("an import's name from " + module + " lies outside the image");
            }
            // Without a resolver every import counts as unresolved, so such a caller can map just
            // those images that import nothing.
            const void* address =
                options_.resolve ? options_.resolve(module, function, ordinal) : nullptr;
            if (address == nullptr) {
                const std::string what =
                    function.empty() ? "ordinal " + std::to_string(ordinal) : function;
                return Fail("imports " + what + " from " + module +
                            ", which the platform does not provide");
            }
            const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
            std::memcpy(image_->base_ + slot, &value, 4);
        }
    }

    bool ReadExports()
    {
        const DataDirectory directory = optional_.Directory[kDirectoryExport];
        if (directory.VirtualAddress == 0 && directory.Size == 0)
            return true;
        ExportDirectory exports;
        if (!InImage(directory.VirtualAddress, directory.Size) ||
            !ImageRead(directory.VirtualAddress, &exports))
            return Fail("the export directory runs past the image");
        // Limits the counts before `named` is allocated from one of them and before the loops run
        // over them.
        if (exports.NumberOfFunctions > kMaxExports || exports.NumberOfNames > kMaxExports)
            return Fail("the export table lists " + std::to_string(exports.NumberOfFunctions) +
                        " functions and " + std::to_string(exports.NumberOfNames) +
                        " names, more than 16-bit ordinals number");
        // Tests the three tables whole, which is why the ImageRead calls on them below ignore
        // their results.
        if (!InImage(exports.AddressOfFunctions, 4 * uint64_t{exports.NumberOfFunctions}) ||
            !InImage(exports.AddressOfNames, 4 * uint64_t{exports.NumberOfNames}) ||
            !InImage(exports.AddressOfNameOrdinals, 2 * uint64_t{exports.NumberOfNames}))
            return Fail("the export tables run past the image");
        // An address inside the export directory is not code but the text naming another module's
        // function. Such exports are listed with an rva of 0, for which Export and ExportByOrdinal
        // return null.
        const auto isForwarder = [&](uint32_t rva) {
            return rva >= directory.VirtualAddress && rva - directory.VirtualAddress < directory.Size;
        };
        std::vector<bool> named(exports.NumberOfFunctions, false);
        for (uint32_t i = 0; i < exports.NumberOfNames; i++) {
            uint32_t nameRva = 0;
            uint16_t index = 0;
            ImageRead(exports.AddressOfNames + 4 * uint64_t{i}, &nameRva);
            ImageRead(exports.AddressOfNameOrdinals + 2 * uint64_t{i}, &index);
            std::string name;
            if (!ImageString(nameRva, &name) || index >= exports.NumberOfFunctions)
                return Fail("export name " + std::to_string(i) + " is malformed");
            uint32_t rva = 0;
            ImageRead(exports.AddressOfFunctions + 4 * uint64_t{index}, &rva);
            if (!isForwarder(rva) && !InImage(rva, 1))
                return Fail("export " + name + " lies outside the image");
            named[index] = true;
            // The ordinal is the table index plus Base: with a Base of 1, index 2 is ordinal 3. A
            // function with two names gets two entries that share an ordinal.
            image_->exports_.push_back({name, exports.Base + index, isForwarder(rva) ? 0 : rva});
        }
        // The second pass adds the functions that no name refers to, with an empty name. An
        // address of zero marks an unused ordinal and is left out.
        for (uint32_t index = 0; index < exports.NumberOfFunctions; index++) {
            uint32_t rva = 0;
            ImageRead(exports.AddressOfFunctions + 4 * uint64_t{index}, &rva);
            if (named[index] || rva == 0)
                continue;
            if (!isForwarder(rva) && !InImage(rva, 1))
                return Fail("export ordinal " + std::to_string(exports.Base + index) +
                            " lies outside the image");
            image_->exports_.push_back({{}, exports.Base + index, isForwarder(rva) ? 0 : rva});
        }
        return true;
    }

    bool FindEntryPoint()
    {
        const uint32_t entry = image_->entryRva_;
        if (entry == 0)
            return options_.requireEntryPoint ? Fail("has no entry point") : true;
        // Accepts the same two flags that make ProtectionOf grant execution, so an accepted entry
        // point lies on a page that Protect makes executable.
        const SectionHeader* section = SectionAt(entry);
        if (section == nullptr || !(section->Characteristics & (kSectionExecute | kSectionCode)))
            return Fail("entry point " + Hex(entry) + " lies outside the image's code");
        return true;
    }

    // Write and execute rights each bring read along, so a section marked as writable alone can
    // still be read. The code flag gives execution even without the execute flag.
    static int ProtectionOf(uint32_t characteristics)
    {
        int protection = PROT_NONE;
        if (characteristics & kSectionRead)
            protection |= PROT_READ;
        if (characteristics & kSectionWrite)
            protection |= PROT_READ | PROT_WRITE;
        if (characteristics & (kSectionExecute | kSectionCode))
            protection |= PROT_READ | PROT_EXEC;
        return protection;
    }

    // Each page gets what the sections on it need; pages of no section
    // cannot be touched.
    bool Protect()
    {
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        // Rounds up so that a partly used last page counts: with 0x1000-byte pages, 0x5001 bytes
        // make 6 pages.
        const uint64_t pages = (image_->size_ + page - 1) / page;
        std::vector<int> protection(pages, PROT_NONE);
        const auto grant = [&](uint64_t start, uint64_t length, int what) {
            if (length == 0)
                return;
            // Rights are combined, not replaced, because sections aligned to less than a page can
            // share one; that page gets what either needs. The early return for a length of zero
            // keeps start + length - 1 from wrapping at start 0.
            for (uint64_t p = start / page; p <= (start + length - 1) / page && p < pages; p++)
                protection[p] |= what;
        };
        grant(0, optional_.SizeOfHeaders, PROT_READ);
        const uint64_t alignment = optional_.SectionAlignment;
        for (const SectionHeader& section : sections_) {
            // Extends the span to the next multiple of the section alignment, so 0x1234 bytes
            // become 0x2000 at an alignment of 0x1000. The grant below then cuts this at the end
            // of the image.
            const uint64_t span = (Span(section) + alignment - 1) / alignment * alignment;
            grant(section.VirtualAddress, std::min<uint64_t>(span, image_->size_ - section.VirtualAddress),
                  ProtectionOf(section.Characteristics));
        }
        // Neighbouring pages with equal rights go into one mprotect call: rights of R, RX, RX, RW
        // take three calls.
        for (uint64_t first = 0; first < pages;) {
            uint64_t end = first + 1;
            while (end < pages && protection[end] == protection[first])
                end++;
            if (mprotect(image_->base_ + first * page, (end - first) * page, protection[first]) != 0)
                return Fail("cannot protect its pages");
            first = end;
        }
        return true;
    }

    // The COFF symbol table, when the file has one, names the image's
    // functions; a malformed table names nothing and refuses nothing.
    void ReadSymbols()
    {
        const uint64_t tableAt = fileHeader_.PointerToSymbolTable;
        const uint64_t count = fileHeader_.NumberOfSymbols;
        if (tableAt == 0 || count == 0 || count > kMaxSymbols)
            return;
        // The string table starts right after the last symbol record, and its first 4 bytes hold
        // its size, those 4 included. Once it is known to start inside the file, all the records
        // before it are inside too, so the loop reads them without further tests.
        const uint64_t stringsAt = tableAt + count * kSymbolSize;
        uint32_t stringsSize = 0;
        if (!ReadAt(file_, stringsAt, &stringsSize) || file_.size() - stringsAt < stringsSize)
            return;
        for (uint64_t i = 0; i < count; i++) {
            const uint8_t* record = file_.data() + tableAt + i * kSymbolSize;
            uint32_t zeroes, nameOffset, value;
            int16_t sectionNumber;
            uint16_t type;
            std::memcpy(&zeroes, record, 4);
            std::memcpy(&nameOffset, record + 4, 4);
            std::memcpy(&value, record + 8, 4);
            std::memcpy(&sectionNumber, record + 12, 2);
            std::memcpy(&type, record + 14, 2);
            const uint8_t storageClass = record[16];
            // Auxiliary records are skipped before the filters below, so they are passed over for
            // rejected symbols as well. A symbol at 5 with one auxiliary record is followed by the
            // symbol at 7.
            i += record[17];  // auxiliary records
            // Section numbers count from 1; zero and negative ones mean undefined, absolute or
            // debugging symbols, which have no place in a section.
            if (type != kSymbolTypeFunction ||
                (storageClass != kSymbolClassExternal && storageClass != kSymbolClassStatic) ||
                sectionNumber < 1 || static_cast<size_t>(sectionNumber) > sections_.size())
                continue;
            std::string name;
            // A name of up to 8 bytes stands in the record itself, without a NUL when it uses all
            // 8. If the first 4 bytes are zero, the next 4 are an offset into the string table, at
            // least 4 because the size field comes first. An offset out of range leaves the name
            // empty, and the symbol is dropped.
            if (zeroes != 0) {
                const char* shortName = reinterpret_cast<const char*>(record);
                name.assign(shortName, strnlen(shortName, 8));
            } else if (nameOffset >= 4 && nameOffset < stringsSize) {
                const char* start = reinterpret_cast<const char*>(file_.data() + stringsAt + nameOffset);
                name.assign(start, strnlen(start, stringsSize - nameOffset));
            }
            const SectionHeader& section = sections_[static_cast<size_t>(sectionNumber) - 1];
            if (name.empty() || value >= Span(section))
                continue;
            // A symbol's value is an offset in its section: 0x40 in a section at 0x1000 gives
            // 0x1040.
            image_->symbols_.push_back({section.VirtualAddress + value, SymbolName(name)});
        }
    }

    // The map written beside a stripped image at its link: one "rva name"
    // line a routine, the address in hex relative to the image base and
    // the name as the symbol table spelled it. A line that does not read
    // so, or names an address outside the image, is skipped.
    void ReadSymbolMap()
    {
        if (symbolMap_.empty())
            return;
        // If the file does not exist, the first getline fails and the image simply has no symbols.
        std::ifstream in(symbolMap_);
        std::string line;
        while (image_->symbols_.size() < kMaxSymbols && std::getline(in, line)) {
            char* end = nullptr;
            const unsigned long rva = std::strtoul(line.c_str(), &end, 16);
            // No digits leave `end` at the start of the line. The line "1040 _Add@8" gives rva
            // 0x1040 and the name Add. A number too large for strtoul comes back as its maximum,
            // which the size test refuses.
            if (end == line.c_str() || *end != ' ' || rva >= image_->size_)
                continue;
            std::string name = Printable(end + 1);
            if (!name.empty())
                image_->symbols_.push_back({static_cast<uint32_t>(rva), SymbolName(name)});
        }
    }

    // Describe searches the list by halves and needs it in address order. Symbols at the same
    // address end up in no particular order, so whichever sorts last names it.
    void SortSymbols()
    {
        std::sort(image_->symbols_.begin(), image_->symbols_.end(),
                  [](const auto& a, const auto& b) { return a.rva < b.rva; });
    }

    // This and options_ refer to the caller's objects, which must outlive the Mapper. Map and
    // MapFile meet that by using a temporary Mapper within one statement.
    const std::vector<uint8_t>& file_;
    const LoadOptions& options_;
    const std::string symbolMap_;
    std::unique_ptr<Image> image_;
    std::string reason_;
    FileHeader fileHeader_{};
    OptionalHeader32 optional_{};
    // File offset of the optional header; the section table starts SizeOfOptionalHeader bytes
    // after it.
    uint64_t optionalAt_ = 0;
    std::vector<SectionHeader> sections_;
    uint32_t imports_ = 0;  // bound so far, from every module
};

std::unique_ptr<Image> Image::Map(const std::vector<uint8_t>& file, std::string name,
                                  const LoadOptions& options, std::string* error)
{
    return Mapper(file, std::move(name), options, "").Run(error);
}

std::unique_ptr<Image> Image::MapFile(const std::string& path, const LoadOptions& options,
                                      std::string* error)
{
    std::vector<uint8_t> bytes;
    std::string reason;
    // ReadImageFile writes its reason without a null test, so it gets a local string, passed on if
    // the caller wants it.
    if (!ReadImageFile(path, &bytes, &reason)) {
        if (error != nullptr)
            *error = reason;
        return nullptr;
    }
    // The image is named by the last part of its path, while the map keeps the directory:
    // dir/a.sys is named a.sys and its map is dir/a.sys.map.
    const size_t slash = path.find_last_of('/');
    return Mapper(bytes, slash == std::string::npos ? path : path.substr(slash + 1), options,
                  path + ".map")
        .Run(error);
}

// Leaves the registry before unmapping, so a lookup under the lock cannot find an image whose
// memory is gone. An image refused by the Mapper was not registered, and one refused before
// MapMemory has no mapping; both cases pass through here.
Image::~Image()
{
    {
        Registry& registry = MappedImages();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto& images = registry.images;
        images.erase(std::remove(images.begin(), images.end(), this), images.end());
    }
    if (base_ != nullptr)
        munmap(base_, size_);
}

void* Image::EntryPoint() const
{
    return entryRva_ == 0 ? nullptr : base_ + entryRva_;
}

// Compares integers because the address may belong to any object. Testing at >= base first keeps
// the subtraction from wrapping.
bool Image::Contains(const void* address) const
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    const auto base = reinterpret_cast<uintptr_t>(base_);
    return at >= base && at - base < size_;
}

// Returns null both for an unknown name and for a forwarded export. Unnamed entries are skipped,
// so an empty name finds nothing.
void* Image::Export(std::string_view name) const
{
    for (const ExportEntry& entry : exports_) {
        if (!entry.name.empty() && entry.name == name)
            return entry.rva == 0 ? nullptr : base_ + entry.rva;
    }
    return nullptr;
}

// The first entry with the ordinal decides. Several names for one function do not matter here, as
// they share its address.
void* Image::ExportByOrdinal(uint32_t ordinal) const
{
    for (const ExportEntry& entry : exports_) {
        if (entry.ordinal == ordinal)
            return entry.rva == 0 ? nullptr : base_ + entry.rva;
    }
    return nullptr;
}

std::vector<std::string> Image::ExportNames() const
{
    std::vector<std::string> names;
    for (const ExportEntry& entry : exports_) {
        if (!entry.name.empty())
            names.push_back(entry.name);
    }
    return names;
}

// `lookup` picks the symbol and `address` gives the offset. With Add at 0x1000 and Sub at 0x1040,
// address 0x1040 with lookup 0x103F reads as Add+0x40, so the end of a function can still be named
// after it. Both must lie in this image.
std::string Image::Describe(const void* address, const void* lookup) const
{
    const auto base = reinterpret_cast<uintptr_t>(base_);
    const auto rva = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - base);
    const auto lookupRva = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lookup) - base);
    // Finds the first symbol beyond the lookup address; the one before it is the nearest at or
    // below. Symbols carry no size, so any address past the last symbol is named after that one.
    const auto after = std::upper_bound(symbols_.begin(), symbols_.end(), lookupRva,
                                        [](uint32_t at, const Symbol& s) { return at < s.rva; });
    if (after == symbols_.begin())
        return name_ + "+" + Hex(rva);
    const Symbol& symbol = *(after - 1);
    return name_ + "!" + symbol.name + "+" + Hex(rva - symbol.rva);
}

// The lock is held while the text is built, which makes the destructor of the image found wait.
// `description` is left as it was when no image contains `lookup`.
bool DescribeImageAddress(const void* address, const void* lookup, std::string* description)
{
    Registry& registry = MappedImages();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const Image* image : registry.images) {
        if (image->Contains(lookup)) {
            *description = image->Describe(address, lookup);
            return true;
        }
    }
    return false;
}

// The answer holds for the moment of the call: once the lock is released, the image can go unless
// the caller keeps it alive.
bool IsInImage(const void* address)
{
    Registry& registry = MappedImages();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const Image* image : registry.images) {
        if (image->Contains(address))
            return true;
    }
    return false;
}

}  // namespace vexsim::pe

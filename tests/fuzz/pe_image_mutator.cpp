// The PE image fuzzer's mutator: it works on the fields of an image rather
// than on its bytes. An input that is not an image becomes a small valid
// one (headers, code with a relocation, an import, an export); then one
// field the loader reads (a header, a section, a directory, a relocation
// entry, an import or export record) takes a value at or next to a limit
// of the image: its size, a section's start or end, the file's end, one
// more or one fewer than it held. Records stay where the headers say they
// are, so the loader gets past the header checks to the record the
// change is in. A section added at the image's end keeps the headers and
// the file consistent. Now and then the bytes are mutated as bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "sim/pe/pe_format.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

namespace pe = vexsim::pe;

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kPeAt = 0x40;
constexpr uint32_t kOptionalAt = kPeAt + 4 + sizeof(pe::FileHeader);
constexpr uint32_t kSectionsAt = kOptionalAt + sizeof(pe::OptionalHeader32);

using Bytes = std::vector<uint8_t>;

template <typename Record>
bool Read(const Bytes& bytes, uint64_t offset, Record* record)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(Record))
        return false;
    std::memcpy(record, bytes.data() + offset, sizeof(Record));
    return true;
}

template <typename Record>
void Write(Bytes& bytes, uint64_t offset, const Record& record)
{
    if (offset + sizeof(Record) > bytes.size())
        bytes.resize(offset + sizeof(Record));
    std::memcpy(bytes.data() + offset, &record, sizeof(Record));
}

void WriteString(Bytes& bytes, uint32_t offset, const char* text)
{
    for (size_t i = 0; i <= std::strlen(text); i++)
        Write<char>(bytes, offset + i, text[i]);
}

struct SectionPlan {
    const char* name;
    uint32_t rva;
    uint32_t characteristics;
};

// Four sections, one page each, one file-alignment block of data each.
const SectionPlan kSections[] = {
    {".text", 0x1000, pe::kSectionCode | pe::kSectionExecute | pe::kSectionRead},
    {".idata", 0x2000, pe::kSectionRead | pe::kSectionWrite},
    {".edata", 0x3000, pe::kSectionRead},
    {".reloc", 0x4000, pe::kSectionRead},
};

uint32_t RawOf(uint32_t rva)
{
    return kFileAlignment * (rva / kSectionAlignment);
}

// A DLL the loader maps: an entry point, one relocated address in its
// code, SetLastError from KERNEL32.dll and one export by name and one by
// ordinal only.
Bytes Skeleton()
{
    Bytes image(RawOf(0x4000) + kFileAlignment, 0);
    Write<uint16_t>(image, 0, pe::kDosSignature);
    Write<uint32_t>(image, pe::kDosPeOffsetAt, kPeAt);
    Write<uint32_t>(image, kPeAt, pe::kPeSignature);

    pe::FileHeader file{};
    file.Machine = pe::kMachineI386;
    file.NumberOfSections = sizeof kSections / sizeof kSections[0];
    file.SizeOfOptionalHeader = sizeof(pe::OptionalHeader32);
    file.Characteristics = pe::kFileExecutableImage | pe::kFileDll | 0x0100;
    Write(image, kPeAt + 4, file);

    pe::OptionalHeader32 optional{};
    optional.Magic = pe::kOptionalMagicPe32;
    optional.AddressOfEntryPoint = 0x1000;
    optional.ImageBase = 0x10000000;
    optional.SectionAlignment = kSectionAlignment;
    optional.FileAlignment = kFileAlignment;
    optional.SizeOfImage = 0x5000;
    optional.SizeOfHeaders = kFileAlignment;
    optional.Subsystem = pe::kSubsystemWindowsGui;
    optional.NumberOfRvaAndSizes = pe::kDirectoryCount;
    optional.Directory[pe::kDirectoryImport] = {0x2000, 2 * sizeof(pe::ImportDescriptor)};
    optional.Directory[pe::kDirectoryExport] = {0x3000, 0x80};
    optional.Directory[pe::kDirectoryBaseReloc] = {0x4000, 12};
    Write(image, kOptionalAt, optional);

    for (size_t i = 0; i < file.NumberOfSections; i++) {
        pe::SectionHeader section{};
        std::memcpy(section.Name, kSections[i].name, std::strlen(kSections[i].name));
        section.VirtualSize = 0x100;
        section.VirtualAddress = kSections[i].rva;
        section.SizeOfRawData = kFileAlignment;
        section.PointerToRawData = RawOf(kSections[i].rva);
        section.Characteristics = kSections[i].characteristics;
        Write(image, kSectionsAt + i * sizeof section, section);
    }

    // Code: ret, then an absolute address of the code the relocation moves.
    Write<uint8_t>(image, RawOf(0x1000), 0xC3);
    Write<uint32_t>(image, RawOf(0x1000) + 4, 0x10001000);

    pe::ImportDescriptor import{};
    import.OriginalFirstThunk = 0x2040;
    import.FirstThunk = 0x2050;
    import.Name = 0x2080;
    Write(image, RawOf(0x2000), import);
    Write<uint32_t>(image, RawOf(0x2000) + 0x40, 0x2060);
    Write<uint32_t>(image, RawOf(0x2000) + 0x50, 0x2060);
    WriteString(image, RawOf(0x2000) + 0x62, "SetLastError");
    WriteString(image, RawOf(0x2000) + 0x80, "KERNEL32.dll");

    pe::ExportDirectory exports{};
    exports.Name = 0x3070;
    exports.Base = 1;
    exports.NumberOfFunctions = 2;
    exports.NumberOfNames = 1;
    exports.AddressOfFunctions = 0x3030;
    exports.AddressOfNames = 0x3040;
    exports.AddressOfNameOrdinals = 0x3048;
    Write(image, RawOf(0x3000), exports);
    Write<uint32_t>(image, RawOf(0x3000) + 0x30, 0x1000);
    Write<uint32_t>(image, RawOf(0x3000) + 0x34, 0x1002);
    Write<uint32_t>(image, RawOf(0x3000) + 0x40, 0x3050);
    Write<uint16_t>(image, RawOf(0x3000) + 0x48, 0);
    WriteString(image, RawOf(0x3000) + 0x50, "Exported");
    WriteString(image, RawOf(0x3000) + 0x70, "fuzz.dll");

    Write(image, RawOf(0x4000), pe::BaseRelocationBlock{0x1000, 12});
    Write<uint16_t>(image, RawOf(0x4000) + 8, pe::kRelocHighLow << 12 | 4);
    return image;
}

// The image's headers as this mutator reads them; false when the input
// is not an image it can walk.
struct Layout {
    uint32_t fileHeaderAt = 0;
    uint32_t optionalAt = 0;
    pe::FileHeader file{};
    pe::OptionalHeader32 optional{};
    uint32_t sectionsAt = 0;
    std::vector<pe::SectionHeader> sections;

    bool Parse(const Bytes& bytes)
    {
        uint16_t dos = 0;
        uint32_t peAt = 0, signature = 0;
        if (!Read(bytes, 0, &dos) || dos != pe::kDosSignature ||
            !Read(bytes, pe::kDosPeOffsetAt, &peAt) || !Read(bytes, peAt, &signature) ||
            signature != pe::kPeSignature)
            return false;
        fileHeaderAt = peAt + 4;
        optionalAt = fileHeaderAt + sizeof(pe::FileHeader);
        if (!Read(bytes, fileHeaderAt, &file) || !Read(bytes, optionalAt, &optional))
            return false;
        sectionsAt = optionalAt + file.SizeOfOptionalHeader;
        for (uint32_t i = 0; i < file.NumberOfSections && i < 96; i++) {
            pe::SectionHeader section;
            if (!Read(bytes, sectionsAt + uint64_t{i} * sizeof section, &section))
                return false;
            sections.push_back(section);
        }
        return true;
    }

    // The file offset of an address of the image, or 0 when no data of the
    // file lies there.
    uint64_t FileOffset(uint32_t rva) const
    {
        if (rva < optional.SizeOfHeaders)
            return rva;
        for (const pe::SectionHeader& s : sections) {
            if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData)
                return uint64_t{s.PointerToRawData} + (rva - s.VirtualAddress);
        }
        return 0;
    }
};

// One field of the image: where it is in the file and how wide.
struct Field {
    uint64_t offset;
    unsigned width;
};

void AddRecord(std::vector<Field>& fields, uint64_t at, const unsigned* widths, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        fields.push_back({at, widths[i]});
        at += widths[i];
    }
}

// Every field the loader reads, as far as the headers lead to them.
std::vector<Field> FieldsOf(const Bytes& bytes, const Layout& layout)
{
    std::vector<Field> fields;
    fields.push_back({pe::kDosPeOffsetAt, 4});
    static const unsigned kFile[] = {2, 2, 4, 4, 4, 2, 2};
    AddRecord(fields, layout.fileHeaderAt, kFile, 7);
    static const unsigned kOptional[] = {2, 1, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2,
                                         4, 4, 4, 4, 2, 2, 4, 4, 4, 4, 4, 4};
    AddRecord(fields, layout.optionalAt, kOptional, sizeof kOptional / sizeof kOptional[0]);
    for (unsigned i = 0; i < 2 * pe::kDirectoryCount; i++)
        fields.push_back({layout.optionalAt + pe::kOptionalHeaderFixedSize + 4 * i, 4});
    static const unsigned kSection[] = {8, 4, 4, 4, 4, 4, 4, 2, 2, 4};
    for (size_t i = 0; i < layout.sections.size(); i++)
        AddRecord(fields, layout.sectionsAt + i * sizeof(pe::SectionHeader), kSection, 10);

    const pe::DataDirectory* directory = layout.optional.Directory;
    // Relocation blocks and their entries.
    if (uint64_t at = layout.FileOffset(directory[pe::kDirectoryBaseReloc].VirtualAddress)) {
        const uint64_t end = at + std::min<uint32_t>(directory[pe::kDirectoryBaseReloc].Size, 0x1000);
        pe::BaseRelocationBlock block;
        while (at < end && Read(bytes, at, &block) && block.SizeOfBlock >= 8) {
            fields.push_back({at, 4});
            fields.push_back({at + 4, 4});
            for (uint64_t entry = at + 8; entry < at + block.SizeOfBlock && entry < end; entry += 2)
                fields.push_back({entry, 2});
            at += block.SizeOfBlock;
        }
    }
    // Import descriptors, their lookup entries and hints.
    if (uint64_t at = layout.FileOffset(directory[pe::kDirectoryImport].VirtualAddress)) {
        pe::ImportDescriptor import;
        for (int i = 0; i < 8 && Read(bytes, at, &import); i++, at += sizeof import) {
            static const unsigned kImport[] = {4, 4, 4, 4, 4};
            AddRecord(fields, at, kImport, 5);
            if (import.Name == 0 && import.FirstThunk == 0)
                break;
            if (uint64_t lookup = layout.FileOffset(import.OriginalFirstThunk)) {
                for (int t = 0; t < 4; t++)
                    fields.push_back({lookup + 4 * t, 4});
            }
        }
    }
    // The export directory and the first entries of its tables.
    if (uint64_t at = layout.FileOffset(directory[pe::kDirectoryExport].VirtualAddress)) {
        static const unsigned kExport[] = {4, 4, 2, 2, 4, 4, 4, 4, 4, 4, 4};
        AddRecord(fields, at, kExport, 11);
        pe::ExportDirectory exports;
        if (Read(bytes, at, &exports)) {
            const uint32_t tables[] = {exports.AddressOfFunctions, exports.AddressOfNames};
            for (const uint32_t table : tables) {
                if (uint64_t entries = layout.FileOffset(table)) {
                    for (int t = 0; t < 4; t++)
                        fields.push_back({entries + 4 * t, 4});
                }
            }
            if (uint64_t ordinals = layout.FileOffset(exports.AddressOfNameOrdinals)) {
                for (int t = 0; t < 4; t++)
                    fields.push_back({ordinals + 2 * t, 2});
            }
        }
    }
    std::vector<Field> inFile;
    for (const Field& field : fields) {
        if (field.offset + field.width <= bytes.size())
            inFile.push_back(field);
    }
    return inFile;
}

// Values at and next to the image's limits, for a field that holds `now`.
std::vector<uint64_t> Candidates(const Bytes& bytes, const Layout& layout, uint64_t now)
{
    std::vector<uint64_t> values = {0, 1, 2, 4, 0x7F, 0x80, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF,
                                    0x80000000, 0xFFFFFFFF, now + 1, now - 1, now + 2, now - 2,
                                    now + 4, now - 4, now << 1, now >> 1};
    const uint64_t limits[] = {layout.optional.SizeOfImage, layout.optional.SizeOfHeaders,
                               bytes.size(), layout.file.NumberOfSections,
                               layout.optional.SectionAlignment};
    for (const uint64_t limit : limits) {
        for (const int step : {-4, -3, -2, -1, 0, 1})
            values.push_back(limit + step);
    }
    for (const pe::SectionHeader& s : layout.sections) {
        const uint64_t span = s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData;
        for (const int step : {-1, 0, 1}) {
            values.push_back(s.VirtualAddress + step);
            values.push_back(s.VirtualAddress + span + step);
            values.push_back(uint64_t{s.PointerToRawData} + s.SizeOfRawData + step);
        }
    }
    // Relocation entries: each type at the offset the entry has.
    for (unsigned type = 0; type < 16; type++)
        values.push_back(type << 12 | (now & 0xFFF));
    return values;
}

// A section of `size` bytes of data more, at the image's end, its header
// after the others (when the headers have room), the image and the file
// grown to hold it.
bool AddSection(Bytes& bytes, Layout& layout, uint32_t size, uint32_t characteristics)
{
    const uint64_t headerAt = layout.sectionsAt + layout.sections.size() * sizeof(pe::SectionHeader);
    if (headerAt + sizeof(pe::SectionHeader) > layout.optional.SizeOfHeaders ||
        headerAt + sizeof(pe::SectionHeader) > bytes.size())
        return false;
    const uint32_t alignment = layout.optional.SectionAlignment;
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || layout.optional.SizeOfImage > (64u << 20))
        return false;
    pe::SectionHeader section{};
    std::memcpy(section.Name, ".more", 5);
    section.VirtualAddress = (layout.optional.SizeOfImage + alignment - 1) & ~(alignment - 1);
    section.VirtualSize = size;
    section.SizeOfRawData = size;
    section.PointerToRawData = static_cast<uint32_t>((bytes.size() + kFileAlignment - 1) & ~(kFileAlignment - 1));
    section.Characteristics = characteristics;
    Write(bytes, headerAt, section);
    bytes.resize(section.PointerToRawData + size, 0);
    layout.file.NumberOfSections++;
    Write(bytes, layout.fileHeaderAt, layout.file);
    layout.optional.SizeOfImage = section.VirtualAddress + ((size + alignment - 1) & ~(alignment - 1));
    Write(bytes, layout.optionalAt + offsetof(pe::OptionalHeader32, SizeOfImage),
          layout.optional.SizeOfImage);
    layout.sections.push_back(section);
    return true;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    std::minstd_rand random(seed);
    Bytes bytes(data, data + size);
    Layout layout;
    if (!layout.Parse(bytes) || random() % 64 == 0) {
        bytes = Skeleton();
        layout = Layout();
        layout.Parse(bytes);
    } else if (random() % 8 == 0) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }

    const unsigned changes = 1 + random() % 3;
    for (unsigned c = 0; c < changes; c++) {
        if (random() % 16 == 0) {
            const uint32_t characteristics[] = {pe::kSectionRead, pe::kSectionRead | pe::kSectionWrite,
                                                pe::kSectionCode | pe::kSectionExecute,
                                                pe::kSectionUninitializedData};
            AddSection(bytes, layout, 16u << (random() % 8), characteristics[random() % 4]);
            continue;
        }
        const std::vector<Field> fields = FieldsOf(bytes, layout);
        if (fields.empty())
            break;
        const Field field = fields[random() % fields.size()];
        uint64_t now = 0;
        std::memcpy(&now, bytes.data() + field.offset, std::min(field.width, 8u));
        const std::vector<uint64_t> values = Candidates(bytes, layout, now);
        const uint64_t value = random() % 4 == 0 ? now ^ (uint64_t{1} << (random() % (8 * field.width)))
                                                 : values[random() % values.size()];
        std::memcpy(bytes.data() + field.offset, &value, std::min(field.width, 8u));
        layout = Layout();
        if (!layout.Parse(bytes))
            break;
    }
    if (bytes.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, bytes.data(), bytes.size());
    return bytes.size();
}

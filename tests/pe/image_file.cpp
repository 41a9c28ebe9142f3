/*
 * Keeps a PE file as plain bytes and finds its headers anew from those bytes on each call, so a
 * lookup sees earlier edits. Positions are file offsets; an RVA must go through OffsetOf before it
 * is used to read or write. Lookups that find nothing throw, so a test cannot go on to edit the
 * wrong place.
 */
#include "tests/pe/image_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "sim/pe/system_modules.h"

namespace petest {

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

pe::LoadOptions PlatformImports(bool requireEntryPoint)
{
    pe::LoadOptions options;
    options.resolve = pe::ResolveSystemImport;
    options.requireEntryPoint = requireEntryPoint;
    return options;
}

uint32_t ImageFile::FileHeaderAt() const
{
    // The DOS header stores the offset of the 4-byte PE signature, and the file header follows it:
    // 0x80 gives 0x84.
    return Get<uint32_t>(pe::kDosPeOffsetAt) + 4;
}

uint32_t ImageFile::OptionalHeaderAt() const
{
    return FileHeaderAt() + sizeof(pe::FileHeader);
}

uint32_t ImageFile::SectionHeaderAt(std::string_view name) const
{
    const pe::FileHeader file = FileHeader();
    // The table's place depends on the optional header size the file states, not on the size of
    // the struct.
    const uint32_t tableAt = OptionalHeaderAt() + file.SizeOfOptionalHeader;
    for (uint32_t i = 0; i < file.NumberOfSections; i++) {
        const uint32_t at = tableAt + i * sizeof(pe::SectionHeader);
        const auto section = Get<pe::SectionHeader>(at);
        // An 8-character name fills the field and has no terminating zero, hence the bounded
        // length.
        if (std::string_view(section.Name, strnlen(section.Name, sizeof section.Name)) == name)
            return at;
    }
    throw std::runtime_error("the image has no section " + std::string(name));
}

// Appends the data and writes a header in the slot after the last one, which must be free.
// SizeOfImage stays as it is, so the caller picks an RVA range already inside the image.
void ImageFile::AddSection(const char* name, uint32_t rva, const std::vector<uint8_t>& data,
                           uint32_t characteristics)
{
    const uint32_t alignment = OptionalHeader().FileAlignment;
    // Rounds up to the file alignment: with 0x200, a length of 0x1234 gives 0x1400.
    const uint32_t rawAt = static_cast<uint32_t>((bytes_.size() + alignment - 1) / alignment * alignment);
    bytes_.resize(rawAt);
    bytes_.insert(bytes_.end(), data.begin(), data.end());

    pe::FileHeader file = FileHeader();
    pe::SectionHeader section{};
    std::memcpy(section.Name, name, std::min(std::strlen(name), sizeof section.Name));
    section.VirtualSize = static_cast<uint32_t>(data.size());
    section.VirtualAddress = rva;
    section.SizeOfRawData = static_cast<uint32_t>(data.size());
    section.PointerToRawData = rawAt;
    section.Characteristics = characteristics;
    // Uses the old count as the index of the new slot, so it comes before the increment.
    Put(OptionalHeaderAt() + file.SizeOfOptionalHeader + file.NumberOfSections * sizeof section, section);
    file.NumberOfSections++;
    Put(FileHeaderAt(), file);
}

uint32_t ImageFile::OffsetOf(uint32_t rva) const
{
    const pe::FileHeader file = FileHeader();
    const uint32_t tableAt = OptionalHeaderAt() + file.SizeOfOptionalHeader;
    for (uint32_t i = 0; i < file.NumberOfSections; i++) {
        const auto section = Get<pe::SectionHeader>(tableAt + i * sizeof(pe::SectionHeader));
        // The first comparison keeps the unsigned subtraction from wrapping. The raw size is the
        // limit because zero-filled memory has no place in the file.
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData)
            return section.PointerToRawData + (rva - section.VirtualAddress);
    }
    throw std::runtime_error("no section holds the address");
}

uint32_t ImageFile::OffsetOfString(std::string_view text) const
{
    const std::string_view bytes(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    // The added zero keeps a longer string that merely starts with the text from matching.
    const std::string needle = std::string(text) + '\0';
    const size_t at = bytes.find(needle);
    if (at == std::string_view::npos || bytes.find(needle, at + 1) != std::string_view::npos)
        throw std::runtime_error("\"" + std::string(text) + "\" is not in the image file once");
    return static_cast<uint32_t>(at);
}

}  // namespace petest

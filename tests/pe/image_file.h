// The images the loader's tests map, as files and as bytes: an image
// file's header records read and changed in place at the offsets its own
// headers give, and the options the platform maps images with.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "sim/pe/image.h"
#include "sim/pe/pe_format.h"

namespace petest {

namespace pe = vexsim::pe;

std::vector<uint8_t> ReadBytes(const std::string& path);

// Imports bound to the simulated system modules, as the host and the
// user-mode loader bind them.
pe::LoadOptions PlatformImports(bool requireEntryPoint = true);

// An export of a library that LoadLibraryA loaded, as a function of its
// type; null when GetProcAddress finds none.
template <class Function>
Function ProcAddress(HMODULE module, LPCSTR name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class ImageFile {
public:
    explicit ImageFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    static ImageFile Read(const std::string& path) { return ImageFile(ReadBytes(path)); }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    void Truncate(size_t size) { bytes_.resize(size); }

    template <class Record>
    Record Get(uint64_t offset) const
    {
        Check(offset, sizeof(Record));
        Record record;
        std::memcpy(&record, bytes_.data() + offset, sizeof record);
        return record;
    }
    template <class Record>
    void Put(uint64_t offset, const Record& record)
    {
        Check(offset, sizeof(Record));
        std::memcpy(bytes_.data() + offset, &record, sizeof record);
    }
    template <class Record, class Change>
    void Edit(uint64_t offset, Change change)
    {
        Record record = Get<Record>(offset);
        change(record);
        Put(offset, record);
    }

    uint32_t FileHeaderAt() const;  // past the PE signature
    uint32_t OptionalHeaderAt() const;
    uint32_t SectionHeaderAt(std::string_view name) const;
    pe::FileHeader FileHeader() const { return Get<pe::FileHeader>(FileHeaderAt()); }
    pe::OptionalHeader32 OptionalHeader() const
    {
        return Get<pe::OptionalHeader32>(OptionalHeaderAt());
    }
    pe::SectionHeader Section(std::string_view name) const
    {
        return Get<pe::SectionHeader>(SectionHeaderAt(name));
    }
    // A section more, its data at the end of the file; room for its
    // header must be left in the headers.
    void AddSection(const char* name, uint32_t rva, const std::vector<uint8_t>& data,
                    uint32_t characteristics);
    // The file offset of an address inside a section's raw data.
    uint32_t OffsetOf(uint32_t rva) const;
    // Where `text` and its NUL are; the text must be in the file once.
    uint32_t OffsetOfString(std::string_view text) const;

private:
    void Check(uint64_t offset, size_t size) const
    {
        if (offset > bytes_.size() || bytes_.size() - offset < size)
            throw std::out_of_range("record past the end of the image file");
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace petest

// A PE32 image (a .sys or .dll for i386) mapped into this process as the
// platform's loader maps one: headers and sections copied to their
// virtual addresses at a base other than the image's preferred one, base
// relocations applied, every import bound through a resolver, and each
// page given its section's protection (code read-execute, read-only data
// read-only, data read-write). A file that is not a well-formed image,
// whose relocations or imports point outside it, or whose imports the
// resolver cannot bind is refused with one line saying why, and nothing
// stays mapped. Destroying the Image unmaps it.
//
// Mapped images are known to the process, so that a code address can be
// named by image and symbol. Running an image's code needs an i386
// process; mapping and binding work anywhere, which is what fuzzing the
// loader needs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexsim::pe {

// The address an import binds to: by name, or by ordinal when `name` is
// empty; null when the module does not provide it.
using ImportResolver =
    std::function<const void*(std::string_view module, std::string_view name, uint32_t ordinal)>;

struct LoadOptions {
    ImportResolver resolve;
    // A driver has no use without its entry point; a library may do
    // without one.
    bool requireEntryPoint = true;
};

// Whether the bytes begin as a PE image: "MZ" and a PE signature where the
// MS-DOS header points.
bool LooksLikePe(const std::vector<uint8_t>& file);
bool FileLooksLikePe(const std::string& path);

// The bytes of a file, or false when it cannot be read or is larger than
// any image may be.
bool ReadImageFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

class Image {
public:
    // `name` is the image's file name, used in messages and descriptions.
    static std::unique_ptr<Image> Map(const std::vector<uint8_t>& file, std::string name,
                                      const LoadOptions& options, std::string* error);
    // A stripped image's routines are named by PATH.map when that file is
    // there (see Describe).
    static std::unique_ptr<Image> MapFile(const std::string& path, const LoadOptions& options,
                                          std::string* error);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    const std::string& Name() const { return name_; }
    void* Base() const { return base_; }
    uint32_t Size() const { return size_; }
    uint32_t PreferredBase() const { return preferredBase_; }
    uint16_t Subsystem() const { return subsystem_; }
    bool IsDll() const { return isDll_; }
    // Null when the image has none.
    void* EntryPoint() const;
    bool Contains(const void* address) const;

    // An exported function by name or ordinal; null when there is none or
    // the export forwards to another module.
    void* Export(std::string_view name) const;
    void* ExportByOrdinal(uint32_t ordinal) const;
    std::vector<std::string> ExportNames() const;

    // "name!symbol+0xoffset" by the symbol of the image's symbol table
    // (or of its map) that holds `lookup` (the address itself, or the byte before a return
    // address), else "name+0xrva".
    std::string Describe(const void* address, const void* lookup) const;

private:
    friend class Mapper;
    struct ExportEntry {
        std::string name;  // empty when exported by ordinal only
        uint32_t ordinal;
        uint32_t rva;  // 0 for a forwarder
    };
    struct Symbol {
        uint32_t rva;
        std::string name;
    };
    Image() = default;

    std::string name_;
    uint8_t* base_ = nullptr;
    uint32_t size_ = 0;
    uint32_t preferredBase_ = 0;
    uint32_t entryRva_ = 0;
    uint16_t subsystem_ = 0;
    bool isDll_ = false;
    std::vector<ExportEntry> exports_;
    std::vector<Symbol> symbols_;  // by address
};

// Names `address` as Image::Describe does, when a mapped image holds `lookup`.
bool DescribeImageAddress(const void* address, const void* lookup, std::string* description);
// Whether a mapped image holds `address`.
bool IsInImage(const void* address);

}  // namespace vexsim::pe

// A module the platform loads, driver or library, chosen by its file
// format: a PE image (.sys, .dll), mapped by the platform's image loader
// with its imports bound to the system modules, or an ELF shared object,
// mapped by the system's dynamic loader. PE images run only in an i386
// build of the platform.
#pragma once

#include <memory>
#include <string>

#include "sim/pe/image.h"

namespace vexsim::pe {

class Module {
public:
    // `entryName` is the ELF module's exported entry point (DriverEntry,
    // DllMain); a PE image's is in its header. Null with `error` set when
    // the file cannot be loaded, or has no entry point and one is required.
    static std::unique_ptr<Module> Load(const std::string& path, const char* entryName,
                                        bool requireEntryPoint, std::string* error);
    ~Module();  // unmaps
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool IsPe() const { return image_ != nullptr; }
    // Null when there is none.
    void* EntryPoint() const { return entry_; }
    // One of the module's own exports, not one of a module it uses.
    void* Export(const char* name) const;
    // The mapped image of a PE module; null for an ELF one.
    const Image* PeImage() const { return image_.get(); }

    // Leaves the module mapped for good: code of it may still run.
    void Abandon();

private:
    Module() = default;

    std::string path_;
    void* elf_ = nullptr;
    std::unique_ptr<Image> image_;
    void* entry_ = nullptr;
};

}  // namespace vexsim::pe

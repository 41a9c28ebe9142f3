/*
 * Loads a module from either a PE32 image or a native shared object and gives both the same entry
 * point and export lookup. Load picks the path from the file's leading bytes, not its extension,
 * and the resulting Module owns one mapping, which its destructor releases unless Abandon gave it
 * up.
 */
#include "sim/pe/module.h"

#include <dlfcn.h>
#include <link.h>

#include "sim/pe/port_trap.h"
#include "sim/pe/system_modules.h"

namespace vexsim::pe {
namespace {

#if defined(__i386__)
constexpr bool kRunsImageCode = true;
#else
constexpr bool kRunsImageCode = false;
#endif

std::string ElfFile(void* elf)
{
    struct link_map* map = nullptr;
    if (dlinfo(elf, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return {};
    return map->l_name;
}

// A symbol `elf` defines itself; those of the libraries it depends on do
// not count, as only a module's own exports are reachable through it.
void* OwnElfSymbol(void* elf, const char* name)
{
    // dlsym on a handle also searches its dependencies, so dladdr finds which object holds the
    // address. If a module links libc and lacks its own "printf", the paths differ and the result
    // is null.
    void* symbol = dlsym(elf, name);
    Dl_info info{};
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr ||
        ElfFile(elf) != info.dli_fname)
        return nullptr;
    return symbol;
}

}  // namespace

std::unique_ptr<Module> Module::Load(const std::string& path, const char* entryName,
                                     bool requireEntryPoint, std::string* error)
{
    std::unique_ptr<Module> module(new Module());
    module->path_ = path;
    if (FileLooksLikePe(path)) {
        if (!kRunsImageCode) {
            *error = path + " is a PE32 image for i386, which only the 32-bit build runs";
            return nullptr;
        }
        LoadOptions options;
        options.resolve = ResolveSystemImport;
        options.requireEntryPoint = requireEntryPoint;
        module->image_ = Image::MapFile(path, options, error);
        if (module->image_ == nullptr)
            return nullptr;
        InstallPortTrap();
        module->entry_ = module->image_->EntryPoint();
        return module;
    }
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the module's symbols from satisfying later loads.
    module->elf_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->elf_ == nullptr) {
        *error = dlerror();
        return nullptr;
    }
    module->entry_ = OwnElfSymbol(module->elf_, entryName);
    // Returning null here also destroys the Module, which closes elf_.
    if (module->entry_ == nullptr && requireEntryPoint) {
        *error = path + " has no " + entryName;
        return nullptr;
    }
    return module;
}

Module::~Module()
{
    if (elf_ != nullptr)
        dlclose(elf_);
}

void* Module::Export(const char* name) const
{
    return image_ ? image_->Export(name) : OwnElfSymbol(elf_, name);
}

void Module::Abandon()
{
    // With both handles dropped, the destructor unloads nothing, so the code stays mapped.
    elf_ = nullptr;
    static_cast<void>(image_.release());
}

}  // namespace vexsim::pe

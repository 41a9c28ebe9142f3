// The user-mode loader: libraries are shared objects mapped with dlopen.
// One loader lock, recursive as the system's is, serialises loads, unloads
// and entry-point calls, so an entry point may call back into the loader.
#include "sim/win32/loader.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace vexsim::win32 {
namespace {

using DllEntryPoint = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);

struct Module {
    void *image = nullptr;
    std::string file;
    int loadCount = 1;
    bool threadCallsDisabled = false;
};

struct Loader {
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<Module>> modules;

    Module *Find(HMODULE handle) {
        for (auto &m : modules) {
            if (reinterpret_cast<HMODULE>(m.get()) == handle) return m.get();
        }
        return nullptr;
    }
    Module *FindImage(void *image) {
        for (auto &m : modules) {
            if (m->image == image) return m.get();
        }
        return nullptr;
    }
    void Remove(Module *module) {
        modules.erase(std::find_if(modules.begin(), modules.end(),
                                   [module](auto &m) { return m.get() == module; }));
    }
};

Loader &TheLoader() {
    static Loader loader;
    return loader;
}

std::string MappedFile(void *image) {
    struct link_map *map = nullptr;
    if (dlinfo(image, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
    return map->l_name;
}

// A symbol the module itself defines; the libraries it depends on do not
// count, as only a module's own exports are reachable through its handle.
void *OwnSymbol(const Module &module, const char *name) {
    void *symbol = dlsym(module.image, name);
    if (symbol == nullptr) return nullptr;
    Dl_info info;
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr ||
        module.file != info.dli_fname) {
        return nullptr;
    }
    return symbol;
}

DllEntryPoint EntryPoint(const Module &module) {
    return reinterpret_cast<DllEntryPoint>(OwnSymbol(module, "DllMain"));
}

HMODULE HandleOf(Module *module) { return reinterpret_cast<HMODULE>(module); }

}  // namespace

std::vector<std::string> LoadedLibraries() {
    Loader &loader = TheLoader();
    std::lock_guard<std::recursive_mutex> guard(loader.lock);
    std::vector<std::string> files;
    for (auto &m : loader.modules) files.push_back(m->file);
    return files;
}

bool ThreadLibraryCallsDisabled(HMODULE module) {
    Loader &loader = TheLoader();
    std::lock_guard<std::recursive_mutex> guard(loader.lock);
    Module *m = loader.Find(module);
    return m != nullptr && m->threadCallsDisabled;
}

}  // namespace vexsim::win32

using vexsim::win32::Module;

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto &loader = vexsim::win32::TheLoader();
    std::lock_guard<std::recursive_mutex> guard(loader.lock);
    void *image = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (image == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (Module *loaded = loader.FindImage(image)) {
        dlclose(image);  // the module record keeps the one mapping reference
        ++loaded->loadCount;
        return vexsim::win32::HandleOf(loaded);
    }
    auto owned = std::make_unique<Module>();
    Module *module = owned.get();
    module->image = image;
    module->file = vexsim::win32::MappedFile(image);
    loader.modules.push_back(std::move(owned));

    HMODULE handle = vexsim::win32::HandleOf(module);
    auto entry = vexsim::win32::EntryPoint(*module);
    if (entry != nullptr && !entry(handle, DLL_PROCESS_ATTACH, nullptr)) {
        loader.Remove(module);
        dlclose(image);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return handle;
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    auto &loader = vexsim::win32::TheLoader();
    std::lock_guard<std::recursive_mutex> guard(loader.lock);
    Module *module = loader.Find(hLibModule);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--module->loadCount > 0) return TRUE;
    if (auto entry = vexsim::win32::EntryPoint(*module)) {
        entry(hLibModule, DLL_PROCESS_DETACH, nullptr);
    }
    void *image = module->image;
    loader.Remove(module);
    dlclose(image);
    return TRUE;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    auto &loader = vexsim::win32::TheLoader();
    std::lock_guard<std::recursive_mutex> guard(loader.lock);
    Module *module = loader.Find(hModule);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Values below 0x10000 are export ordinals, which these modules do not have.
    void *symbol = reinterpret_cast<uintptr_t>(lpProcName) < 0x10000
                       ? nullptr
                       : vexsim::win32::OwnSymbol(*module, lpProcName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
    auto &loader = vexsim::win32::TheLoader();
    std::lock_guard<std::recursive_mutex> guard(loader.lock);
    Module *module = loader.Find(hLibModule);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    module->threadCallsDisabled = true;
    return TRUE;
}

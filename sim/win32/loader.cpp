// The user-mode loader: a library is a PE image or an ELF shared object,
// by its file format, mapped once however often it is loaded. One loader
// lock, recursive as the system's is, serialises loads, unloads and
// entry-point calls, so an entry point may call back into the loader.
#include "sim/win32/loader.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sim/pe/module.h"
#include "sim/win32/call_faults.h"

namespace vexsim::win32 {
namespace {

using DllEntryPoint = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);

// The address of this record serves as the library's HMODULE, so it must not move while the
// library is loaded.
struct Module {
    std::unique_ptr<pe::Module> image;
    std::string file;      // as the caller named it
    std::string realFile;  // the file itself, whatever the name
    int loadCount = 1;
    bool threadCallsDisabled = false;
};

struct Loader {
    std::recursive_mutex lock;
    // Held by pointer so that growing the vector leaves the records, and with them the handles, in
    // place. New libraries go at the end, which keeps load order.
    std::vector<std::unique_ptr<Module>> modules;
    std::string lastError;

    // Compares addresses without dereferencing the handle, so a null or unknown one simply yields
    // nullptr.
    Module *Find(HMODULE handle) {
        for (auto &m : modules) {
            if (reinterpret_cast<HMODULE>(m.get()) == handle) return m.get();
        }
        return nullptr;
    }
    Module *FindFile(const std::string &realFile) {
        for (auto &m : modules) {
            if (m->realFile == realFile) return m.get();
        }
        return nullptr;
    }
    // The module must be in the list, as erasing the end iterator is undefined. This destroys the
    // record and its image, so the handle and any pointer into them are dead afterwards.
    void Remove(Module *module) {
        modules.erase(std::find_if(modules.begin(), modules.end(),
                                   [module](auto &m) { return m.get() == module; }));
    }
};

Loader &TheLoader() {
    static Loader loader;
    return loader;
}

// Resolves links and relative parts, so that different names of one file compare equal in
// FindFile. An empty result means the path could not be resolved. realpath allocates the buffer
// when given nullptr, hence the free.
std::string RealFile(const char *path) {
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr) return {};
    std::string file = resolved;
    free(resolved);
    return file;
}

// May be null for a library without an entry point; callers test it before calling.
DllEntryPoint EntryPoint(const Module &module) {
    return reinterpret_cast<DllEntryPoint>(module.image->EntryPoint());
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

std::string LastLoadError() {
    Loader &loader = TheLoader();
    std::lock_guard<std::recursive_mutex> guard(loader.lock);
    return loader.lastError;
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
    const std::string realFile = vexsim::win32::RealFile(lpLibFileName);
    if (realFile.empty()) {
        loader.lastError = std::string("cannot find ") + lpLibFileName;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Cleared before the lookup, so a repeated load also counts as one that mapped its file.
    loader.lastError.clear();
    // A file already loaded only gains a count, without a second attach call: two loads make
    // loadCount 2 and need two FreeLibrary calls.
    if (Module *loaded = loader.FindFile(realFile)) {
        ++loaded->loadCount;
        return vexsim::win32::HandleOf(loaded);
    }
    auto image = vexsim::pe::Module::Load(lpLibFileName, "DllMain", false, &loader.lastError);
    if (image == nullptr) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto owned = std::make_unique<Module>();
    Module *module = owned.get();
    module->image = std::move(image);
    module->file = lpLibFileName;
    module->realFile = realFile;
    // Listed before the entry point runs, so that the entry point can already use its own handle,
    // for example in DisableThreadLibraryCalls.
    loader.modules.push_back(std::move(owned));

    HMODULE handle = vexsim::win32::HandleOf(module);
    auto entry = vexsim::win32::EntryPoint(*module);
    if (entry != nullptr && !entry(handle, DLL_PROCESS_ATTACH, nullptr)) {
        // A library that refuses to attach is detached at once, then unloaded.
        entry(handle, DLL_PROCESS_DETACH, nullptr);
        // Only after the detach call, whose code lies in the image destroyed here.
        loader.Remove(module);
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
    // Going from 2 to 1 leaves the library mapped and its entry point uncalled; only reaching 0
    // goes on to detach.
    if (--module->loadCount > 0) return TRUE;
    if (auto entry = vexsim::win32::EntryPoint(*module)) {
        entry(hLibModule, DLL_PROCESS_DETACH, nullptr);
    }
    // The module stays listed during the detach call, so its handle still works inside the entry
    // point.
    loader.Remove(module);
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
    // Values below 0x10000 are export ordinals, which only PE images have.
    const auto ordinal = reinterpret_cast<uintptr_t>(lpProcName);
    const vexsim::pe::Image *image = module->image->PeImage();
    void *symbol = nullptr;
    // The range is tested before the value is used as a string, since an ordinal such as 17 is no
    // readable address. A null name counts as ordinal 0. For an ELF module an ordinal leaves
    // symbol null and ends in ERROR_PROC_NOT_FOUND.
    if (ordinal >= 0x10000)
        symbol = module->image->Export(lpProcName);
    else if (image != nullptr)
        symbol = image->ExportByOrdinal(static_cast<uint32_t>(ordinal));
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
    // An injected fault returns before the handle is looked up, leaving the flag as it was.
    if (vexsim::win32::CallFails(vexsim::win32::SystemCall::DisableThreadLibraryCalls))
        return FALSE;
    auto &loader = vexsim::win32::TheLoader();
    std::lock_guard<std::recursive_mutex> guard(loader.lock);
    Module *module = loader.Find(hLibModule);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only recorded, for ThreadLibraryCallsDisabled to report; it lasts until the library is
    // unloaded, and a fresh load starts with it false.
    module->threadCallsDisabled = true;
    return TRUE;
}

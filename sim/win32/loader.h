// What the user-mode loader holds: the libraries mapped by LoadLibraryA and
// what their entry points asked for. A library is a PE image or an ELF
// shared object, by its file format. The loader calls a library's entry
// point (a PE image's from its header, an ELF module's exported DllMain)
// with DLL_PROCESS_ATTACH once, on its first load, and with
// DLL_PROCESS_DETACH when the last FreeLibrary unloads it; a FALSE from the
// attach fails the load and unmaps the library again. Threads of this
// platform are not the loader's, so it sends no thread notifications.
#ifndef VEX_SIM_WIN32_LOADER_H
#define VEX_SIM_WIN32_LOADER_H

#include <string>
#include <vector>

#include "platform/win32.h"

namespace vexsim::win32 {

// The files of the loaded libraries, as their first load named them, in
// load order.
std::vector<std::string> LoadedLibraries();

// Why the last LoadLibraryA that could not map its file failed, in one
// line; empty when the last load mapped its file.
std::string LastLoadError();

// Whether the library turned thread notifications off; false for a handle
// that is not loaded.
bool ThreadLibraryCallsDisabled(HMODULE module);

}  // namespace vexsim::win32

#endif

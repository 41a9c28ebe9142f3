// The device side of the user-mode platform: opens of "\\.\NAME.VxD" load
// the dynamic VxD module NAME.so from the VxD directory, and the VxD stays
// loaded while any handle to it is open. The directory is, in this order,
// the one set by SetVxDDirectory, the VEX_VXD_DIR environment variable, or
// the "vxd" directory beside the platform library.
#ifndef VEX_SIM_WIN32_DEVICES_H
#define VEX_SIM_WIN32_DEVICES_H

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace vexsim::win32 {

// The arguments of one CreateFileA call, whatever its outcome.
struct FileOpen {
    std::string path;
    DWORD access;
    DWORD shareMode;
    bool securityAttributes;  // a record was passed
    DWORD disposition;
    DWORD flags;
    bool templateFile;  // a template handle was passed
};
std::vector<FileOpen> FileOpens();
// Clears the opens and the count of closes of handles that were not open.
void ClearFileOpens();
// CloseHandle calls, since ClearFileOpens, with a handle that was not open
// (INVALID_HANDLE_VALUE, one closed already, ...).
std::size_t InvalidHandleCloses();

void SetVxDDirectory(const std::string &directory);
void ResetVxDDirectory();  // back to the environment or the default
std::string VxDDirectory();

// Whether the VxD NAME is loaded, and a symbol it exports while it is
// (nullptr when it is not loaded or lacks the symbol).
bool IsVxDLoaded(const std::string &name);
void *VxDSymbol(const std::string &name, const char *symbol);

// Handles open through CreateFileA and not yet closed.
std::size_t OpenHandleCount();
std::vector<HANDLE> OpenHandles();

}  // namespace vexsim::win32

#endif

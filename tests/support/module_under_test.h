// The driver module and the VMI library a test loads: this build's ELF
// modules, or vexcap.sys and vexmove.dll of the folder VEX_WINDOWS_BINARIES
// names (when the i686 build runs a suite against the Windows binaries).
#pragma once

#include <cstdlib>
#include <string>

namespace vextest {

// The Windows binary `file` when the run names their folder; else empty.
inline std::string WindowsBinary(const char* file)
{
    const char* folder = std::getenv("VEX_WINDOWS_BINARIES");
    return folder != nullptr && *folder != '\0' ? std::string(folder) + "/" + file : std::string();
}

#ifdef VEXCAP_MODULE_PATH
inline std::string DriverModule()
{
    const std::string sys = WindowsBinary("vexcap.sys");
    return sys.empty() ? VEXCAP_MODULE_PATH : sys;
}
#endif

#ifdef VEXMOVE_PATH
inline std::string VmiLibrary()
{
    const std::string dll = WindowsBinary("vexmove.dll");
    return dll.empty() ? VEXMOVE_PATH : dll;
}
#endif

}  // namespace vextest

// File handles of the user-mode platform. The only files are dynamic VxDs:
// "\\.\NAME.VxD" (the extension in any letter case) maps NAME.so, and other
// paths are not found. Every handle and every request in progress holds a
// reference on its VxD; the last one released sends VXD_MESSAGE_EXIT and
// unmaps it. Dispositions and flags are recorded but do not change this.
#include "sim/win32/devices.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>

#include "sim/win32/call_faults.h"
#include "sim/win32/vxd_module.h"

namespace vexsim::win32 {
namespace {

// Lives from Load to the Release that frees it. Load leaves references at 0 and CreateFileA adds
// the first one under the same hold of the lock, so no other thread sees an unreferenced record.
struct VxD {
    std::string name;
    void *image = nullptr;
    PVXD_CONTROL control = nullptr;
    PVXD_DEVICE_IO_CONTROL deviceIoControl = nullptr;
    int references = 0;
};

// The lock guards every field and is not recursive: a function holding it must not call another
// that takes it. Two handles on one VxD are two entries in handles pointing at the single record
// in loaded.
struct Devices {
    std::mutex lock;
    std::map<std::string, VxD *> loaded;
    std::map<uintptr_t, VxD *> handles;
    // Grows by 4 with each successful open (0x100, 0x104, ...). Closed values are not handed out
    // again, so a second close of the same handle is recognised as invalid.
    uintptr_t nextHandle = 0x100;
    std::vector<FileOpen> opens;
    std::size_t invalidCloses = 0;
    std::string directory;  // empty: the environment or the default
};

Devices &TheDevices() {
    static Devices devices;
    return devices;
}

// Takes a non-empty VEX_VXD_DIR first; a variable set to nothing counts as unset. Otherwise dladdr
// finds the library holding this very function: "/opt/sim/libx.so" gives "/opt/sim/vxd", and a
// file name without a slash gives "./vxd".
std::string DefaultDirectory() {
    if (const char *fromEnvironment = std::getenv("VEX_VXD_DIR")) {
        if (*fromEnvironment != '\0') return fromEnvironment;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&DefaultDirectory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return "vxd";
    }
    std::string library = info.dli_fname;
    std::size_t slash = library.rfind('/');
    return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) +
           "/vxd";
}

// The VxD name of a "\\.\NAME.VxD" path, or "" for any other path.
std::string VxDName(const char *path) {
    // Prefix and extension are 4 characters each, so a path needs at least 9 to leave a name.
    // "\\.\VEXPORTD.VXD" has 16 and yields the 8 in the middle. The name keeps its letter case,
    // which matters for both the file and the key in loaded.
    std::string p = path;
    const std::string prefix = "\\\\.\\";
    const std::string extension = ".vxd";
    if (p.size() <= prefix.size() + extension.size() || p.compare(0, prefix.size(), prefix) != 0 ||
        strcasecmp(p.c_str() + p.size() - extension.size(), extension.c_str()) != 0) {
        return {};
    }
    std::string name = p.substr(prefix.size(), p.size() - prefix.size() - extension.size());
    // Load joins the name to the VxD directory, so a separator could lead it to a file in some
    // other directory.
    if (name.find_first_of("/\\") != std::string::npos) return {};
    return name;
}

// Maps the VxD and sends it VXD_MESSAGE_INIT; on failure returns nullptr
// and the last-error value in `error`.
VxD *Load(const std::string &directory, const std::string &name, DWORD &error) {
    std::string file = directory + "/" + name + ".so";
    // RTLD_NOW makes an unresolved symbol fail the open here instead of a later call into the VxD.
    // RTLD_LOCAL keeps the entry points, which have the same names in every VxD, out of the symbol
    // lookup of libraries loaded later.
    void *image = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (image == nullptr) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    auto control = reinterpret_cast<PVXD_CONTROL>(dlsym(image, VXD_CONTROL_NAME));
    auto ioControl =
        reinterpret_cast<PVXD_DEVICE_IO_CONTROL>(dlsym(image, VXD_DEVICE_IO_CONTROL_NAME));
    if (control == nullptr || ioControl == nullptr) {
        dlclose(image);
        error = ERROR_BAD_EXE_FORMAT;
        return nullptr;
    }
    // Runs with the device lock held by CreateFileA, so the handler must not call back into
    // functions that take it. A VxD that refuses is unmapped without a VXD_MESSAGE_EXIT.
    error = control(VXD_MESSAGE_INIT);
    if (error != ERROR_SUCCESS) {
        dlclose(image);
        return nullptr;
    }
    return new VxD{name, image, control, ioControl, 0};
}

// Copies a caller's input with relaxed atomic loads, since another thread
// of the process may be rewriting it: an aligned 32-bit word is read whole,
// so a field rewritten meanwhile arrives as one of the values written, and
// the remaining bytes one by one.
void CopyCallerInput(const void *source, DWORD size, unsigned char *target) {
    // For 7 bytes from an address that is 2 past a multiple of 4, bytes 0 and 1 are read singly,
    // bytes 2 to 5 as one word, and byte 6 singly, because fewer than 4 remain.
    auto *from = static_cast<const unsigned char *>(source);
    DWORD i = 0;
    while (i < size) {
        if (size - i >= 4 && reinterpret_cast<uintptr_t>(from + i) % 4 == 0) {
            uint32_t word =
                __atomic_load_n(reinterpret_cast<const uint32_t *>(from + i), __ATOMIC_RELAXED);
            std::memcpy(target + i, &word, 4);
            i += 4;
        } else {
            target[i] = __atomic_load_n(from + i, __ATOMIC_RELAXED);
            ++i;
        }
    }
}

// Called with the lock held.
void Release(Devices &devices, VxD *vxd) {
    // The exit message must precede dlclose, which takes the handler's code away, and the record
    // goes last because its name is the key to erase. After the last reference the caller's
    // pointer is dangling.
    if (--vxd->references > 0) return;
    vxd->control(VXD_MESSAGE_EXIT);
    dlclose(vxd->image);
    devices.loaded.erase(vxd->name);
    delete vxd;
}

}  // namespace

std::vector<FileOpen> FileOpens() {
    Devices &d = TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.opens;
}

void ClearFileOpens() {
    Devices &d = TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    d.opens.clear();
    d.invalidCloses = 0;
}

std::size_t InvalidHandleCloses() {
    Devices &d = TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.invalidCloses;
}

void SetVxDDirectory(const std::string &directory) {
    Devices &d = TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    d.directory = directory;
}

void ResetVxDDirectory() { SetVxDDirectory(std::string()); }

std::string VxDDirectory() {
    Devices &d = TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.directory.empty() ? DefaultDirectory() : d.directory;
}

bool IsVxDLoaded(const std::string &name) {
    Devices &d = TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.loaded.count(name) != 0;
}

// The lock is dropped on return, so the address stays valid only while something, such as an open
// handle, keeps the VxD loaded.
void *VxDSymbol(const std::string &name, const char *symbol) {
    Devices &d = TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    auto it = d.loaded.find(name);
    return it == d.loaded.end() ? nullptr : dlsym(it->second->image, symbol);
}

std::vector<HANDLE> OpenHandles() {
    auto &d = TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    std::vector<HANDLE> handles;
    // The map is sorted by handle value and values only grow, so the handles come out in the order
    // they were opened.
    for (const auto &entry : d.handles) handles.push_back(reinterpret_cast<HANDLE>(entry.first));
    return handles;
}

std::size_t OpenHandleCount() {
    Devices &d = TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.handles.size();
}

}  // namespace vexsim::win32

using vexsim::win32::VxD;

extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess,
                                     DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // An injected fault, like a null name below, returns before the open is recorded, so FileOpens
    // does not list it.
    if (vexsim::win32::CallFails(vexsim::win32::SystemCall::CreateFile)) return INVALID_HANDLE_VALUE;
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Fetched before the lock is taken, because VxDDirectory takes the same non-recursive lock and
    // would deadlock under it.
    std::string directory = vexsim::win32::VxDDirectory();
    auto &d = vexsim::win32::TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    // Recorded before the path is examined, so opens that fail to find or load a VxD are listed
    // too.
    d.opens.push_back({lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes != nullptr,
                       dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile != nullptr});
    std::string name = vexsim::win32::VxDName(lpFileName);
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    VxD *vxd;
    auto it = d.loaded.find(name);
    if (it != d.loaded.end()) {
        vxd = it->second;
    } else {
        DWORD error = ERROR_SUCCESS;
        vxd = vexsim::win32::Load(directory, name, error);
        if (vxd == nullptr) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        // Entered only once the VxD has accepted its init message; a failed load leaves no trace
        // here, and the next open tries again.
        d.loaded[name] = vxd;
    }
    ++vxd->references;
    uintptr_t value = d.nextHandle;
    d.nextHandle += 4;
    d.handles[value] = vxd;
    return reinterpret_cast<HANDLE>(value);
}

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (vexsim::win32::CallFails(vexsim::win32::SystemCall::CloseHandle)) return FALSE;
    auto &d = vexsim::win32::TheDevices();
    std::lock_guard<std::mutex> guard(d.lock);
    // Null and INVALID_HANDLE_VALUE need no test of their own: neither is ever a key in the map,
    // so both count as invalid closes.
    auto it = d.handles.find(reinterpret_cast<uintptr_t>(hObject));
    if (it == d.handles.end()) {
        ++d.invalidCloses;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    VxD *vxd = it->second;
    // The handle goes before the reference, since Release may free the record it points to.
    d.handles.erase(it);
    vexsim::win32::Release(d, vxd);
    return TRUE;
}

// Synchronous requests only. The VxD gets its own copy of the input, taken
// once, and writes the caller's output buffer itself.
extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped) {
    if (vexsim::win32::CallFails(vexsim::win32::SystemCall::DeviceIoControl)) return FALSE;
    if (lpOverlapped != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto &d = vexsim::win32::TheDevices();
    VxD *vxd;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        auto it = d.handles.find(reinterpret_cast<uintptr_t>(hDevice));
        if (it == d.handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        vxd = it->second;
        // Keeps the VxD mapped if another thread closes the handle during the request. With one
        // handle the count goes from 1 to 2, the close brings it back to 1, and the Release after
        // the request reaches 0 and unmaps the VxD.
        ++vxd->references;
    }
    std::vector<unsigned char> input;
    if (lpInBuffer != nullptr) {
        input.resize(nInBufferSize);
        vexsim::win32::CopyCallerInput(lpInBuffer, nInBufferSize, input.data());
    }
    // A null input pointer is passed on as null, with the caller's size unchanged.
    VXD_IOCTL_REQUEST request = {dwIoControlCode,
                                 lpInBuffer != nullptr ? input.data() : nullptr,
                                 nInBufferSize,
                                 lpOutBuffer,
                                 nOutBufferSize,
                                 0};
    // Called without the device lock, so requests from several threads can be inside the VxD at
    // once and it must do its own locking.
    DWORD error = vxd->deviceIoControl(&request);
    {
        std::lock_guard<std::mutex> guard(d.lock);
        vexsim::win32::Release(d, vxd);
    }
    // Stored for failed requests as well; it is 0 unless the VxD set it.
    if (lpBytesReturned != nullptr) *lpBytesReturned = request.cbBytesReturned;
    if (error != ERROR_SUCCESS) {
        // Set after Release, so nothing that runs during an unload can replace the VxD's error.
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

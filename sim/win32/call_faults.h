// Faults on demand in the user-mode platform's system routines: the nth
// call of a routine from now fails with the error given, doing nothing
// else (a failed CloseHandle leaves the handle open). Every call is
// counted, so that a test runs a path once to count its calls and then
// fails each in turn.
#ifndef VEX_SIM_WIN32_CALL_FAULTS_H
#define VEX_SIM_WIN32_CALL_FAULTS_H

#include <cstdint>

#include "platform/win32.h"

namespace vexsim::win32 {

enum class SystemCall { CreateFile, CloseHandle, DeviceIoControl, DisableThreadLibraryCalls };
inline constexpr int kSystemCallKinds = 4;

// 1 fails the next call; 0 disarms.
void FailNthCall(SystemCall call, uint64_t nth, DWORD error = ERROR_GEN_FAILURE);
void ClearCallFaults();
uint64_t CallCount(SystemCall call);

// Counts the call; true (with the thread's last error set) when a fault
// fails it.
bool CallFails(SystemCall call);

}  // namespace vexsim::win32

#endif

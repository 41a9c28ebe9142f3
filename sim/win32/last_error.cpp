// The calling thread's last error, as the system keeps it per thread.
#include "platform/win32.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

extern "C" DWORD WINAPI GetLastError(void) { return t_lastError; }

extern "C" VOID WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

/*
 * User-mode system services: module handles and the loader, file handles,
 * device I/O control, debugger output, formatted text and the thread's last
 * error. Records keep their published 32-bit layouts.
 */
#ifndef VEX_PLATFORM_WIN32_H
#define VEX_PLATFORM_WIN32_H

#include <stdarg.h>

#include "platform/types.h"

/* A pointer to a struct left undefined here, so a module handle is its own type: C++ rejects a
   plain HANDLE passed to FreeLibrary, though a module handle still converts to HANDLE unasked. */
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
/* The signature is only a placeholder. Cast the result of GetProcAddress to the routine's real
   type, calling convention included, before the call: under i386 stdcall the callee pops its
   arguments, so a mismatch unbalances the stack. */
typedef LONG_PTR (WINAPI *FARPROC)(void);

/* What CreateFileA returns on failure, so a null test misses it. The cast through LONG_PTR widens
   -1 to all ones at either pointer width. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

/* Reasons for a library's entry point. */
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/* File access, creation dispositions and flags. */
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
/* Alternatives, not bits to combine: CREATE_NEW | CREATE_ALWAYS would be 3, which is
   OPEN_EXISTING. */
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080UL
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000UL

/* Last-error values. */
#define ERROR_SUCCESS 0UL
#define ERROR_INVALID_FUNCTION 1UL
#define ERROR_FILE_NOT_FOUND 2UL
#define ERROR_INVALID_HANDLE 6UL
#define ERROR_NOT_ENOUGH_MEMORY 8UL
#define ERROR_NOT_READY 21UL
#define ERROR_GEN_FAILURE 31UL
#define ERROR_NOT_SUPPORTED 50UL
#define ERROR_INVALID_PARAMETER 87UL
#define ERROR_INSUFFICIENT_BUFFER 122UL
#define ERROR_MOD_NOT_FOUND 126UL
#define ERROR_PROC_NOT_FOUND 127UL
#define ERROR_BAD_EXE_FORMAT 193UL
#define ERROR_DLL_INIT_FAILED 1114UL

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
VEX_PUBLISHED_SIZE32(SECURITY_ATTRIBUTES, 12);

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    /* Both views share storage. With 4-byte pointers, Pointer overlays Offset alone and leaves
       OffsetHigh untouched. */
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        PVOID Pointer;
    } u;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
/* 4 + 4 + 8 + 4 bytes: the pair of offsets, not the pointer, sets the union's size. */
VEX_PUBLISHED_SIZE32(OVERLAPPED, 20);

/* C linkage keeps the names unmangled, so C and C++ modules bind to the same entry points. */
VEX_EXTERN_C_BEGIN

/* Loader. */
NTSYSAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
NTSYSAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);
NTSYSAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
NTSYSAPI BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

/* Files and devices. */
NTSYSAPI HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess,
                                   DWORD dwShareMode,
                                   LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                   DWORD dwCreationDisposition,
                                   DWORD dwFlagsAndAttributes,
                                   HANDLE hTemplateFile);
NTSYSAPI BOOL WINAPI CloseHandle(HANDLE hObject);
NTSYSAPI BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode,
                                     LPVOID lpInBuffer, DWORD nInBufferSize,
                                     LPVOID lpOutBuffer, DWORD nOutBufferSize,
                                     LPDWORD lpBytesReturned,
                                     LPOVERLAPPED lpOverlapped);

/* Errors, debugger and text. */
NTSYSAPI DWORD WINAPI GetLastError(void);
NTSYSAPI VOID WINAPI SetLastError(DWORD dwErrCode);
NTSYSAPI VOID WINAPI OutputDebugStringA(LPCSTR lpOutputString);
/* Takes no output size, so lpOutput must already have room for the whole formatted text and its
   terminator. The call consumes arglist; restart it before using it again. */
NTSYSAPI int WINAPI wvsprintfA(LPSTR lpOutput, LPCSTR lpFmt, va_list arglist);

VEX_EXTERN_C_END

#endif

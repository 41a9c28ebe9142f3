/*
 * Base types of the platform: the integer, handle, string and list types,
 * status codes and GUIDs that every other platform header builds on.
 * Widths are those of the system's own (LLP64) data model on both pointer
 * widths: a ULONG is 32 bits, and a 64-bit integer is 8-byte aligned inside
 * records, as the published 32-bit layouts require.
 */
#ifndef VEX_PLATFORM_TYPES_H
#define VEX_PLATFORM_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VEX_EXTERN_C_BEGIN extern "C" {
#define VEX_EXTERN_C_END }
#else
#define VEX_EXTERN_C_BEGIN
#define VEX_EXTERN_C_END
#endif

/* Calling conventions: on i386 those the platform publishes (stdcall for
 * the kernel's, the host's and DirectDraw's entry points and callbacks,
 * fastcall for the kernel and HAL routines published as such, cdecl for C
 * library routines and variadic calls), in the PE and ELF builds alike, so
 * that a PE module calls the simulated platform directly. x86-64 has one
 * convention; the names stay so that declarations read as the platform's. */
#if defined(__i386__)
#define NTAPI __attribute__((stdcall))
#define STREAMAPI __attribute__((stdcall))
#define FASTCALL __attribute__((fastcall))
#define WINAPI __attribute__((stdcall))
#define CDECL __attribute__((cdecl))
#else
#define NTAPI
#define STREAMAPI
#define FASTCALL
#define WINAPI
#define CDECL
#endif
#define APIENTRY WINAPI
#define DDAPI WINAPI

/* Platform entry points: imported from the system's modules in the PE
 * build, visible from the platform library in the ELF build, where
 * everything a module does not export is hidden. A module's entry point
 * (DriverEntry, DllMain) is the image's entry in the PE build and an
 * export of the ELF module. */
#if defined(_WIN32)
#define NTSYSAPI __attribute__((dllimport))
#define VEX_EXPORT __attribute__((dllexport))
#define VEX_ENTRY_POINT
#else
#define NTSYSAPI __attribute__((visibility("default")))
#define VEX_EXPORT __attribute__((visibility("default")))
#define VEX_ENTRY_POINT VEX_EXPORT
#endif

#define IN
#define OUT
#define OPTIONAL

typedef void VOID, *PVOID;
typedef char CHAR, *PCHAR;
typedef const char *PCSTR, *LPCSTR;
typedef char *PSTR, *LPSTR;
typedef unsigned char UCHAR, *PUCHAR, BYTE, *PBYTE, BOOLEAN, *PBOOLEAN;
typedef int16_t SHORT, *PSHORT;
typedef uint16_t USHORT, *PUSHORT, WORD, *PWORD;
typedef int32_t LONG, *PLONG, INT, *PINT, BOOL, *PBOOL;
typedef uint32_t ULONG, *PULONG, UINT, *PUINT, DWORD, *PDWORD, *LPDWORD;
typedef int64_t LONGLONG __attribute__((aligned(8)));
typedef uint64_t ULONGLONG __attribute__((aligned(8)));
typedef LONGLONG *PLONGLONG;
typedef ULONGLONG *PULONGLONG;
typedef intptr_t LONG_PTR, *PLONG_PTR;
typedef uintptr_t ULONG_PTR, *PULONG_PTR, SIZE_T, *PSIZE_T;
typedef PVOID HANDLE, *PHANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;

/* UTF-16 code units, 2 bytes on both builds. */
#ifdef __cplusplus
typedef char16_t WCHAR;
#else
typedef uint16_t WCHAR;
#endif
typedef WCHAR *PWCHAR, *PWSTR, *LPWSTR;
typedef const WCHAR *PCWSTR, *LPCWSTR;

#define TRUE 1
#define FALSE 0

typedef LONG NTSTATUS, *PNTSTATUS;
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)

typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *PGUID, *LPGUID;
typedef const GUID *LPCGUID, *REFGUID;

/* A named GUID constant, usable from C and C++. */
#define VEX_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

VEX_DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0);

typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY *Flink;
    struct _LIST_ENTRY *Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _UNICODE_STRING {
    USHORT Length;        /* bytes, without a terminator */
    USHORT MaximumLength; /* bytes of Buffer */
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING *PCUNICODE_STRING;

#define CONTAINING_RECORD(address, type, field) \
    ((type *)((PCHAR)(address) - offsetof(type, field)))

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))

#ifdef __cplusplus
#define VEX_STATIC_ASSERT static_assert
#else
#define VEX_STATIC_ASSERT _Static_assert
#endif

/* A record size the platform publishes for its 32-bit build. */
#define VEX_PUBLISHED_SIZE32(type, size)                                  \
    VEX_STATIC_ASSERT(sizeof(void *) != 4 || sizeof(type) == (size),       \
                      #type " must be " #size " bytes in the 32-bit layout")

/* Status codes. */
#define STATUS_SUCCESS                   ((NTSTATUS)0x00000000L)
#define STATUS_WAIT_0                    ((NTSTATUS)0x00000000L)
#define STATUS_ALERTED                   ((NTSTATUS)0x00000101L)
#define STATUS_TIMEOUT                   ((NTSTATUS)0x00000102L)
#define STATUS_PENDING                   ((NTSTATUS)0x00000103L)
#define STATUS_BUFFER_OVERFLOW           ((NTSTATUS)0x80000005L)
#define STATUS_NO_DATA_DETECTED          ((NTSTATUS)0x80000022L)
#define STATUS_UNSUCCESSFUL              ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED           ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_HANDLE            ((NTSTATUS)0xC0000008L)
#define STATUS_OBJECT_TYPE_MISMATCH      ((NTSTATUS)0xC0000024L)
#define STATUS_INVALID_PARAMETER         ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE            ((NTSTATUS)0xC000000EL)
#define STATUS_INVALID_DEVICE_REQUEST    ((NTSTATUS)0xC0000010L)
#define STATUS_MORE_PROCESSING_REQUIRED  ((NTSTATUS)0xC0000016L)
#define STATUS_BUFFER_TOO_SMALL          ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_NAME_NOT_FOUND     ((NTSTATUS)0xC0000034L)
#define STATUS_INSUFFICIENT_RESOURCES    ((NTSTATUS)0xC000009AL)
#define STATUS_NOT_SUPPORTED             ((NTSTATUS)0xC00000BBL)
#define STATUS_CANCELLED                 ((NTSTATUS)0xC0000120L)
#define STATUS_NO_MATCH                  ((NTSTATUS)0xC0000272L)

/* The header of an interface handed out by a driver through a
 * query-interface request. The platform's drivers are built with stdcall
 * as their default convention, so its unadorned callbacks are stdcall. */
typedef VOID (NTAPI *PINTERFACE_REFERENCE)(PVOID Context);
typedef VOID (NTAPI *PINTERFACE_DEREFERENCE)(PVOID Context);
typedef struct _INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
} INTERFACE, *PINTERFACE;

typedef enum _DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3,
    PowerDeviceMaximum
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

/* Records the kernel header defines; other headers only point at them. */
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _IRP IRP, *PIRP;
typedef struct _MDL MDL, *PMDL;
typedef struct _KEVENT KEVENT, *PKEVENT, *PRKEVENT;

#endif

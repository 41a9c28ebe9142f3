/*
 * Kernel services a driver calls: interrupt request levels, pool, spin
 * locks, dispatcher objects and waits, system threads, time, device
 * registry keys and counted strings. The I/O records and routines (IRPs,
 * MDLs, driver and device objects) are in platform/kernel_io.h, the header
 * helpers in platform/kernel_rtl.h; both come with this header.
 */
#ifndef VEX_PLATFORM_KERNEL_H
#define VEX_PLATFORM_KERNEL_H

#include "platform/types.h"
#include "platform/kernel_rtl.h"

VEX_EXTERN_C_BEGIN

typedef CHAR CCHAR, *PCCHAR;
typedef SHORT CSHORT, *PCSHORT;
typedef ULONG ACCESS_MASK, *PACCESS_MASK;
typedef LONG KPRIORITY;

#define STANDARD_RIGHTS_ALL 0x001F0000UL

/* ---- Interrupt request levels ---- */

typedef UCHAR KIRQL, *PKIRQL;

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2

/* The HAL's: raising returns the level before the call. */
NTSYSAPI KIRQL NTAPI KeGetCurrentIrql(VOID);
NTSYSAPI KIRQL FASTCALL KfRaiseIrql(KIRQL NewIrql);
NTSYSAPI VOID FASTCALL KfLowerIrql(KIRQL NewIrql);
#define KeRaiseIrql(NewIrql, OldIrql) (*(OldIrql) = KfRaiseIrql(NewIrql))
#define KeLowerIrql(NewIrql) KfLowerIrql(NewIrql)

/* ---- Processor modes ---- */

typedef CCHAR KPROCESSOR_MODE;

typedef enum _MODE {
    KernelMode,
    UserMode,
    MaximumMode
} MODE;

/* ---- Pool ---- */

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    DontUseThisType = 3,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolCacheAlignedMustS = 6
} POOL_TYPE;

NTSYSAPI PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
NTSYSAPI VOID NTAPI ExFreePool(PVOID P);
NTSYSAPI VOID NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag);

/* ---- Spin locks ---- */

typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;

NTSYSAPI VOID NTAPI KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
/* The HAL's: acquiring raises to DISPATCH_LEVEL and returns the level
 * before; releasing lowers to NewIrql. */
NTSYSAPI KIRQL FASTCALL KfAcquireSpinLock(PKSPIN_LOCK SpinLock);
NTSYSAPI VOID FASTCALL KfReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
#define KeAcquireSpinLock(SpinLock, OldIrql) (*(OldIrql) = KfAcquireSpinLock(SpinLock))
#define KeReleaseSpinLock(SpinLock, NewIrql) KfReleaseSpinLock((SpinLock), (NewIrql))

/* Lists guarded by a spin lock; each call takes and releases the lock. The
 * insert routines return the former first (or last) entry, the remove
 * routine the removed one; NULL when the list was empty. */
NTSYSAPI PLIST_ENTRY NTAPI ExInterlockedInsertHeadList(PLIST_ENTRY ListHead,
                                                       PLIST_ENTRY ListEntry,
                                                       PKSPIN_LOCK Lock);
NTSYSAPI PLIST_ENTRY NTAPI ExInterlockedInsertTailList(PLIST_ENTRY ListHead,
                                                       PLIST_ENTRY ListEntry,
                                                       PKSPIN_LOCK Lock);
NTSYSAPI PLIST_ENTRY NTAPI ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead,
                                                       PKSPIN_LOCK Lock);

/* ---- Dispatcher objects and waits ---- */

typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Absolute;
    UCHAR Size; /* in LONGs */
    UCHAR Inserted;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

typedef enum _EVENT_TYPE {
    NotificationEvent,
    SynchronizationEvent
} EVENT_TYPE;

struct _KEVENT {
    DISPATCHER_HEADER Header;
};

typedef enum _WAIT_TYPE {
    WaitAll,
    WaitAny
} WAIT_TYPE;

typedef enum _KWAIT_REASON {
    Executive,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
    WrExecutive,
    WrFreePage,
    WrPageIn,
    WrPoolAllocation,
    WrDelayExecution,
    WrSuspended,
    WrUserRequest
} KWAIT_REASON;

typedef struct _KWAIT_BLOCK {
    LIST_ENTRY WaitListEntry;
    struct _KTHREAD *Thread;
    PVOID Object;
    struct _KWAIT_BLOCK *NextWaitBlock;
    USHORT WaitKey;
    USHORT WaitType;
} KWAIT_BLOCK, *PKWAIT_BLOCK, *PRKWAIT_BLOCK;

/* A wait on up to this many objects may pass no wait-block array. */
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1

NTSYSAPI VOID NTAPI KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
/* The Set, Reset and ReadState calls return the state before the call. */
NTSYSAPI LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
NTSYSAPI LONG NTAPI KeResetEvent(PRKEVENT Event);
NTSYSAPI VOID NTAPI KeClearEvent(PRKEVENT Event);
NTSYSAPI LONG NTAPI KeReadStateEvent(PRKEVENT Event);

/* Time-outs are in 100 ns units: negative relative, positive an absolute
 * system time, zero a poll, NULL no limit. */
NTSYSAPI NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                              KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                              PLARGE_INTEGER Timeout);
/* WaitAny reports STATUS_WAIT_0 plus the lowest signalled index. */
NTSYSAPI NTSTATUS NTAPI KeWaitForMultipleObjects(ULONG Count, PVOID Object[],
                                                 WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                                 KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                                 PLARGE_INTEGER Timeout,
                                                 PKWAIT_BLOCK WaitBlockArray);

/* ---- Time ---- */

NTSYSAPI NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                               PLARGE_INTEGER Interval);
/* 100 ns units since 1 January 1601 (UTC). */
NTSYSAPI VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime);

/* ---- Objects, handles and system threads ---- */

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

typedef VOID NTAPI KSTART_ROUTINE(PVOID StartContext);
typedef KSTART_ROUTINE *PKSTART_ROUTINE;

NTSYSAPI NTSTATUS NTAPI PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                                             POBJECT_ATTRIBUTES ObjectAttributes,
                                             HANDLE ProcessHandle, PCLIENT_ID ClientId,
                                             PKSTART_ROUTINE StartRoutine, PVOID StartContext);
/* Ends the calling system thread; returns only when the caller is not one. */
NTSYSAPI NTSTATUS NTAPI PsTerminateSystemThread(NTSTATUS ExitStatus);
NTSYSAPI NTSTATUS NTAPI ZwClose(HANDLE Handle);

#define SYNCHRONIZE 0x00100000L

typedef struct _OBJECT_TYPE *POBJECT_TYPE;

typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

/* A reference to the object behind a handle; it outlives the handle until
 * ObDereferenceObject. A thread object can be waited on: it is signalled
 * once the thread has ended. */
NTSYSAPI NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                                  POBJECT_TYPE ObjectType,
                                                  KPROCESSOR_MODE AccessMode, PVOID *Object,
                                                  POBJECT_HANDLE_INFORMATION HandleInformation);
NTSYSAPI LONG_PTR FASTCALL ObfDereferenceObject(PVOID Object);
#define ObDereferenceObject(Object) ObfDereferenceObject(Object)

/* ---- Device registry keys and values ---- */

#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2
#define PLUGPLAY_REGKEY_CURRENT_HWPROFILE 4

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation,
    KeyValueFullInformation,
    KeyValuePartialInformation
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength; /* bytes */
    WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

typedef struct _KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset; /* from the start of the record */
    ULONG DataLength;
    ULONG NameLength; /* bytes */
    WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

NTSYSAPI NTSTATUS NTAPI IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject,
                                                ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                                PHANDLE DevInstRegKey);
/* A short buffer gives STATUS_BUFFER_TOO_SMALL when not even the fixed
 * part fits and STATUS_BUFFER_OVERFLOW when the rest does not;
 * ResultLength always receives the length needed. */
NTSYSAPI NTSTATUS NTAPI ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                        KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                        PVOID KeyValueInformation, ULONG Length,
                                        PULONG ResultLength);

/* ---- Counted strings and memory ---- */

NTSYSAPI VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING DestinationString,
                                         PCWSTR SourceString);
NTSYSAPI BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING String1,
                                             PCUNICODE_STRING String2,
                                             BOOLEAN CaseInSensitive);
/* Base 0 reads a 0x, 0o or 0b prefix (decimal otherwise); 2, 8, 10 and 16
 * are taken as given. Skips leading white space, takes a sign, stops at
 * the first character that is not a digit of the base. */
NTSYSAPI NTSTATUS NTAPI RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base,
                                                  PULONG Value);
/* Number of leading bytes that are equal. */
NTSYSAPI SIZE_T NTAPI RtlCompareMemory(const VOID *Source1, const VOID *Source2,
                                       SIZE_T Length);

VEX_EXTERN_C_END

/* A field offset the platform publishes for its 32-bit build. */
#ifndef VEX_PUBLISHED_OFFSET32
#define VEX_PUBLISHED_OFFSET32(type, field, offset)                          \
    VEX_STATIC_ASSERT(sizeof(void *) != 4 || offsetof(type, field) == (offset), \
                      #type "." #field " must be at " #offset " in the 32-bit layout")
#endif

/* Published 32-bit sizes and offsets. */
VEX_PUBLISHED_SIZE32(LIST_ENTRY, 8);
VEX_PUBLISHED_SIZE32(UNICODE_STRING, 8);
VEX_PUBLISHED_SIZE32(LARGE_INTEGER, 8);
VEX_PUBLISHED_SIZE32(INTERFACE, 16);
VEX_PUBLISHED_SIZE32(DISPATCHER_HEADER, 16);
VEX_PUBLISHED_SIZE32(KEVENT, 16);
VEX_PUBLISHED_SIZE32(KWAIT_BLOCK, 24);
VEX_PUBLISHED_SIZE32(OBJECT_ATTRIBUTES, 24);
VEX_PUBLISHED_SIZE32(CLIENT_ID, 8);
VEX_PUBLISHED_SIZE32(KEY_VALUE_BASIC_INFORMATION, 16);
VEX_PUBLISHED_SIZE32(KEY_VALUE_FULL_INFORMATION, 24);
VEX_PUBLISHED_SIZE32(KEY_VALUE_PARTIAL_INFORMATION, 16);
VEX_PUBLISHED_OFFSET32(KEY_VALUE_FULL_INFORMATION, Name, 20);
VEX_PUBLISHED_OFFSET32(KEY_VALUE_PARTIAL_INFORMATION, Data, 12);

#include "platform/kernel_io.h"

#endif

/*
 * I/O manager records and routines: memory descriptor lists, driver and
 * device objects, I/O request packets with their stack locations, and the
 * calls that send and complete them. Included by platform/kernel.h.
 */
#ifndef VEX_PLATFORM_KERNEL_IO_H
#define VEX_PLATFORM_KERNEL_IO_H

#include "platform/kernel.h"

/* Lays out the records in which requests pass between drivers and the I/O manager, with the calls
   and inline helpers that move them. A sender allocates an IRP, whose stack locations follow it in
   memory, fills the next location and its completion routine, then sends it. IofCallDriver steps
   down to that location and enters the target through its driver's MajorFunction table; completion
   climbs back through the routines the senders left. The system reads and writes these same
   records, so field order and padding are binary contract, and the checks at the end stop a 32-bit
   build whose layout differs. */
VEX_EXTERN_C_BEGIN

/* Object type codes kept in the Type field of the I/O records. */
#define IO_TYPE_DEVICE 3
#define IO_TYPE_DRIVER 4
#define IO_TYPE_IRP 6

typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    /* The meaning depends on the request; for transfers it is usually the number of bytes moved. */
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

/* ---- Memory descriptor lists ---- */

struct _MDL {
    struct _MDL *Next;
    /* Covers more than this struct: the array of page frame numbers follows the fixed part in
       memory. */
    CSHORT Size;
    CSHORT MdlFlags;
    struct _EPROCESS *Process;
    /* Holds a usable address only while MdlFlags has MDL_MAPPED_TO_SYSTEM_VA or
       MDL_SOURCE_IS_NONPAGED_POOL set. */
    PVOID MappedSystemVa;
    PVOID StartVa;   /* page of the first byte */
    ULONG ByteCount;
    ULONG ByteOffset; /* of the first byte within that page */
};

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004

/* StartVa 0x12345000 with ByteOffset 0x678 gives 0x12345678. The result is an address in the
   context the buffer was described in, so for a user buffer it means nothing in another process.
   Mdl is evaluated twice, so pass no expression with side effects. */
#define MmGetMdlVirtualAddress(Mdl) ((PVOID)((PCHAR)((Mdl)->StartVa) + (Mdl)->ByteOffset))
#define MmGetMdlByteCount(Mdl) ((Mdl)->ByteCount)
#define MmGetMdlByteOffset(Mdl) ((Mdl)->ByteOffset)

/* ---- Kernel records embedded in device objects and IRPs ---- */

struct _KDPC;
/* The tags are declared at file scope because the routine types below use them before the records
   exist. In C, a tag first seen in a parameter list is local to that prototype and would not match
   the later record. */
struct _KAPC;

typedef struct _KDEVICE_QUEUE_ENTRY {
    LIST_ENTRY DeviceListEntry;
    ULONG SortKey;
    BOOLEAN Inserted;
} KDEVICE_QUEUE_ENTRY, *PKDEVICE_QUEUE_ENTRY;

/* Lock guards both the list and Busy. An insert into an idle queue only marks it busy and leaves
   the entry out, so the caller starts that request itself. */
typedef struct _KDEVICE_QUEUE {
    CSHORT Type;
    CSHORT Size;
    LIST_ENTRY DeviceListHead;
    KSPIN_LOCK Lock;
    BOOLEAN Busy;
} KDEVICE_QUEUE, *PKDEVICE_QUEUE;

/* Runs at DISPATCH_LEVEL, so it must not wait or touch paged memory. */
typedef VOID NTAPI KDEFERRED_ROUTINE(struct _KDPC *Dpc, PVOID DeferredContext,
                                     PVOID SystemArgument1, PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE *PKDEFERRED_ROUTINE;

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData;
} KDPC, *PKDPC, *PRKDPC;

typedef VOID NTAPI KNORMAL_ROUTINE(PVOID NormalContext, PVOID SystemArgument1,
                                   PVOID SystemArgument2);
typedef KNORMAL_ROUTINE *PKNORMAL_ROUTINE;
/* Receives the normal routine and its arguments by address, so it can replace them, or clear the
   routine, before the normal routine runs. */
typedef VOID NTAPI KKERNEL_ROUTINE(struct _KAPC *Apc, PKNORMAL_ROUTINE *NormalRoutine,
                                   PVOID *NormalContext, PVOID *SystemArgument1,
                                   PVOID *SystemArgument2);
typedef KKERNEL_ROUTINE *PKKERNEL_ROUTINE;
typedef VOID NTAPI KRUNDOWN_ROUTINE(struct _KAPC *Apc);
typedef KRUNDOWN_ROUTINE *PKRUNDOWN_ROUTINE;

typedef struct _KAPC {
    CSHORT Type;
    CSHORT Size;
    ULONG Spare0;
    struct _KTHREAD *Thread;
    LIST_ENTRY ApcListEntry;
    PKKERNEL_ROUTINE KernelRoutine;
    PKRUNDOWN_ROUTINE RundownRoutine;
    PKNORMAL_ROUTINE NormalRoutine;
    PVOID NormalContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    CCHAR ApcStateIndex;
    KPROCESSOR_MODE ApcMode;
    BOOLEAN Inserted;
} KAPC, *PKAPC, *PRKAPC;

typedef enum _IO_ALLOCATION_ACTION {
    KeepObject = 1,
    DeallocateObject,
    DeallocateObjectKeepRegisters
} IO_ALLOCATION_ACTION;

/* The returned action tells the system whether the adapter or controller stays allocated after the
   routine ends. */
typedef IO_ALLOCATION_ACTION NTAPI DRIVER_CONTROL(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                                  PVOID MapRegisterBase, PVOID Context);
typedef DRIVER_CONTROL *PDRIVER_CONTROL;

typedef struct _WAIT_CONTEXT_BLOCK {
    KDEVICE_QUEUE_ENTRY WaitQueueEntry;
    PDRIVER_CONTROL DeviceRoutine;
    PVOID DeviceContext;
    ULONG NumberOfMapRegisters;
    PVOID DeviceObject;
    PVOID CurrentIrp;
    PKDPC BufferChainingDpc;
} WAIT_CONTEXT_BLOCK, *PWAIT_CONTEXT_BLOCK;

/* ---- Driver and device objects ---- */

#define IRP_MJ_PNP 0x1B
/* The highest function code, not a count, so tables indexed by major function need one entry more. */
#define IRP_MJ_MAXIMUM_FUNCTION 0x1B
#define IRP_MN_QUERY_INTERFACE 0x08

typedef ULONG DEVICE_TYPE;

typedef NTSTATUS NTAPI DRIVER_DISPATCH(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_DISPATCH *PDRIVER_DISPATCH;
typedef NTSTATUS NTAPI DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject,
                                         PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE *PDRIVER_INITIALIZE;
typedef VOID NTAPI DRIVER_STARTIO(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_STARTIO *PDRIVER_STARTIO;
typedef VOID NTAPI DRIVER_UNLOAD(PDRIVER_OBJECT DriverObject);
typedef DRIVER_UNLOAD *PDRIVER_UNLOAD;
typedef NTSTATUS NTAPI DRIVER_ADD_DEVICE(PDRIVER_OBJECT DriverObject,
                                         PDEVICE_OBJECT PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE *PDRIVER_ADD_DEVICE;
typedef VOID NTAPI DRIVER_CANCEL(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_CANCEL *PDRIVER_CANCEL;

typedef struct _DRIVER_EXTENSION {
    PDRIVER_OBJECT DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
    ULONG Count;
    UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

struct _DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject; /* first of the driver's device objects */
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    struct _FAST_IO_DISPATCH *FastIoDispatch;
    PDRIVER_INITIALIZE DriverInit;
    PDRIVER_STARTIO DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    /* Indexed by a location's MajorFunction: 0x1B + 1 makes 28 entries. In the 32-bit layout they
       start at offset 56 and take 28 * 4 = 112 bytes, which gives the published size of 168. */
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct _DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice; /* next device object of the same driver */
    /* The device layered directly above this one, in contrast to NextDevice, which links devices
       of one driver. */
    PDEVICE_OBJECT AttachedDevice;
    PIRP CurrentIrp;
    struct _IO_TIMER *Timer;
    ULONG Flags;
    ULONG Characteristics;
    struct _VPB *Vpb;
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    CCHAR StackSize; /* stack locations an IRP sent to it needs */
    union {
        LIST_ENTRY ListEntry;
        /* The larger member: its 40 bytes in the 32-bit layout set the union's size and so the
           offsets of the fields after it. */
        WAIT_CONTEXT_BLOCK Wcb;
    } Queue;
    ULONG AlignmentRequirement;
    KDEVICE_QUEUE DeviceQueue;
    KDPC Dpc;
    ULONG ActiveThreadCount;
    PVOID SecurityDescriptor;
    KEVENT DeviceLock;
    USHORT SectorSize;
    USHORT Spare1;
    struct _DEVOBJ_EXTENSION *DeviceObjectExtension;
    PVOID Reserved;
};

/* ---- I/O request packets ---- */

/* Control bits of a stack location. */
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

/* Can run at DISPATCH_LEVEL and in an arbitrary thread, so it must not rely on the sender's
   context. A driver that frees its own IRP here must return STATUS_MORE_PROCESSING_REQUIRED, or
   the walk would go on using freed memory. */
typedef NTSTATUS NTAPI IO_COMPLETION_ROUTINE(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                             PVOID Context);
typedef IO_COMPLETION_ROUTINE *PIO_COMPLETION_ROUTINE;

typedef VOID NTAPI IO_APC_ROUTINE(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                  ULONG Reserved);
typedef IO_APC_ROUTINE *PIO_APC_ROUTINE;

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    /* MajorFunction and MinorFunction decide which member applies. Both take 16 bytes in the
       32-bit layout. */
    union {
        struct {
            const GUID *InterfaceType;
            USHORT Size;
            USHORT Version;
            /* Points to the sender's record, which the provider fills in; Size gives that record's
               length. */
            PINTERFACE Interface;
            PVOID InterfaceSpecificData;
        } QueryInterface;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    struct _FILE_OBJECT *FileObject;
    /* Left here by the sender, the driver above, and not by the driver that handles this location. */
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

struct _IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union {
        struct _IRP *MasterIrp;
        LONG IrpCount;
        PVOID SystemBuffer;
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    /* The completing driver sets this before IofCompleteRequest, since completion routines and the
       final requester take the result from here. */
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    /* During completion this reflects SL_PENDING_RETURNED of the location just left, so a
       completion routine can pass the mark upwards with IoMarkIrpPending. */
    BOOLEAN PendingReturned;
    CHAR StackCount;
    CHAR CurrentLocation; /* 1-based; StackCount + 1 before the first send */
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    CCHAR ApcEnvironment;
    UCHAR AllocationFlags;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    union {
        struct {
            PIO_APC_ROUTINE UserApcRoutine;
            PVOID UserApcContext;
        } AsynchronousParameters;
        LARGE_INTEGER AllocationSize;
    } Overlay;
    PDRIVER_CANCEL CancelRoutine;
    PVOID UserBuffer;
    /* The members share storage and serve different stages: Overlay while drivers handle the IRP,
       Apc while completion is delivered to the requesting thread. In the 32-bit layout Apc is the
       largest, 48 bytes from offset 64, which gives the published 112. */
    union {
        struct {
            union {
                KDEVICE_QUEUE_ENTRY DeviceQueueEntry;
                struct {
                    /* Shares storage with DeviceQueueEntry, so values kept here are lost if the
                       IRP goes into a device queue. */
                    PVOID DriverContext[4];
                };
            };
            struct _ETHREAD *Thread;
            PCHAR AuxiliaryBuffer;
            struct {
                LIST_ENTRY ListEntry;
                union {
                    PIO_STACK_LOCATION CurrentStackLocation;
                    ULONG PacketType;
                };
            };
            struct _FILE_OBJECT *OriginalFileObject;
        } Overlay;
        KAPC Apc;
        PVOID CompletionKey;
    } Tail;
};

/* Bytes of an IRP with StackSize stack locations after it. */
#define IoSizeOfIrp(StackSize) \
    ((USHORT)(sizeof(IRP) + ((StackSize) * (sizeof(IO_STACK_LOCATION)))))

/* StackSize must be at least the target device's StackSize. Returns NULL when memory runs out; an
   IRP obtained here is released with IoFreeIrp. */
NTSYSAPI PIRP NTAPI IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
NTSYSAPI VOID NTAPI IoFreeIrp(PIRP Irp);
/* Moves the IRP to its next stack location and calls the dispatch routine
 * of the device's driver for that location's major function. */
NTSYSAPI NTSTATUS FASTCALL IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
/* Runs the completion routines from the current stack location upwards;
 * one returning STATUS_MORE_PROCESSING_REQUIRED stops the walk. */
NTSYSAPI VOID FASTCALL IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);

#define IoCallDriver(DeviceObject, Irp) IofCallDriver((DeviceObject), (Irp))
/* The IRP may already be freed when this returns, so read what is needed from it beforehand. */
#define IoCompleteRequest(Irp, PriorityBoost) IofCompleteRequest((Irp), (PriorityBoost))

/* Valid only once the IRP has been sent. In a new one with three locations the pointer stands just
   past the last, at 112 + 3 * 36 = 220 bytes in the 32-bit layout. */
static inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp)
{
    return Irp->Tail.Overlay.CurrentStackLocation;
}

static inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp)
{
    /* Locations are used from the highest address down, so the next one lies below. Nothing checks
       that one is left; the allocation's StackSize has to ensure it. */
    return Irp->Tail.Overlay.CurrentStackLocation - 1;
}

/* Sets the routine the next (lower) driver's completion will call. */
static inline VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                          PVOID Context, BOOLEAN InvokeOnSuccess,
                                          BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel)
{
    /* Must run before IoCallDriver, which makes this location the current one. */
    PIO_STACK_LOCATION Next = IoGetNextIrpStackLocation(Irp);
    Next->CompletionRoutine = CompletionRoutine;
    Next->Context = Context;
    /* Clearing comes first so that no stale bits survive. Success and error without cancel then
       give 0x40 | 0x80 = 0xC0; with all three FALSE the routine is not called. */
    Next->Control = 0;
    if (InvokeOnSuccess)
        Next->Control |= SL_INVOKE_ON_SUCCESS;
    if (InvokeOnError)
        Next->Control |= SL_INVOKE_ON_ERROR;
    if (InvokeOnCancel)
        Next->Control |= SL_INVOKE_ON_CANCEL;
}

/* A dispatch routine that returns STATUS_PENDING marks the IRP first. */
static inline VOID IoMarkIrpPending(PIRP Irp)
{
    /* Mark before queueing or handing on the IRP, as it may be completed, and gone, before the
       dispatch routine returns. */
    IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
}

VEX_EXTERN_C_END

/* Published 32-bit sizes and the offsets the system relies on. */
VEX_PUBLISHED_SIZE32(IO_STATUS_BLOCK, 8);
VEX_PUBLISHED_SIZE32(MDL, 28);
VEX_PUBLISHED_SIZE32(KDEVICE_QUEUE_ENTRY, 16);
VEX_PUBLISHED_SIZE32(KDEVICE_QUEUE, 20);
VEX_PUBLISHED_SIZE32(KDPC, 32);
VEX_PUBLISHED_SIZE32(KAPC, 48);
VEX_PUBLISHED_SIZE32(WAIT_CONTEXT_BLOCK, 40);
VEX_PUBLISHED_SIZE32(DRIVER_OBJECT, 168);
VEX_PUBLISHED_SIZE32(DEVICE_OBJECT, 184);
VEX_PUBLISHED_SIZE32(IO_STACK_LOCATION, 36);
VEX_PUBLISHED_SIZE32(IRP, 112);

/* These offsets are compared only where pointers are 4 bytes wide; other builds pass whatever the
   layout. */
VEX_PUBLISHED_OFFSET32(MDL, ByteOffset, 24);
VEX_PUBLISHED_OFFSET32(DRIVER_OBJECT, DriverExtension, 24);
VEX_PUBLISHED_OFFSET32(DRIVER_OBJECT, MajorFunction, 56);
VEX_PUBLISHED_OFFSET32(DEVICE_OBJECT, DeviceExtension, 40);
VEX_PUBLISHED_OFFSET32(DEVICE_OBJECT, StackSize, 48);
VEX_PUBLISHED_OFFSET32(DEVICE_OBJECT, DeviceLock, 156);
VEX_PUBLISHED_OFFSET32(IO_STACK_LOCATION, Parameters, 4);
VEX_PUBLISHED_OFFSET32(IO_STACK_LOCATION, DeviceObject, 20);
VEX_PUBLISHED_OFFSET32(IO_STACK_LOCATION, CompletionRoutine, 28);
VEX_PUBLISHED_OFFSET32(IRP, MdlAddress, 4);
VEX_PUBLISHED_OFFSET32(IRP, IoStatus, 24);
VEX_PUBLISHED_OFFSET32(IRP, StackCount, 34);
VEX_PUBLISHED_OFFSET32(IRP, CurrentLocation, 35);
VEX_PUBLISHED_OFFSET32(IRP, Cancel, 36);
/* The inline stack helpers compile this offset into the driver, so a shift would make them follow
   a wrong pointer. */
VEX_PUBLISHED_OFFSET32(IRP, Tail.Overlay.CurrentStackLocation, 96);

#endif

/*
 * Header-only kernel helpers: doubly linked lists, memory block macros,
 * no-fence (relaxed) access to fields shared without a lock, and the
 * interlocked operations. Included by platform/kernel.h.
 */
#ifndef VEX_PLATFORM_KERNEL_RTL_H
#define VEX_PLATFORM_KERNEL_RTL_H

#include <string.h>

#include "platform/types.h"

/* ---- Doubly linked lists with a list head ---- */

static inline VOID InitializeListHead(PLIST_ENTRY ListHead)
{
    ListHead->Flink = ListHead->Blink = ListHead;
}

static inline BOOLEAN IsListEmpty(const LIST_ENTRY *ListHead)
{
    return (BOOLEAN)(ListHead->Flink == ListHead);
}

/* Unlinks Entry; TRUE when the list it was on is now empty. */
static inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry)
{
    PLIST_ENTRY Flink = Entry->Flink;
    PLIST_ENTRY Blink = Entry->Blink;
    Blink->Flink = Flink;
    Flink->Blink = Blink;
    return (BOOLEAN)(Flink == Blink);
}

/* Removing from an empty list returns the head itself. */
static inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead)
{
    PLIST_ENTRY Entry = ListHead->Flink;
    PLIST_ENTRY Flink = Entry->Flink;
    ListHead->Flink = Flink;
    Flink->Blink = ListHead;
    return Entry;
}

static inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead)
{
    PLIST_ENTRY Entry = ListHead->Blink;
    PLIST_ENTRY Blink = Entry->Blink;
    ListHead->Blink = Blink;
    Blink->Flink = ListHead;
    return Entry;
}

static inline VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    PLIST_ENTRY Flink = ListHead->Flink;
    Entry->Flink = Flink;
    Entry->Blink = ListHead;
    Flink->Blink = Entry;
    ListHead->Flink = Entry;
}

static inline VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    PLIST_ENTRY Blink = ListHead->Blink;
    Entry->Flink = ListHead;
    Entry->Blink = Blink;
    Blink->Flink = Entry;
    ListHead->Blink = Entry;
}

/* ---- Memory blocks ---- */

#define RtlCopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
#define RtlFillMemory(Destination, Length, Fill) memset((Destination), (Fill), (Length))
#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))
/* Through the kernel's own comparison: the kernel exports no memcmp. */
#define RtlEqualMemory(Destination, Source, Length) \
    (RtlCompareMemory((Destination), (Source), (Length)) == (SIZE_T)(Length))

/* ---- No-fence access: atomic, unordered loads and stores ---- */

#define VEX_NOFENCE_ACCESSORS(ReadName, WriteName, type)                         \
    static inline type ReadName(type const volatile *Source)                     \
    {                                                                            \
        return __atomic_load_n(Source, __ATOMIC_RELAXED);                        \
    }                                                                            \
    static inline VOID WriteName(type volatile *Destination, type Value)         \
    {                                                                            \
        __atomic_store_n(Destination, Value, __ATOMIC_RELAXED);                  \
    }

VEX_NOFENCE_ACCESSORS(ReadNoFence, WriteNoFence, LONG)
VEX_NOFENCE_ACCESSORS(ReadLongNoFence, WriteLongNoFence, LONG)
VEX_NOFENCE_ACCESSORS(ReadULongNoFence, WriteULongNoFence, ULONG)
VEX_NOFENCE_ACCESSORS(ReadNoFence8, WriteNoFence8, CHAR)
VEX_NOFENCE_ACCESSORS(ReadUCharNoFence, WriteUCharNoFence, UCHAR)
VEX_NOFENCE_ACCESSORS(ReadBooleanNoFence, WriteBooleanNoFence, BOOLEAN)
VEX_NOFENCE_ACCESSORS(ReadNoFence16, WriteNoFence16, SHORT)
VEX_NOFENCE_ACCESSORS(ReadUShortNoFence, WriteUShortNoFence, USHORT)
VEX_NOFENCE_ACCESSORS(ReadNoFence64, WriteNoFence64, LONGLONG)
VEX_NOFENCE_ACCESSORS(ReadLong64NoFence, WriteLong64NoFence, LONGLONG)
VEX_NOFENCE_ACCESSORS(ReadULong64NoFence, WriteULong64NoFence, ULONGLONG)
VEX_NOFENCE_ACCESSORS(ReadLongPtrNoFence, WriteLongPtrNoFence, LONG_PTR)
VEX_NOFENCE_ACCESSORS(ReadULongPtrNoFence, WriteULongPtrNoFence, ULONG_PTR)
VEX_NOFENCE_ACCESSORS(ReadPointerNoFence, WritePointerNoFence, PVOID)

#undef VEX_NOFENCE_ACCESSORS

/* ---- Interlocked operations: atomic and fully ordered ---- */

static inline LONG InterlockedIncrement(LONG volatile *Addend)
{
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

static inline LONG InterlockedDecrement(LONG volatile *Addend)
{
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

/* Returns the value before the addition. */
static inline LONG InterlockedExchangeAdd(LONG volatile *Addend, LONG Value)
{
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}

/* Returns the value it replaced. */
static inline LONG InterlockedExchange(LONG volatile *Target, LONG Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

/* Stores ExChange when *Destination equals Comperand; returns the value
 * found there either way. */
static inline LONG InterlockedCompareExchange(LONG volatile *Destination, LONG ExChange,
                                              LONG Comperand)
{
    __atomic_compare_exchange_n(Destination, &Comperand, ExChange, 0, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comperand;
}

static inline PVOID InterlockedExchangePointer(PVOID volatile *Target, PVOID Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

static inline PVOID InterlockedCompareExchangePointer(PVOID volatile *Destination,
                                                      PVOID ExChange, PVOID Comperand)
{
    __atomic_compare_exchange_n(Destination, &Comperand, ExChange, 0, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comperand;
}

#endif

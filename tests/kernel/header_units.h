/*
 * The same uses of platform/kernel.h compiled by each kind of unit: strict
 * C11 (header_c.c), kernel-mode C++ (header_system.cpp) and the tests'
 * ordinary C++, so a test can compare what each one sees and does.
 */
#ifndef VEX_TESTS_KERNEL_HEADER_UNITS_H
#define VEX_TESTS_KERNEL_HEADER_UNITS_H

#include "platform/kernel.h"

/* C linkage lets C++ callers link to functions defined in the C unit, and makes both sides agree
   on the names. */
VEX_EXTERN_C_BEGIN

/* Sizes and offsets of the records, as each unit's compiler lays them out. */
#define VEX_KERNEL_LAYOUT_PROBES(X)                                       \
    X(sizeof(KIRQL)) X(sizeof(KSPIN_LOCK)) X(sizeof(POOL_TYPE))            \
    X(sizeof(EVENT_TYPE)) X(sizeof(KEVENT))                                \
    X(offsetof(KEVENT, Header.SignalState)) X(sizeof(KWAIT_BLOCK))         \
    X(sizeof(OBJECT_ATTRIBUTES)) X(sizeof(CLIENT_ID))                      \
    X(sizeof(IO_STATUS_BLOCK)) X(sizeof(MDL)) X(offsetof(MDL, ByteCount))  \
    X(sizeof(IRP)) X(offsetof(IRP, MdlAddress)) X(offsetof(IRP, IoStatus)) \
    X(offsetof(IRP, StackCount)) X(offsetof(IRP, CurrentLocation))         \
    X(offsetof(IRP, Cancel)) X(offsetof(IRP, Tail.Overlay.CurrentStackLocation)) \
    X(sizeof(IO_STACK_LOCATION))                                           \
    X(offsetof(IO_STACK_LOCATION, Parameters.QueryInterface.Version))     \
    X(offsetof(IO_STACK_LOCATION, Parameters.QueryInterface.Interface))   \
    X(offsetof(IO_STACK_LOCATION, DeviceObject))                           \
    X(offsetof(IO_STACK_LOCATION, CompletionRoutine))                      \
    X(offsetof(IO_STACK_LOCATION, Context)) X(sizeof(DEVICE_OBJECT))       \
    X(offsetof(DEVICE_OBJECT, DeviceExtension))                            \
    X(offsetof(DEVICE_OBJECT, StackSize)) X(sizeof(DRIVER_OBJECT))         \
    X(offsetof(DRIVER_OBJECT, MajorFunction))                              \
    X(sizeof(KEY_VALUE_FULL_INFORMATION))                                  \
    X(offsetof(KEY_VALUE_FULL_INFORMATION, Name))

typedef struct _KERNEL_LAYOUT {
    size_t Count;
    /* Borrowed from the reporting unit's static array, so the receiver must not free it. */
    const size_t *Values;
} KERNEL_LAYOUT;

KERNEL_LAYOUT KernelLayoutInC(void);
KERNEL_LAYOUT KernelLayoutInSystemCode(void);

/* What the header helpers gave when a unit ran HelperScenario. */
typedef struct _HELPER_OUTCOME {
    BOOLEAN EmptyAtStart;
    LONG RemovedTail;
    BOOLEAN EmptyAfterMiddleRemoval;
    LONG Drained[3];
    BOOLEAN HeadOfEmptyIsHead;
    BOOLEAN EmptyAfterOnlyEntryRemoved;
    LONG Increment, Decrement, ExchangeOld, CompareMissOld, CompareHitOld, ExchangeAddOld, Final;
    BOOLEAN PointerSwapped;
    LONG NoFence;
    BOOLEAN NoFence64;
    BOOLEAN MemoryAsWritten;
} HELPER_OUTCOME;

void RunHelpersInC(HELPER_OUTCOME *Outcome);
void RunHelpersInSystemCode(HELPER_OUTCOME *Outcome);

typedef struct _HELPER_ITEM {
    LIST_ENTRY Link;
    LONG Value;
} HELPER_ITEM;

/* Entry must be the Link of a HELPER_ITEM. The list head is a bare LIST_ENTRY, so a removal that
   may return the head must not be passed here. */
static inline LONG ItemValue(PLIST_ENTRY Entry)
{
    return CONTAINING_RECORD(Entry, HELPER_ITEM, Link)->Value;
}

/* Being static inline in a header, this is compiled afresh in each unit that calls it, so the
   helpers it uses are tested as that unit's compiler sees them. It only records results; the
   expected values are in the test. */
static inline void HelperScenario(HELPER_OUTCOME *Outcome)
{
    LIST_ENTRY head;
    HELPER_ITEM items[4] = {{{NULL, NULL}, 1}, {{NULL, NULL}, 2}, {{NULL, NULL}, 3}, {{NULL, NULL}, 4}};
    LONG counter = 5;
    PVOID pointer = NULL;
    LONG flag = 0;
    ULONGLONG wide = 0;
    UCHAR bytes[8];
    const UCHAR expected[8] = {0, 0, 0, 0, 'x', 'x', 'y', 'y'};
    int i;

    InitializeListHead(&head);
    Outcome->EmptyAtStart = IsListEmpty(&head);
    InsertTailList(&head, &items[1].Link);
    InsertTailList(&head, &items[2].Link);
    InsertHeadList(&head, &items[0].Link);
    InsertTailList(&head, &items[3].Link);
    Outcome->RemovedTail = ItemValue(RemoveTailList(&head));         /* 1 2 3 */
    /* Items 1 and 3 are still linked, so the removal reports FALSE: the list has not become empty. */
    Outcome->EmptyAfterMiddleRemoval = RemoveEntryList(&items[1].Link); /* 1 3 */
    /* An unlinked entry can go straight back in, because insertion writes both of its links.
       Draining in the order 1, 3, 2 then shows that the middle removal joined its neighbours
       correctly. */
    InsertTailList(&head, &items[1].Link);                           /* 1 3 2 */
    for (i = 0; i < 3; ++i)
        Outcome->Drained[i] = ItemValue(RemoveHeadList(&head));
    /* The head of an empty list points to itself, so removing from it yields the head and changes
       nothing. */
    Outcome->HeadOfEmptyIsHead = RemoveHeadList(&head) == &head;
    InsertHeadList(&head, &items[3].Link);
    /* Here the entry is the only one, so the removal reports TRUE, the opposite case to the middle
       removal above. */
    Outcome->EmptyAfterOnlyEntryRemoved = RemoveEntryList(&items[3].Link);

    /* The counter starts at 5. Increment and decrement return the new value, 6 and then 5; the
       calls after them return the value from before. The exchange returns 5 and leaves 9, and
       adding 10 at the end returns 1 and leaves 11. */
    Outcome->Increment = InterlockedIncrement(&counter);
    Outcome->Decrement = InterlockedDecrement(&counter);
    Outcome->ExchangeOld = InterlockedExchange(&counter, 9);
    /* The new value comes before the comparand. Comparing 9 with 7 misses and leaves 9 in place;
       the next call compares with 9, hits and stores 1. Both return 9, so only the later results
       show which one stored. */
    Outcome->CompareMissOld = InterlockedCompareExchange(&counter, 1, 7);
    Outcome->CompareHitOld = InterlockedCompareExchange(&counter, 1, 9);
    Outcome->ExchangeAddOld = InterlockedExchangeAdd(&counter, 10);
    Outcome->Final = counter;
    Outcome->PointerSwapped =
        InterlockedExchangePointer(&pointer, &head) == NULL && pointer == (PVOID)&head;

    WriteNoFence(&flag, 3);
    Outcome->NoFence = ReadNoFence(&flag);
    /* The value needs more than 32 bits, so a store or load that dropped the upper half would be
       noticed. */
    WriteULong64NoFence(&wide, 0x123456789ULL);
    Outcome->NoFence64 = ReadULong64NoFence(&wide) == 0x123456789ULL;

    /* The length comes before the fill byte, unlike in memset. The three writes overlap on
       purpose: eight 'y', then 'x' over the first six, then zero over the first four, leaving four
       zeros, two 'x' and two 'y'. A wrong length in one of them would move a boundary. */
    RtlFillMemory(bytes, sizeof bytes, 'y');
    RtlFillMemory(bytes, 6, 'x');
    RtlZeroMemory(bytes, 4);
    Outcome->MemoryAsWritten = RtlEqualMemory(bytes, expected, sizeof bytes);
}

VEX_EXTERN_C_END

#endif

// The wrapped calls and callbacks of a broken module, each through its
// hook; the hooks a module does not define pass everything on.
#include "tests/check/broken/support.h"

// An ordinary definition in a module takes precedence over a weak one at link time, so a module
// defines just the hooks it changes and the others still resolve.
#define WEAK __attribute__((weak))

extern "C" {
// With the linker's symbol wrapping, the driver's call of a wrapped name lands in its __wrap_
// function, and the __real_ name reaches the original. C linkage keeps both names unmangled, so
// they match what the linker looks for.
NTSTATUS STREAMAPI __real_StreamClassRegisterAdapter(PVOID Argument1, PVOID Argument2,
                                                     PHW_INITIALIZATION_DATA Data);
VOID STREAMAPI __real_StreamClassStreamNotification(
    STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE Type, PHW_STREAM_OBJECT Object, ...);
VOID STREAMAPI __real_StreamClassDeviceNotification(
    STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE Type, PVOID Extension, ...);
NTSTATUS STREAMAPI __real_StreamClassRegisterFilterWithNoKSPins(
    PDEVICE_OBJECT Device, const GUID *Category, ULONG PinCount, BOOL *PinDirection,
    KSPIN_MEDIUM *Mediums, GUID *Categories);
VOID NTAPI __real_ExFreePool(PVOID Block);
VOID NTAPI __real_ExFreePoolWithTag(PVOID Block, ULONG Tag);
}

namespace {

// The copy of the device property tables DevicePropertyItemToChange makes.
const ULONG kMostSets = 8;
// The items of all sets share one array, so this limits their sum, not the count of each set.
const ULONG kMostItems = 64;
KSPROPERTY_SET CopiedSets[kMostSets];
KSPROPERTY_ITEM CopiedItems[kMostItems];

// The callbacks the driver registered, and those of each stream number it
// set at its last open.
PHW_RECEIVE_DEVICE_SRB DriverReceivePacket;
PHW_CANCEL_SRB DriverCancelPacket;
PHW_REQUEST_TIMEOUT_HANDLER DriverTimeoutPacket;
const ULONG kMostStreams = 8;
PHW_RECEIVE_STREAM_DATA_SRB DriverReceiveData[kMostStreams];
PHW_RECEIVE_STREAM_CONTROL_SRB DriverReceiveControl[kMostStreams];
PHW_EVENT_ROUTINE DriverEventRoutine[kMostStreams];

VOID STREAMAPI ReceiveData(PHW_STREAM_REQUEST_BLOCK Srb)
{
    HookReceiveDataPacket(Srb);
}

VOID STREAMAPI ReceiveControl(PHW_STREAM_REQUEST_BLOCK Srb)
{
    HookReceiveControlPacket(Srb);
}

NTSTATUS STREAMAPI EventRoutine(PHW_EVENT_DESCRIPTOR Descriptor)
{
    return HookEventRoutine(Descriptor);
}

// An open stream's callbacks go through their hooks.
VOID HookStreamCallbacks(PHW_STREAM_OBJECT Object)
{
    const ULONG Number = Object->StreamNumber;
    if (Number >= kMostStreams || Object->ReceiveDataPacket == NULL ||
        Object->ReceiveControlPacket == NULL || Object->ReceiveDataPacket == ReceiveData)
        return;
    DriverReceiveData[Number] = Object->ReceiveDataPacket;
    DriverReceiveControl[Number] = Object->ReceiveControlPacket;
    DriverEventRoutine[Number] = Object->HwEventRoutine;
    Object->ReceiveDataPacket = ReceiveData;
    Object->ReceiveControlPacket = ReceiveControl;
    if (Object->HwEventRoutine != NULL)
        Object->HwEventRoutine = EventRoutine;
}

VOID STREAMAPI ReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    // The host may let go of the open once it is complete.
    PHW_STREAM_OBJECT Opened = Srb->Command == SRB_OPEN_STREAM ? Srb->StreamObject : NULL;
    HookReceivePacket(Srb);
    if (Opened != NULL)
        HookStreamCallbacks(Opened);
}

VOID STREAMAPI CancelPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    HookCancelPacket(Srb);
}

VOID STREAMAPI TimeoutPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    HookTimeoutPacket(Srb);
}

}  // namespace

extern "C" {

// A hook that replaces the default still has to end in PassRegisterAdapter: that is where the
// driver's callbacks are saved and the wrappers put in.
NTSTATUS STREAMAPI __wrap_StreamClassRegisterAdapter(PVOID Argument1, PVOID Argument2,
                                                     PHW_INITIALIZATION_DATA Data)
{
    return HookRegisterAdapter(Argument1, Argument2, Data);
}

VOID STREAMAPI __wrap_StreamClassStreamNotification(
    STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE Type, PHW_STREAM_OBJECT Object, ...)
{
    __builtin_va_list Arguments;
    __builtin_va_start(Arguments, Object);
    if (Type == StreamRequestComplete) {
        PHW_STREAM_REQUEST_BLOCK Srb = __builtin_va_arg(Arguments, PHW_STREAM_REQUEST_BLOCK);
        __builtin_va_end(Arguments);
        HookStreamRequestComplete(Object, Srb);
        return;
    }
    // The driver signals events and completes requests, nothing else.
    if (Type == SignalStreamEvent) {
        PKSEVENT_ENTRY Entry = __builtin_va_arg(Arguments, PKSEVENT_ENTRY);
        __builtin_va_end(Arguments);
        PassSignalStreamEvent(Object, Entry);
        return;
    }
    const GUID *Set = __builtin_va_arg(Arguments, const GUID *);
    ULONG Id = __builtin_va_arg(Arguments, ULONG);
    __builtin_va_end(Arguments);
    HookSignalStreamEvents(Object, Set, Id);
}

VOID STREAMAPI __wrap_StreamClassDeviceNotification(
    STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE Type, PVOID Extension, ...)
{
    __builtin_va_list Arguments;
    __builtin_va_start(Arguments, Extension);
    PHW_STREAM_REQUEST_BLOCK Srb = __builtin_va_arg(Arguments, PHW_STREAM_REQUEST_BLOCK);
    __builtin_va_end(Arguments);
    (void)Type;  // the driver only completes requests this way
    HookDeviceRequestComplete(Extension, Srb);
}

NTSTATUS STREAMAPI __wrap_StreamClassRegisterFilterWithNoKSPins(
    PDEVICE_OBJECT Device, const GUID *Category, ULONG PinCount, BOOL *PinDirection,
    KSPIN_MEDIUM *Mediums, GUID *Categories)
{
    return HookRegisterFilter(Device, Category, PinCount, PinDirection, Mediums, Categories);
}

// WithTag, not a zero tag, marks the untagged call, so PassFreePool can pick the same kernel
// routine the driver called.
VOID NTAPI __wrap_ExFreePool(PVOID Block)
{
    HookFreePool(Block, 0, FALSE);
}

VOID NTAPI __wrap_ExFreePoolWithTag(PVOID Block, ULONG Tag)
{
    HookFreePool(Block, Tag, TRUE);
}

}  // extern "C"

// Every callback of the registration goes through its hook.
NTSTATUS PassRegisterAdapter(PVOID DriverObject, PVOID RegistryPath, PHW_INITIALIZATION_DATA Data)
{
    // The driver's pointers are saved before the record is overwritten, because the Pass functions
    // call through them. Both steps come before the real registration, which is given the changed
    // record.
    DriverReceivePacket = Data->HwReceivePacket;
    DriverCancelPacket = Data->HwCancelPacket;
    DriverTimeoutPacket = Data->HwRequestTimeoutHandler;
    Data->HwReceivePacket = ReceivePacket;
    // A callback the driver left null stays null for the host. Installing the wrapper anyway would
    // lead to a call through a null pointer in PassCancelPacket; the timeout handler is treated
    // alike.
    Data->HwCancelPacket = DriverCancelPacket != NULL ? CancelPacket : NULL;
    Data->HwRequestTimeoutHandler = DriverTimeoutPacket != NULL ? TimeoutPacket : NULL;
    return __real_StreamClassRegisterAdapter(DriverObject, RegistryPath, Data);
}

// Goes straight to the real function and so does not enter the hook again. A hook may call it
// later, twice or not at all for one request.
VOID PassStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    __real_StreamClassStreamNotification(StreamRequestComplete, Object, Srb);
}

// The hook is not given the notification type, so each signal leaves as SignalMultipleStreamEvents
// with its set and id.
VOID PassSignalStreamEvents(PHW_STREAM_OBJECT Object, const GUID *Set, ULONG Id)
{
    __real_StreamClassStreamNotification(SignalMultipleStreamEvents, Object, Set, Id);
}

VOID PassSignalStreamEvent(PHW_STREAM_OBJECT Object, PKSEVENT_ENTRY Entry)
{
    __real_StreamClassStreamNotification(SignalStreamEvent, Object, Entry);
}

VOID PassDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    __real_StreamClassDeviceNotification(DeviceRequestComplete, Extension, Srb);
}

NTSTATUS PassRegisterFilter(PDEVICE_OBJECT Device, const GUID *Category, ULONG PinCount,
                            BOOL *PinDirection, KSPIN_MEDIUM *Mediums, GUID *Categories)
{
    return __real_StreamClassRegisterFilterWithNoKSPins(Device, Category, PinCount, PinDirection,
                                                        Mediums, Categories);
}

VOID PassFreePool(PVOID Block, ULONG Tag, BOOLEAN WithTag)
{
    if (WithTag)
        __real_ExFreePoolWithTag(Block, Tag);
    else
        __real_ExFreePool(Block);
}

// Works only once PassRegisterAdapter has saved the driver's callback; there is no null test here.
VOID PassReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    DriverReceivePacket(Srb);
}

VOID PassReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    DriverReceiveData[Srb->StreamObject->StreamNumber](Srb);
}

VOID PassReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    DriverReceiveControl[Srb->StreamObject->StreamNumber](Srb);
}

VOID PassCancelPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    DriverCancelPacket(Srb);
}

VOID PassTimeoutPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    DriverTimeoutPacket(Srb);
}

NTSTATUS PassEventRoutine(PHW_EVENT_DESCRIPTOR Descriptor)
{
    return DriverEventRoutine[Descriptor->StreamObject->StreamNumber](Descriptor);
}

// The weak hooks from here on are the defaults, each handing its arguments unchanged to the Pass
// function of the same name.
WEAK NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath,
                                  PHW_INITIALIZATION_DATA Data)
{
    return PassRegisterAdapter(DriverObject, RegistryPath, Data);
}

WEAK VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PassStreamRequestComplete(Object, Srb);
}

WEAK VOID HookSignalStreamEvents(PHW_STREAM_OBJECT Object, const GUID *Set, ULONG Id)
{
    PassSignalStreamEvents(Object, Set, Id);
}

WEAK VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PassDeviceRequestComplete(Extension, Srb);
}

WEAK NTSTATUS HookRegisterFilter(PDEVICE_OBJECT Device, const GUID *Category, ULONG PinCount,
                                 BOOL *PinDirection, KSPIN_MEDIUM *Mediums, GUID *Categories)
{
    return PassRegisterFilter(Device, Category, PinCount, PinDirection, Mediums, Categories);
}

WEAK VOID HookFreePool(PVOID Block, ULONG Tag, BOOLEAN WithTag)
{
    PassFreePool(Block, Tag, WithTag);
}

WEAK VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PassReceivePacket(Srb);
}

WEAK VOID HookReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PassReceiveDataPacket(Srb);
}

WEAK VOID HookReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PassReceiveControlPacket(Srb);
}

WEAK VOID HookCancelPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PassCancelPacket(Srb);
}

WEAK VOID HookTimeoutPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PassTimeoutPacket(Srb);
}

WEAK NTSTATUS HookEventRoutine(PHW_EVENT_DESCRIPTOR Descriptor)
{
    return PassEventRoutine(Descriptor);
}

BOOLEAN IsGuid(const GUID &Guid, const GUID &Expected)
{
    return RtlEqualMemory(&Guid, &Expected, sizeof(GUID));
}

// CommandData is a union, so the result means something only for a data request. Test Command
// before calling this.
PKSSTREAM_HEADER HeaderOf(PHW_STREAM_REQUEST_BLOCK Srb)
{
    return Srb->CommandData.DataBufferArray;
}

BOOLEAN IsFilledRead(PHW_STREAM_REQUEST_BLOCK Srb)
{
    // The command test comes first so that HeaderOf is used only on a read. A read given back
    // empty has DataUsed 0 and does not count as filled.
    return Srb->Command == SRB_READ_DATA && HeaderOf(Srb)->DataUsed != 0;
}

PKS_FRAME_INFO VideoFrameInfoOf(PHW_STREAM_REQUEST_BLOCK Srb)
{
    // The stream's media-specific size tells whether a KS_FRAME_INFO follows the header. Any other
    // size gives null, so the caller does not write into something else.
    if (!IsFilledRead(Srb) || Srb->StreamObject->StreamHeaderMediaSpecific != sizeof(KS_FRAME_INFO))
        return NULL;
    // Adding 1 steps over one whole KSSTREAM_HEADER, to the bytes directly behind it.
    return (PKS_FRAME_INFO)(HeaderOf(Srb) + 1);
}

PHW_STREAM_HEADER CatalogueHeaderOf(PHW_STREAM_REQUEST_BLOCK Srb)
{
    return &Srb->CommandData.StreamBuffer->StreamHeader;
}

// The entries lie in an array right after the header, so stream 2 is two records past the header's
// end. Stream is not compared with the number of entries; the caller keeps it in range.
PHW_STREAM_INFORMATION CatalogueEntryOf(PHW_STREAM_REQUEST_BLOCK Srb, ULONG Stream)
{
    return (PHW_STREAM_INFORMATION)(CatalogueHeaderOf(Srb) + 1) + Stream;
}

// Copies each set and its items into the static arrays, so that a module's change leaves the
// driver's own tables alone and the copy outlives the call. The catalogue is switched to the copy
// only at the end, so a return for too many sets or items leaves it as the driver filled it.
// Another call for the same request copies from the current tables.
PKSPROPERTY_ITEM DevicePropertyItemToChange(PHW_STREAM_REQUEST_BLOCK Srb, const GUID &Set,
                                            ULONG Id)
{
    if (Srb->Command != SRB_GET_STREAM_INFO)
        return NULL;
    PHW_STREAM_HEADER header = CatalogueHeaderOf(Srb);
    if (header->NumDevPropArrayEntries > kMostSets)
        return NULL;
    PKSPROPERTY_ITEM found = NULL;
    // Counts the items placed so far, and so is where the next set's items begin: after sets of 3
    // and 4 items, the third starts at CopiedItems[7].
    ULONG items = 0;
    for (ULONG i = 0; i < header->NumDevPropArrayEntries; i++) {
        CopiedSets[i] = header->DevicePropertiesArray[i];
        // Tested before the set's items are copied, so CopiedItems is not overrun: with 60 placed,
        // a set of 4 still fits and one of 5 is refused.
        if (items + CopiedSets[i].PropertiesCount > kMostItems)
            return NULL;
        for (ULONG k = 0; k < CopiedSets[i].PropertiesCount; k++) {
            CopiedItems[items + k] = CopiedSets[i].PropertyItem[k];
            // The search goes on after a match, so if the same set and id occur twice the last one
            // is returned.
            if (IsGuid(*CopiedSets[i].Set, Set) && CopiedItems[items + k].PropertyId == Id)
                found = &CopiedItems[items + k];
        }
        // Done after the item loop, which still reads the original items through this pointer.
        CopiedSets[i].PropertyItem = &CopiedItems[items];
        items += CopiedSets[i].PropertiesCount;
    }
    // The switch happens even when the item was not found; the copy then has the same contents as
    // the original.
    header->DevicePropertiesArray = CopiedSets;
    return found;
}

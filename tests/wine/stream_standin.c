/* stream.sys for Wine's driver host: the exports of platform/stream.def.
 * StreamClassRegisterAdapter keeps what the driver registers as the value
 * "Registration" (REG_BINARY) of the driver's service key: the 60-byte
 * registration record with each callback as its offset from the driver's
 * image base, and lets the service stop; every other routine does
 * nothing. The definitions follow the platform's declarations, which
 * declare them as imports. */
#include "platform/kernel.h"
#include "platform/kernel_io.h"
#include "platform/stream_class.h"

#undef StreamClassRegisterMinidriver

#define KEY_SET_VALUE 0x0002
#define OBJ_CASE_INSENSITIVE 0x40
#define REG_BINARY 3

NTSYSAPI NTSTATUS NTAPI ZwOpenKey(PHANDLE KeyHandle, ULONG DesiredAccess,
                                  POBJECT_ATTRIBUTES ObjectAttributes);
NTSYSAPI NTSTATUS NTAPI ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                      ULONG TitleIndex, ULONG Type, PVOID Data, ULONG DataSize);

static VOID NTAPI StandInUnload(PDRIVER_OBJECT DriverObject)
{
    (void)DriverObject;
}

static ULONG_PTR Offset(PVOID Callback, PDRIVER_OBJECT Driver)
{
    return Callback == NULL ? 0 : (ULONG_PTR)Callback - (ULONG_PTR)Driver->DriverStart;
}

NTSTATUS STREAMAPI StreamClassRegisterAdapter(PVOID Argument1, PVOID Argument2,
                                              PHW_INITIALIZATION_DATA HwInitializationData)
{
    PDRIVER_OBJECT driver = (PDRIVER_OBJECT)Argument1;
    HW_INITIALIZATION_DATA seen = *HwInitializationData;
    seen.HwInterrupt = (PHW_INTERRUPT)Offset((PVOID)seen.HwInterrupt, driver);
    seen.HwReceivePacket = (PHW_RECEIVE_DEVICE_SRB)Offset((PVOID)seen.HwReceivePacket, driver);
    seen.HwCancelPacket = (PHW_CANCEL_SRB)Offset((PVOID)seen.HwCancelPacket, driver);
    seen.HwRequestTimeoutHandler =
        (PHW_REQUEST_TIMEOUT_HANDLER)Offset((PVOID)seen.HwRequestTimeoutHandler, driver);

    OBJECT_ATTRIBUTES attributes = {sizeof attributes, NULL, (PUNICODE_STRING)Argument2,
                                    OBJ_CASE_INSENSITIVE, NULL, NULL};
    HANDLE key;
    NTSTATUS status = ZwOpenKey(&key, KEY_SET_VALUE, &attributes);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"Registration");
    status = ZwSetValueKey(key, &name, 0, REG_BINARY, &seen, sizeof seen);
    ZwClose(key);
    driver->DriverUnload = StandInUnload;
    return status;
}

NTSTATUS STREAMAPI StreamClassRegisterMinidriver(PVOID Argument1, PVOID Argument2,
                                                 PHW_INITIALIZATION_DATA HwInitializationData)
{
    return StreamClassRegisterAdapter(Argument1, Argument2, HwInitializationData);
}

VOID STREAMAPI StreamClassDeviceNotification(
    STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...)
{
    (void)NotificationType;
    (void)HwDeviceExtension;
}

VOID STREAMAPI StreamClassStreamNotification(
    STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType, PHW_STREAM_OBJECT StreamObject,
    ...)
{
    (void)NotificationType;
    (void)StreamObject;
}

NTSTATUS STREAMAPI StreamClassRegisterFilterWithNoKSPins(
    PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceClassGUID, ULONG PinCount,
    BOOL *PinDirection, KSPIN_MEDIUM *MediumList, GUID *CategoryList)
{
    (void)PhysicalDeviceObject;
    (void)InterfaceClassGUID;
    (void)PinCount;
    (void)PinDirection;
    (void)MediumList;
    (void)CategoryList;
    return STATUS_SUCCESS;
}

VOID STREAMAPI StreamClassQueryMasterClockSync(HANDLE MasterClockHandle,
                                               PHW_TIME_CONTEXT TimeContext)
{
    (void)MasterClockHandle;
    (void)TimeContext;
}

/* The routines the platform's headers do not declare: their argument
 * bytes as stream.def gives them. */
void __cdecl StreamClassDebugPrint(int Level, const char *Format, ...)
{
    (void)Level;
    (void)Format;
}
#define STAND_IN(name, ...) \
    ULONG_PTR STREAMAPI name(__VA_ARGS__) { return 0; }
#define A __attribute__((unused)) ULONG_PTR
STAND_IN(StreamClassAbortOutstandingRequests, A a, A b, A c)
STAND_IN(StreamClassCallAtNewPriority, A a, A b, A c, A d, A e)
STAND_IN(StreamClassCompleteRequestAndMarkQueueReady, A a)
STAND_IN(StreamClassDebugAssert, A a, A b, A c, A d)
STAND_IN(StreamClassFilterReenumerateStreams, A a, A b)
STAND_IN(StreamClassGetDmaBuffer, A a)
STAND_IN(StreamClassGetNextEvent, A a, A b, A c, A d, A e)
STAND_IN(StreamClassGetPhysicalAddress, A a, A b, A c, A d, A e)
STAND_IN(StreamClassQueryMasterClock, A a, A b, A c, A d)
STAND_IN(StreamClassReadWriteConfig, A a, A b, A c, A d, A e)
STAND_IN(StreamClassReenumerateStreams, A a, A b)
STAND_IN(StreamClassScheduleTimer, A a, A b, A c, A d, A e)

/* Loaded as a library of the driver, not started: nothing to set up. */
BOOL WINAPI StandInEntry(PVOID Module, ULONG Reason, PVOID Reserved)
{
    (void)Module;
    (void)Reason;
    (void)Reserved;
    return TRUE;
}

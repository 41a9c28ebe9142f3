/*
 * What every broken module of the check's tests shares. The module is the
 * real driver linked with its calls into the host and the kernel wrapped:
 * each such call, and each callback the driver registers, passes through a
 * hook here. A module breaks one rule by defining the hook for it; every
 * hook it leaves alone passes the call on unchanged.
 */
#ifndef VEX_TESTS_CHECK_BROKEN_SUPPORT_H
#define VEX_TESTS_CHECK_BROKEN_SUPPORT_H

#include "platform/kernel.h"
#include "platform/ksmedia.h"
#include "platform/stream_class.h"

/* The driver's calls. */
NTSTATUS HookRegisterAdapter(PVOID DriverObject, PVOID RegistryPath,
                             PHW_INITIALIZATION_DATA Data);
VOID HookStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb);
VOID HookSignalStreamEvents(PHW_STREAM_OBJECT Object, const GUID *Set, ULONG Id);
VOID HookDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb);
NTSTATUS HookRegisterFilter(PDEVICE_OBJECT Device, const GUID *Category, ULONG PinCount,
                            BOOL *PinDirection, KSPIN_MEDIUM *Mediums, GUID *Categories);
VOID HookFreePool(PVOID Block, ULONG Tag, BOOLEAN WithTag);

/* The host's calls into the driver's registered callbacks. */
VOID HookReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb);
/* An open stream's data and control callbacks. */
VOID HookReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb);
VOID HookReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb);
VOID HookCancelPacket(PHW_STREAM_REQUEST_BLOCK Srb);
VOID HookTimeoutPacket(PHW_STREAM_REQUEST_BLOCK Srb);
/* An open stream's event routine: an enable or a disable. */
NTSTATUS HookEventRoutine(PHW_EVENT_DESCRIPTOR Descriptor);

/* The same, passed on: to the platform, or to the driver. */
NTSTATUS PassRegisterAdapter(PVOID DriverObject, PVOID RegistryPath,
                             PHW_INITIALIZATION_DATA Data);
VOID PassStreamRequestComplete(PHW_STREAM_OBJECT Object, PHW_STREAM_REQUEST_BLOCK Srb);
VOID PassSignalStreamEvents(PHW_STREAM_OBJECT Object, const GUID *Set, ULONG Id);
VOID PassDeviceRequestComplete(PVOID Extension, PHW_STREAM_REQUEST_BLOCK Srb);
NTSTATUS PassRegisterFilter(PDEVICE_OBJECT Device, const GUID *Category, ULONG PinCount,
                            BOOL *PinDirection, KSPIN_MEDIUM *Mediums, GUID *Categories);
VOID PassFreePool(PVOID Block, ULONG Tag, BOOLEAN WithTag);
VOID PassReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb);
VOID PassReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb);
VOID PassReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK Srb);
VOID PassCancelPacket(PHW_STREAM_REQUEST_BLOCK Srb);
VOID PassTimeoutPacket(PHW_STREAM_REQUEST_BLOCK Srb);
NTSTATUS PassEventRoutine(PHW_EVENT_DESCRIPTOR Descriptor);
/* Signals the one event whose entry an enable showed. */
VOID PassSignalStreamEvent(PHW_STREAM_OBJECT Object, PKSEVENT_ENTRY Entry);

/* Helpers of the hooks. */
BOOLEAN IsGuid(const GUID &Guid, const GUID &Expected);
/* The stream header of a data request. */
PKSSTREAM_HEADER HeaderOf(PHW_STREAM_REQUEST_BLOCK Srb);
/* A read that came back with a frame in it. */
BOOLEAN IsFilledRead(PHW_STREAM_REQUEST_BLOCK Srb);
/* The frame information after a filled read's header, when the stream
 * carries it; else null. */
PKS_FRAME_INFO VideoFrameInfoOf(PHW_STREAM_REQUEST_BLOCK Srb);
/* The catalogue an SRB_GET_STREAM_INFO request leaves in its buffer. */
PHW_STREAM_HEADER CatalogueHeaderOf(PHW_STREAM_REQUEST_BLOCK Srb);
PHW_STREAM_INFORMATION CatalogueEntryOf(PHW_STREAM_REQUEST_BLOCK Srb, ULONG Stream);
/* At SRB_GET_STREAM_INFO: points the catalogue at a copy of the device
 * property tables and returns the item of that set and id in the copy, for
 * the module to change; null when it is not there. */
PKSPROPERTY_ITEM DevicePropertyItemToChange(PHW_STREAM_REQUEST_BLOCK Srb, const GUID &Set,
                                            ULONG Id);

#endif

/*
 * Registers the adapter with the stream class driver, handing over the request callbacks and the
 * extension sizes; later work arrives through those callbacks.
 */
#include "adapter/adapter.h"
#include "adapter/device_extension.h"
#include "streams/stream_extension.h"

extern "C" VEX_ENTRY_POINT NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject,
                                                      PUNICODE_STRING RegistryPath)
{
    HW_INITIALIZATION_DATA HwInitData;
    // Fields not assigned below stay zero rather than holding stack contents.
    RtlZeroMemory(&HwInitData, sizeof(HwInitData));

    HwInitData.HwInitializationDataSize = sizeof(HwInitData);
    HwInitData.HwInterrupt = NULL;
    HwInitData.HwReceivePacket = AdapterReceivePacket;
    HwInitData.HwCancelPacket = AdapterCancelPacket;
    HwInitData.HwRequestTimeoutHandler = AdapterTimeoutPacket;
    HwInitData.DeviceExtensionSize = sizeof(HW_DEVICE_EXTENSION);
    HwInitData.PerRequestExtensionSize = SRB_EXTENSION_SIZE;
    // AdapterOpenStream zeroes this many bytes of the stream's extension, so the two sizes must
    // agree.
    HwInitData.PerStreamExtensionSize = sizeof(STREAM_EXTENSION);
    HwInitData.FilterInstanceExtensionSize = 0;
    HwInitData.BusMasterDMA = FALSE;
    HwInitData.Dma24BitAddresses = FALSE;
    HwInitData.BufferAlignment = 3;
    // Requests arrive unserialised; the adapter and each stream queue their
    // own.
    HwInitData.TurnOffSynchronization = TRUE;
    HwInitData.DmaBufferSize = 0;

    // A failed registration becomes the driver's own load status.
    return StreamClassRegisterAdapter(DriverObject, RegistryPath, &HwInitData);
}

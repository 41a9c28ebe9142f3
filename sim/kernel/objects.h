// Driver and device objects for the simulated platform's own drivers (the
// host's driver object for a minidriver, the display driver's I2C provider
// behind a physical device object), and memory descriptor lists.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/kernel.h"

namespace vexsim::kernel {

// Waits (in real time) until no thread is inside an IRP completion routine,
// so that a driver's code is not unmapped under a thread that is about to
// return into it; true when none is.
bool WaitForCompletionRoutines(std::chrono::milliseconds timeout);

// Every major function starts as a routine that completes the request with
// STATUS_INVALID_DEVICE_REQUEST.
PDRIVER_OBJECT CreateDriverObject(std::u16string_view name = {});
// Deletes the driver object with its device objects.
void DeleteDriverObject(PDRIVER_OBJECT driver);

// A device object of `driver` with a zero-filled device extension.
PDEVICE_OBJECT CreateDeviceObject(PDRIVER_OBJECT driver, ULONG extensionSize,
                                  CCHAR stackSize = 1);
// Deletes the device object and its registry key.
void DeleteDeviceObject(PDEVICE_OBJECT device);

// Describes `length` bytes at `buffer`, mapped and non-paged.
void InitializeMdl(PMDL mdl, PVOID buffer, ULONG length);

namespace detail {
// Completes the request with STATUS_INVALID_DEVICE_REQUEST.
DRIVER_DISPATCH InvalidDeviceRequest;
}  // namespace detail

}  // namespace vexsim::kernel

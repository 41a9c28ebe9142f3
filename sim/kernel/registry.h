// Device registry keys: each device object may have one driver key, whose
// values a board installer (or a test) writes. Value names are UTF-16 and
// compared without regard to the case of ASCII letters.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/kernel.h"

namespace vexsim::kernel {

// Creates an empty driver key for `device` unless it has one.
void CreateDriverKey(PDEVICE_OBJECT device);
void DeleteDriverKey(PDEVICE_OBJECT device);

// Sets a value of any type and length in the device's driver key, creating
// the key if needed; a value of the same name is replaced.
void SetRegistryValue(PDEVICE_OBJECT device, std::u16string_view name, ULONG type,
                      const void* data, size_t length);
// A REG_SZ value; `terminated` appends the terminating null.
void SetRegistryString(PDEVICE_OBJECT device, std::u16string_view name, std::u16string_view text,
                       bool terminated = true);
void DeleteRegistryValue(PDEVICE_OBJECT device, std::u16string_view name);

// Makes IoOpenDeviceRegistryKey fail with `status` until AllowKeyOpens.
void RefuseKeyOpens(NTSTATUS status);
void AllowKeyOpens();

}  // namespace vexsim::kernel

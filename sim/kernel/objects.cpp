/*
 * Creates and deletes driver and device objects, and fills in memory descriptor lists. Each object
 * lives inside a heap record owned by a process-wide directory, whose maps are keyed by the
 * object's own address, so the pointer a caller holds is also the key that frees the record. A
 * driver's devices form a linked list starting at its DeviceObject field, and one mutex covers
 * both the maps and those lists. Devices refer back to their driver, so they have to go before it
 * does.
 */
#include "sim/kernel/objects.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/kernel/registry.h"

namespace vexsim::kernel {
namespace {

constexpr uintptr_t kPageSize = 4096;

// The object points at the extension and at the name's characters in the same record, so a record
// must stay at one address and its name must not change once the object is set up.
struct DriverRecord {
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    std::u16string name;
};

struct DeviceRecord {
    DEVICE_OBJECT object{};
    // Allocated in max_align_t units so that a driver can place any ordinary structure at the
    // start of its extension.
    std::unique_ptr<std::max_align_t[]> extension;
};

struct ObjectDirectory {
    std::mutex lock;
    std::map<PDRIVER_OBJECT, std::unique_ptr<DriverRecord>> drivers;
    std::map<PDEVICE_OBJECT, std::unique_ptr<DeviceRecord>> devices;
};

ObjectDirectory& TheDirectory()
{
    // Allocated once and never deleted, so the directory stays usable while other static objects
    // are being destroyed at exit.
    static ObjectDirectory* directory = new ObjectDirectory;
    return *directory;
}

// Unlinks `device` from its driver's list; the directory lock is held.
void Unlink(PDEVICE_OBJECT device)
{
    // Walks the links rather than the devices, so removing the head (the driver's DeviceObject
    // field) and removing a later entry are the same assignment. A device that is not on the list
    // leaves it unchanged.
    PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject;
    while (*link != nullptr && *link != device)
        link = &(*link)->NextDevice;
    if (*link == device)
        *link = device->NextDevice;
}

}  // namespace

PDRIVER_OBJECT CreateDriverObject(std::u16string_view name)
{
    auto record = std::make_unique<DriverRecord>();
    record->name = name;
    DRIVER_OBJECT& driver = record->object;
    driver.Type = IO_TYPE_DRIVER;
    driver.Size = sizeof(DRIVER_OBJECT);
    driver.DriverExtension = &record->extension;
    record->extension.DriverObject = &driver;
    const auto bytes = static_cast<USHORT>(record->name.size() * sizeof(WCHAR));
    driver.DriverName = UNICODE_STRING{bytes, bytes, record->name.data()};
    for (PDRIVER_DISPATCH& dispatch : driver.MajorFunction)
        dispatch = detail::InvalidDeviceRequest;

    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    // Moving the unique_ptr does not move the record, so the address used as key stays valid;
    // first->first is that key.
    return TheDirectory().drivers.emplace(&driver, std::move(record)).first->first;
}

void DeleteDriverObject(PDRIVER_OBJECT driver)
{
    // Each pass unlinks the current head, which is what ends the loop. The lock is taken only
    // afterwards because DeleteDeviceObject locks the same non-recursive mutex.
    while (driver->DeviceObject != nullptr)
        DeleteDeviceObject(driver->DeviceObject);
    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    TheDirectory().drivers.erase(driver);
}

PDEVICE_OBJECT CreateDeviceObject(PDRIVER_OBJECT driver, ULONG extensionSize, CCHAR stackSize)
{
    auto record = std::make_unique<DeviceRecord>();
    // Rounds up to whole units: with 32-byte units, 40 bytes give (40 + 31) / 32 = 2. The trailing
    // () on the array below zero-fills it.
    const size_t units = (extensionSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    record->extension.reset(new std::max_align_t[units]());
    DEVICE_OBJECT& device = record->object;
    device.Type = IO_TYPE_DEVICE;
    device.Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + extensionSize);
    device.DriverObject = driver;
    device.DeviceExtension = extensionSize != 0 ? record->extension.get() : nullptr;
    device.StackSize = stackSize;

    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    // New devices go to the front, so the list runs from newest to oldest.
    device.NextDevice = driver->DeviceObject;
    driver->DeviceObject = &device;
    return TheDirectory().devices.emplace(&device, std::move(record)).first->first;
}

void DeleteDeviceObject(PDEVICE_OBJECT device)
{
    // Done before the directory lock is taken, so the registry lock is never nested inside it
    // here.
    DeleteDriverKey(device);
    std::lock_guard<std::mutex> guard(TheDirectory().lock);
    // Has to precede the erase, which frees the memory holding NextDevice and DriverObject.
    Unlink(device);
    TheDirectory().devices.erase(device);
}

NTSTATUS NTAPI detail::InvalidDeviceRequest(PDEVICE_OBJECT, PIRP Irp)
{
    // The status block is filled before completion, since the IRP may no longer exist once
    // IoCompleteRequest returns. For the same reason the return value is the constant, not a read
    // from the IRP.
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

void InitializeMdl(PMDL mdl, PVOID buffer, ULONG length)
{
    const auto address = reinterpret_cast<uintptr_t>(buffer);
    *mdl = MDL{};
    mdl->Size = sizeof(MDL);
    mdl->MdlFlags = MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL;
    mdl->MappedSystemVa = buffer;
    // Splits the address at the page boundary: 0x12345 gives StartVa 0x12000 and ByteOffset 0x345.
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~(kPageSize - 1));
    mdl->ByteCount = length;
    mdl->ByteOffset = static_cast<ULONG>(address & (kPageSize - 1));
}

}  // namespace vexsim::kernel

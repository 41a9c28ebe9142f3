// What a driver registers with the host: its registration record from
// DriverEntry, and the filters of an adapter.
#include <string>

#include "platform/stream_class.h"
#include "sim/host/host_state.h"
#include "sim/host/rules.h"
#include "sim/kernel/verifier.h"

namespace vexsim::host::detail {
namespace {

// The default value, success with an empty reason, means that the registration is accepted.
struct Refusal {
    NTSTATUS status = STATUS_SUCCESS;
    std::string reason;
};

// Returns the first rule the record breaks. The size is tested first because the other fields can
// be relied on only when the driver's record has the layout the host expects.
Refusal CheckRegistration(const HW_INITIALIZATION_DATA& data)
{
    if (data.HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA))
        return {STATUS_INVALID_PARAMETER,
                "HwInitializationDataSize is " + std::to_string(data.HwInitializationDataSize) +
                    ", the record has " + std::to_string(sizeof(HW_INITIALIZATION_DATA))};
    if (data.HwReceivePacket == nullptr)
        return {STATUS_INVALID_PARAMETER, "no HwReceivePacket"};
    // Pairing each size with its field name lets one loop check them all and still name the
    // offending field in the reason. A size equal to kMaxExtensionSize passes.
    const struct {
        const char* name;
        ULONG size;
    } extensions[] = {{"DeviceExtensionSize", data.DeviceExtensionSize},
                      {"PerRequestExtensionSize", data.PerRequestExtensionSize},
                      {"PerStreamExtensionSize", data.PerStreamExtensionSize},
                      {"FilterInstanceExtensionSize", data.FilterInstanceExtensionSize}};
    for (const auto& extension : extensions) {
        if (extension.size > kMaxExtensionSize)
            return {STATUS_INVALID_PARAMETER, std::string(extension.name) + " is " +
                                                  std::to_string(extension.size) + " bytes"};
    }
    // This host calls the driver as requests come and never serialises them.
    if (!data.TurnOffSynchronization)
        return {STATUS_NOT_SUPPORTED, "the host cannot serialise the driver's callbacks"};
    return {};
}

}  // namespace
}  // namespace vexsim::host::detail

using namespace vexsim::host;

extern "C" {

// Argument1 is the key by which the host finds the driver that is loading. A refused call records
// its reason but leaves `registration` and `registered` as they were.
NTSYSAPI NTSTATUS STREAMAPI StreamClassRegisterAdapter(
    PVOID Argument1, PVOID, PHW_INITIALIZATION_DATA HwInitializationData)
{
    const std::shared_ptr<detail::DriverState> driver = detail::FindDriver(Argument1);
    if (driver == nullptr || HwInitializationData == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(driver->lock);
    detail::Refusal refusal;
    // A failure status in the load options takes precedence, so the record is not examined at all
    // in that case.
    if (!NT_SUCCESS(driver->options.registrationStatus))
        refusal = {driver->options.registrationStatus, "refused as the load options asked"};
    else
        refusal = detail::CheckRegistration(*HwInitializationData);
    // Stored on success too, where the empty reason clears an earlier error.
    driver->registrationError = refusal.reason;
    if (!NT_SUCCESS(refusal.status))
        return refusal.status;
    // The record is copied, so the driver's own need not outlive this call.
    driver->registration = *HwInitializationData;
    driver->registered = true;
    return STATUS_SUCCESS;
}

// Records a filter with its pins on the adapter that owns the device object.
NTSYSAPI NTSTATUS STREAMAPI StreamClassRegisterFilterWithNoKSPins(
    PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGUID, ULONG PinCount,
    BOOL* PinDirection, KSPIN_MEDIUM* MediumList, GUID* CategoryList)
{
    const std::shared_ptr<detail::AdapterState> adapter =
        detail::FindAdapter(PhysicalDeviceObject);
    if (adapter == nullptr) {
        // The return address lets the report point at the driver code that made the call.
        vexsim::kernel::ReportViolation(rules::UnknownFilterDevice, __builtin_return_address(0));
        return STATUS_INVALID_PARAMETER;
    }
    // The pin arrays are required only when there are pins. CategoryList may be null in any case,
    // and the pins then keep their default category.
    if (InterfaceClassGUID == nullptr ||
        (PinCount != 0 && (PinDirection == nullptr || MediumList == nullptr)))
        return STATUS_INVALID_PARAMETER;
    RegisteredFilter filter;
    filter.category = *InterfaceClassGUID;
    for (ULONG pin = 0; pin < PinCount; ++pin) {
        FilterPin& added = filter.pins.emplace_back();
        added.output = PinDirection[pin] != FALSE;
        added.medium = MediumList[pin];
        if (CategoryList != nullptr)
            added.category = CategoryList[pin];
    }
    // The configured status is both stored and returned. The filter is added even when that status
    // is a failure, so the list shows the calls made and what each was told.
    filter.returned = adapter->config.filterRegistrationStatus;
    // The filter is built before the lock is taken, so the lock covers only the change to the
    // shared list.
    std::lock_guard guard(adapter->lock);
    adapter->filters.push_back(filter);
    return filter.returned;
}

}  // extern "C"

/*
 * Plays the driver side of an I2C interface query and leads the caller's later calls to the
 * simulated bus. The constructor stores the this pointer in the device extension, and the static
 * callbacks get back to their object through ProviderOf. A query goes from DispatchPnp to
 * AnswerQuery, either directly or on a thread started by CompleteLater. The bus has to outlive the
 * provider, which holds only a reference to it.
 */
#include "sim/board/i2c_provider.h"

#include <cstring>

#include "sim/kernel/objects.h"

namespace vexsim::board {
namespace {

VOID NTAPI IgnoreReference(PVOID) {}

// Size must cover the whole I2CINTERFACE, because AnswerQuery fills that structure in the caller's
// buffer without checking again.
bool IsI2cInterfaceQuery(const IO_STACK_LOCATION& stack)
{
    const auto& query = stack.Parameters.QueryInterface;
    return stack.MinorFunction == IRP_MN_QUERY_INTERFACE && query.InterfaceType != nullptr &&
           std::memcmp(query.InterfaceType, &GUID_I2C_INTERFACE, sizeof(GUID)) == 0 &&
           query.Interface != nullptr && query.Size >= sizeof(I2CINTERFACE);
}

}  // namespace

I2cProvider::I2cProvider(I2cBus& bus, ProviderMode mode)
    : bus_(bus), mode_(mode), driver_(kernel::CreateDriverObject(u"\\Driver\\VexI2cProvider"))
{
    driver_->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    device_ = kernel::CreateDeviceObject(driver_, sizeof(I2cProvider*));
    *static_cast<I2cProvider**>(device_->DeviceExtension) = this;
}

I2cProvider::~I2cProvider()
{
    // The threads are taken out under the lock but joined outside it. Each has to be joined, since
    // destroying a joinable std::thread ends the process.
    std::vector<std::thread> completers;
    {
        std::lock_guard<std::mutex> guard(completersLock_);
        completers.swap(completers_);
    }
    for (std::thread& completer : completers)
        completer.join();
    kernel::DeleteDriverObject(driver_);
}

I2cProvider* I2cProvider::ProviderOf(PDEVICE_OBJECT device)
{
    // The dispatch pointer marks a device as one of ours; another driver's extension would be
    // misread as an I2cProvider pointer.
    if (device == nullptr || device->DriverObject == nullptr ||
        device->DriverObject->MajorFunction[IRP_MJ_PNP] != DispatchPnp)
        return nullptr;
    return *static_cast<I2cProvider**>(device->DeviceExtension);
}

NTSTATUS NTAPI I2cProvider::DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    I2cProvider* provider = ProviderOf(device);
    const ProviderMode mode = provider->Mode();
    if (mode == ProviderMode::Absent || !IsI2cInterfaceQuery(*IoGetCurrentIrpStackLocation(irp))) {
        // The status is copied first because the IRP may be gone once it is completed.
        const NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    if (mode == ProviderMode::Pending) {
        // Marked before the hand-over, since the new thread may complete the IRP before
        // CompleteLater returns.
        IoMarkIrpPending(irp);
        provider->CompleteLater(device, irp);
        return STATUS_PENDING;
    }
    AnswerQuery(device, irp);
    return STATUS_SUCCESS;
}

void I2cProvider::AnswerQuery(PDEVICE_OBJECT device, PIRP irp)
{
    auto* i2c = reinterpret_cast<PI2CINTERFACE>(
        IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface.Interface);
    i2c->_vddInterface.Size = sizeof(I2CINTERFACE);
    i2c->_vddInterface.Version = 1;
    // The context is what a caller passes back as the first argument of OpenAccess and Access,
    // where ProviderOf checks it.
    i2c->_vddInterface.Context = device;
    i2c->_vddInterface.InterfaceReference = IgnoreReference;
    i2c->_vddInterface.InterfaceDereference = IgnoreReference;
    i2c->OpenAccess = OpenAccess;
    i2c->Access = Access;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void I2cProvider::CompleteLater(PDEVICE_OBJECT device, PIRP irp)
{
    std::lock_guard<std::mutex> guard(completersLock_);
    completers_.emplace_back(AnswerQuery, device, irp);
}

NTSTATUS NTAPI I2cProvider::OpenAccess(PDEVICE_OBJECT device, BOOL open, PI2CControl control)
{
    I2cProvider* provider = ProviderOf(device);
    if (provider == nullptr || control == nullptr)
        return STATUS_INVALID_PARAMETER;
    return provider->bus_.OpenAccess(open != FALSE, *control);
}

NTSTATUS NTAPI I2cProvider::Access(PDEVICE_OBJECT device, PI2CControl control)
{
    I2cProvider* provider = ProviderOf(device);
    if (provider == nullptr || control == nullptr)
        return STATUS_INVALID_PARAMETER;
    return provider->bus_.Access(*control);
}

}  // namespace vexsim::board

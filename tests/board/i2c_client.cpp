/*
 * Reaches the board's I2C provider through a plug-and-play request, then runs register transfers
 * over the two entry points that come back. QueryInterface sends the request and waits for it, and
 * the I2cClient constructor keeps the resulting interface. Open stores the cookie that Step and
 * Close send with each later call, so an open has to be granted first. WriteRegisters and
 * ReadRegisters build whole transfers from these pieces and close the bus again whether or not a
 * step failed.
 */
#include "tests/board/i2c_client.h"

#include <gtest/gtest.h>

namespace vexsim::board::testing {
namespace {

// Runs when the request completes. The returned status stops the I/O manager from completing the
// IRP further, so the sender still owns it and can read its status and free it.
NTSTATUS NTAPI SignalSender(PDEVICE_OBJECT, PIRP, PVOID event)
{
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

InterfaceQuery QueryInterface(PDEVICE_OBJECT device, const GUID& type, UCHAR minor, USHORT size)
{
    InterfaceQuery query;
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) {
        ADD_FAILURE() << "no IRP";
        return query;
    }
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = minor;
    stack->Parameters.QueryInterface.InterfaceType = &type;
    stack->Parameters.QueryInterface.Size = size;
    stack->Parameters.QueryInterface.Version = 1;
    stack->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&query.i2c);
    stack->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;

    // May live on the stack, because the function does not return before the completion routine
    // has signalled it.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalSender, &event, TRUE, TRUE, TRUE);
    query.returned = IoCallDriver(device, irp);
    if (query.returned == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    // Copied out before the IRP is freed. It can differ from `returned`, which is STATUS_PENDING
    // for a request that was still under way.
    query.completed = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return query;
}

I2cClient::I2cClient(PDEVICE_OBJECT device) : device_(device), i2c_(QueryInterface(device).i2c)
{
    EXPECT_NE(i2c_.OpenAccess, nullptr);
    EXPECT_NE(i2c_.Access, nullptr);
}

I2CControl I2cClient::Open()
{
    I2CControl control{};
    EXPECT_EQ(i2c_.OpenAccess(device_, TRUE, &control), STATUS_SUCCESS);
    // A refused open leaves the kept cookie as it was.
    if (control.Status == I2C_STATUS_NOERROR)
        cookie_ = control.Cookie;
    return control;
}

ULONG I2cClient::Close()
{
    return CloseWith(cookie_);
}

ULONG I2cClient::CloseWith(ULONG cookie)
{
    I2CControl control{};
    control.Cookie = cookie;
    control.ClockRate = 10000;
    EXPECT_EQ(i2c_.OpenAccess(device_, FALSE, &control), STATUS_SUCCESS);
    return control.Status;
}

I2CControl I2cClient::Step(ULONG command, ULONG flags, UCHAR data)
{
    I2CControl control{};
    control.Command = command;
    control.Cookie = cookie_;
    control.Data = data;
    control.Flags = flags;
    control.ClockRate = 10000;
    EXPECT_EQ(i2c_.Access(device_, &control), STATUS_SUCCESS);
    return control;
}

I2CControl I2cClient::StepUntilAnswered(ULONG command, ULONG flags, UCHAR data)
{
    I2CControl control = Step(command, flags, data);
    while (control.Status == I2C_STATUS_BUSY) {
        ++busyAnswers_;
        // The same record goes back with the command replaced, so it still carries the cookie.
        control.Command = I2C_COMMAND_STATUS;
        EXPECT_EQ(i2c_.Access(device_, &control), STATUS_SUCCESS);
    }
    return control;
}

bool I2cClient::WriteRegisters(uint8_t chip, uint8_t subAddress, const std::vector<uint8_t>& bytes)
{
    if (Open().Status != I2C_STATUS_NOERROR)
        return false;
    // The stop goes with the last byte sent. With no data bytes that is the sub-address itself.
    bool ok = StepUntilAnswered(I2C_COMMAND_WRITE, kStartAck, chip).Status == 0 &&
              StepUntilAnswered(I2C_COMMAND_WRITE, bytes.empty() ? kAckStop : kAck, subAddress)
                      .Status == 0;
    for (size_t i = 0; ok && i < bytes.size(); ++i)
        ok = StepUntilAnswered(I2C_COMMAND_WRITE, i + 1 == bytes.size() ? kAckStop : kAck,
                               bytes[i])
                 .Status == 0;
    if (!ok)
        Step(I2C_COMMAND_RESET, 0);
    // Close stands on the left so that it runs even when a step failed.
    return Close() == I2C_STATUS_NOERROR && ok;
}

std::optional<std::vector<uint8_t>> I2cClient::ReadRegisters(uint8_t chip, uint8_t subAddress,
                                                             size_t count)
{
    if (Open().Status != I2C_STATUS_NOERROR)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    bool ok = StepUntilAnswered(I2C_COMMAND_WRITE, kStartAck, chip).Status == 0 &&
              StepUntilAnswered(I2C_COMMAND_WRITE, kAck, subAddress).Status == 0 &&
              StepUntilAnswered(I2C_COMMAND_WRITE, kStartAck, chip | 1).Status == 0;
    for (size_t i = 0; ok && i < count; ++i) {
        // The last read carries a stop and no acknowledge, which tells the chip to send no more.
        const I2CControl control =
            StepUntilAnswered(I2C_COMMAND_READ, i + 1 == count ? I2C_FLAGS_STOP : kAck);
        ok = control.Status == 0;
        bytes.push_back(control.Data);
    }
    if (!ok)
        Step(I2C_COMMAND_RESET, 0);
    // Close comes first here as well, so a failed read still gives up the bus. Bytes gathered
    // before the failure are dropped.
    if (Close() != I2C_STATUS_NOERROR || !ok)
        return std::nullopt;
    return bytes;
}

}  // namespace vexsim::board::testing

/*
 * Performs I2C transfers through the bus interface that the driver below supplies. Construction
 * fetches that interface with a synchronous PnP request and reports through an error code whether
 * it was found. A caller then takes the bus, which puts the provider's cookie in AccessKey, runs
 * packets that present this cookie, and releases the bus; running a packet does not take the bus
 * by itself. Packets are broken into single address and data bytes, and each byte waits out a busy
 * provider. Those waits put the thread to sleep, so the code must run below DISPATCH_LEVEL.
 */
#include "decoder/i2c_script.h"

namespace {

const ULONG kClockRate = 10000;                  // Hz, for every packet
const LONGLONG kRetryInterval = -2000;           // 200 us, relative
const LONGLONG kAccessTimeLimit = 50000000;      // 5 s in 100 ns units

void WaitRetryInterval()
{
    LARGE_INTEGER interval;
    interval.QuadPart = kRetryInterval;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Counts in 100 ns units, so a difference of two results compares directly with kAccessTimeLimit.
LONGLONG SystemTime()
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart;
}

}  // namespace

// Constructs the object in storage the caller owns. A size other than this class's own, as from a
// derived class, yields NULL, and because the operator is noexcept the new expression then skips
// the constructor and returns NULL.
void *CI2CScript::operator new(size_t size, void *storage) noexcept
{
    return size == sizeof(CI2CScript) ? storage : NULL;
}

CI2CScript::CI2CScript(PDEVICE_OBJECT pDeviceObject, PUINT pErrorCode)
{
    WriteNoFence64(&LockStartTime, 0);
    WriteULongNoFence(&AccessKey, 0);
    // The provider search judges success by the function pointers in this structure, so they have
    // to be NULL before the request is sent.
    RtlZeroMemory(&ProviderInterface, sizeof(ProviderInterface));
    ProviderDevice = NULL;
    ClockRate = 0;

    if (InitializeAttachI2CProvider(&ProviderInterface, pDeviceObject)) {
        // ProviderDevice stays NULL when no interface was found, and locking, releasing and packet
        // checks all refuse to run on that.
        ProviderDevice = pDeviceObject;
        ClockRate = kClockRate;
        *pErrorCode = 0;
    } else {
        *pErrorCode = I2CSCRIPT_ERROR_NOPROVIDER;
    }
}

BOOL CI2CScript::InitializeAttachI2CProvider(PI2CINTERFACE pI2CInterface,
                                             PDEVICE_OBJECT pDeviceObject)
{
    return LocateAttachI2CProvider(pI2CInterface, pDeviceObject, IRP_MJ_PNP) &&
           pI2CInterface->OpenAccess != NULL && pI2CInterface->Access != NULL;
}

// Asks the driver below for its I2C interface with a query-interface request.
BOOL CI2CScript::LocateAttachI2CProvider(PI2CINTERFACE pI2CInterface,
                                         PDEVICE_OBJECT pDeviceObject, UCHAR MajorFunction)
{
    PIRP pIrp = IoAllocateIrp(pDeviceObject->StackSize, FALSE);
    if (pIrp == NULL)
        return FALSE;

    // The next stack location is the one the called driver will see as its own.
    PIO_STACK_LOCATION pStack = IoGetNextIrpStackLocation(pIrp);
    pStack->MajorFunction = MajorFunction;
    pStack->MinorFunction = IRP_MN_QUERY_INTERFACE;
    pStack->Parameters.QueryInterface.InterfaceType = &GUID_I2C_INTERFACE;
    pStack->Parameters.QueryInterface.Size = sizeof(I2CINTERFACE);
    pStack->Parameters.QueryInterface.Version = 1;
    pStack->Parameters.QueryInterface.Interface = (PINTERFACE)pI2CInterface;
    pStack->Parameters.QueryInterface.InterfaceSpecificData = NULL;
    // A PnP request must start out as not supported: drivers that do not know the interface pass
    // the status on untouched.
    pIrp->IoStatus.Status = STATUS_NOT_SUPPORTED;

    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The three TRUE values request the callback on success, error and cancellation alike, so the
    // wait below ends however the request completes.
    IoSetCompletionRoutine(pIrp, I2CScriptIoSynchCompletionRoutine, &event, TRUE, TRUE, TRUE);

    // The event lives on this stack, so the function may not return while the request is pending.
    // Any other return value means completion has already happened.
    if (IoCallDriver(pDeviceObject, pIrp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);

    BOOL attached = pI2CInterface->OpenAccess != NULL && pI2CInterface->Access != NULL;
    // The completion routine stopped the I/O manager from finishing the request, so it still
    // belongs to this function and is freed here exactly once.
    IoFreeIrp(pIrp);
    return attached;
}

// Brings the query-interface request back to its sender.
NTSTATUS NTAPI CI2CScript::I2CScriptIoSynchCompletionRoutine(PDEVICE_OBJECT DeviceObject,
                                                             PIRP Irp, PVOID Event)
{
    (void)DeviceObject;
    (void)Irp;
    KeSetEvent((PKEVENT)Event, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Makes a single attempt and does not wait. The cookie obtained here identifies the holder in
// later packets and in the release.
BOOL CI2CScript::LockI2CProvider()
{
    if (ProviderInterface.OpenAccess == NULL || ProviderInterface.Access == NULL ||
        ProviderDevice == NULL)
        return FALSE;

    I2CControl control;
    RtlZeroMemory(&control, sizeof(control));
    control.Status = I2C_STATUS_NOERROR;
    if (ProviderInterface.OpenAccess(ProviderDevice, TRUE, &control) != STATUS_SUCCESS ||
        control.Status != I2C_STATUS_NOERROR)
        return FALSE;

    WriteULongNoFence(&AccessKey, control.Cookie);
    return TRUE;
}

// Takes the bus, retrying every 200 us for up to 5 s after the first refusal.
BOOL CI2CScript::LockI2CProviderEx()
{
    // Zero stands for "not refused yet"; the 5 s count from the first refusal, not from the call.
    WriteNoFence64(&LockStartTime, 0);
    for (;;) {
        if (LockI2CProvider())
            return TRUE;

        LONGLONG now = SystemTime();
        LONGLONG start = ReadNoFence64(&LockStartTime);
        if (start == 0)
            WriteNoFence64(&LockStartTime, now);
        else if (now - start > kAccessTimeLimit)
            return FALSE;
        WaitRetryInterval();
    }
}

BOOL CI2CScript::ReleaseI2CProvider()
{
    if (ProviderInterface.OpenAccess == NULL || ProviderInterface.Access == NULL ||
        ProviderDevice == NULL)
        return FALSE;

    // Read once, so that the cookie handed back and the one compared afterwards are the same
    // value.
    ULONG cookie = ReadULongNoFence(&AccessKey);
    I2CControl control;
    RtlZeroMemory(&control, sizeof(control));
    control.Status = I2C_STATUS_NOERROR;
    control.Cookie = cookie;
    control.ClockRate = ClockRate;
    if (ProviderInterface.OpenAccess(ProviderDevice, FALSE, &control) != STATUS_SUCCESS ||
        control.Status != I2C_STATUS_NOERROR)
        return FALSE;

    // Once released, the bus may already belong to another thread whose
    // cookie is in AccessKey; only our own cookie is cleared.
    InterlockedCompareExchange((LONG volatile *)&AccessKey, 0, (LONG)cookie);
    return TRUE;
}

// One bus operation. While the provider answers busy it is asked for the
// operation's status every 200 us; the record gets its own command back
// afterwards, so the next byte of the phase is sent as what it is. A
// provider that keeps answering busy is given up on after the same 5 s the
// lock waits, so the adapter never hangs on the bus.
UINT CI2CScript::AccessI2CProvider(PDEVICE_OBJECT pDeviceObject, PI2CControl pI2CControl)
{
    // Polling overwrites the command in the caller's record, hence the copy.
    const ULONG command = pI2CControl->Command;
    LONGLONG busySince = 0;
    UINT status;
    for (;;) {
        if (ProviderInterface.Access(pDeviceObject, pI2CControl) != STATUS_SUCCESS) {
            status = I2C_STATUS_ERROR;
            break;
        }
        if (pI2CControl->Status != I2C_STATUS_BUSY) {
            status = pI2CControl->Status;
            break;
        }

        LONGLONG now = SystemTime();
        if (busySince == 0) {
            busySince = now;
        } else if (now - busySince > kAccessTimeLimit) {
            status = I2C_STATUS_ERROR;
            break;
        }
        WaitRetryInterval();
        pI2CControl->Command = I2C_COMMAND_STATUS;
    }
    pI2CControl->Command = command;
    return status;
}

// Returns 0 for a usable packet, otherwise a code for the first rule broken. A read-modify-write
// needs at least one write byte, since its executor subtracts one from the unsigned count.
UINT CI2CScript::CheckI2CScriptPacket(PI2CPacket pI2CPacket)
{
    if (ProviderInterface.OpenAccess == NULL || ProviderInterface.Access == NULL ||
        ProviderDevice == NULL)
        return 1;
    if (pI2CPacket->WriteCount == 0 && pI2CPacket->ReadCount == 0)
        return 2;
    if ((pI2CPacket->WriteCount != 0 && pI2CPacket->WriteBuffer == NULL) ||
        (pI2CPacket->ReadCount != 0 && pI2CPacket->ReadBuffer == NULL))
        return 3;
    if ((pI2CPacket->Flags & I2COPERATION_READWRITE) && pI2CPacket->WriteCount == 0)
        return 4;
    return 0;
}

// Start with the write address, then the bytes; the last one carries the
// stop unless the caller keeps the bus for a repeated start.
BOOL CI2CScript::ExecuteWritePhase(I2CControl &control, UCHAR address, PUCHAR bytes,
                                   ULONG count, BOOL stopAtEnd)
{
    control.Command = I2C_COMMAND_WRITE;
    // Bit 0 of the address byte is the direction, clear for writing: 0x89 goes out as 0x88.
    control.Data = (UCHAR)(address & ~1);
    control.Flags = I2C_FLAGS_START | I2C_FLAGS_ACK;
    if (AccessI2CProvider(ProviderDevice, &control) != I2C_STATUS_NOERROR)
        return FALSE;

    for (ULONG i = 0; i < count; i++) {
        control.Flags = I2C_FLAGS_ACK;
        if (i + 1 == count && stopAtEnd)
            control.Flags |= I2C_FLAGS_STOP;
        control.Data = bytes[i];
        if (AccessI2CProvider(ProviderDevice, &control) != I2C_STATUS_NOERROR)
            return FALSE;
    }
    return TRUE;
}

// FALSE means the packet was rejected before any bus traffic and Result is untouched. TRUE means
// only that it was attempted; whether the transfer worked is in Result.
BOOL CI2CScript::ExecuteI2CPacket(PI2CPacket pI2CPacket)
{
    if (CheckI2CScriptPacket(pI2CPacket) != 0)
        return FALSE;

    I2CControl control;
    RtlZeroMemory(&control, sizeof(control));
    control.Cookie = ReadULongNoFence(&AccessKey);
    control.ClockRate = ClockRate;

    const BOOL readModifyWrite = (pI2CPacket->Flags & I2COPERATION_READWRITE) != 0;
    const ULONG writeCount = pI2CPacket->WriteCount;
    const ULONG readCount = pI2CPacket->ReadCount;
    UCHAR result = I2C_RESULT_ERROR;

    do {
        // The modified byte of a read-modify-write is held back for the end.
        ULONG firstWrite = readModifyWrite ? writeCount - 1 : writeCount;
        // With a register number and a value as the two write bytes, a read-modify-write sends
        // just the register number here, selecting what is read next.
        if (firstWrite != 0 &&
            !ExecuteWritePhase(control, pI2CPacket->ChipAddress, pI2CPacket->WriteBuffer,
                               firstWrite, (pI2CPacket->Flags & I2COPERATION_NOSTOP) == 0))
            break;
        if (readCount == 0) {
            result = I2C_RESULT_OK;
            break;
        }

        control.Command = I2C_COMMAND_WRITE;
        control.Data = (UCHAR)(pI2CPacket->ChipAddress | 1);
        control.Flags = I2C_FLAGS_START | I2C_FLAGS_ACK;
        if (AccessI2CProvider(ProviderDevice, &control) != I2C_STATUS_NOERROR)
            break;
        control.Command = I2C_COMMAND_READ;
        control.Flags = I2C_FLAGS_ACK;
        ULONG i;
        for (i = 0; i < readCount; i++) {
            if (i + 1 == readCount) {
                // The final byte is left unacknowledged, which tells the chip to stop sending, and
                // carries the stop.
                control.Flags &= ~I2C_FLAGS_ACK;
                control.Flags |= I2C_FLAGS_STOP;
            }
            if (AccessI2CProvider(ProviderDevice, &control) != I2C_STATUS_NOERROR)
                break;
            pI2CPacket->ReadBuffer[i] = control.Data;
        }
        // The inner break leaves just the byte loop; a short count reveals the failure.
        if (i < readCount)
            break;
        if (!readModifyWrite) {
            result = I2C_RESULT_OK;
            break;
        }

        // The mask applies first, then the OR: 0x5A read with AndValue 0xF0 and OrValue 0x03 gives
        // 0x53. The result replaces the last byte in the caller's own write buffer.
        PUCHAR last = &pI2CPacket->WriteBuffer[writeCount - 1];
        *last = (UCHAR)((pI2CPacket->ReadBuffer[readCount - 1] & pI2CPacket->AndValue) |
                        pI2CPacket->OrValue);
        if (ExecuteWritePhase(control, pI2CPacket->ChipAddress, pI2CPacket->WriteBuffer,
                              writeCount, TRUE))
            result = I2C_RESULT_OK;
    } while (FALSE);

    if (result != I2C_RESULT_OK) {
        // Any failure may leave a transfer half done, so the bus is reset. This call bypasses the
        // busy polling, and its outcome does not alter the reported error.
        control.Command = I2C_COMMAND_RESET;
        ProviderInterface.Access(ProviderDevice, &control);
    }
    pI2CPacket->Result = result;
    return TRUE;
}

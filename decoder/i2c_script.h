// Exclusive access to the display driver's I2C provider and one I2C
// transaction per packet. One object per adapter, built in place inside the
// device extension.
#ifndef VEXCAP_DECODER_I2C_SCRIPT_H
#define VEXCAP_DECODER_I2C_SCRIPT_H

#include "platform/kernel.h"
#include "platform/i2c.h"

// Packet flags. Reads and writes of a register mark themselves; only the
// read-modify-write and no-stop bits change how the packet is run.
#define I2COPERATION_READ 0x0001
#define I2COPERATION_WRITE 0x0002
#define I2COPERATION_READWRITE 0x0004
#define I2COPERATION_NOSTOP 0x0100

// Packet results.
#define I2C_RESULT_OK 0
#define I2C_RESULT_ERROR 2

// Error code of a constructor that could not attach to the provider.
#define I2CSCRIPT_ERROR_NOPROVIDER 0x40

typedef struct tagI2CPacket {
    UCHAR ChipAddress;   // 8-bit form; bit 0 is set per phase
    UCHAR Result;        // out: I2C_RESULT_OK or I2C_RESULT_ERROR
    USHORT WriteCount;
    USHORT ReadCount;
    USHORT Flags;
    PUCHAR WriteBuffer;
    PUCHAR ReadBuffer;
    UCHAR OrValue;       // read-modify-write masks
    UCHAR AndValue;
} I2CPacket, *PI2CPacket;

class CI2CScript {
public:
    // Only builds the object in the storage the adapter set aside for it.
    static void *operator new(size_t size, void *storage) noexcept;

    CI2CScript(PDEVICE_OBJECT pDeviceObject, PUINT pErrorCode);

    BOOL LockI2CProviderEx();
    BOOL ReleaseI2CProvider();
    BOOL ExecuteI2CPacket(PI2CPacket pI2CPacket);

private:
    BOOL LockI2CProvider();
    UINT CheckI2CScriptPacket(PI2CPacket pI2CPacket);
    UINT AccessI2CProvider(PDEVICE_OBJECT pDeviceObject, PI2CControl pI2CControl);
    BOOL ExecuteWritePhase(I2CControl &control, UCHAR address, PUCHAR bytes,
                           ULONG count, BOOL stopAtEnd);
    BOOL InitializeAttachI2CProvider(PI2CINTERFACE pI2CInterface, PDEVICE_OBJECT pDeviceObject);
    BOOL LocateAttachI2CProvider(PI2CINTERFACE pI2CInterface, PDEVICE_OBJECT pDeviceObject,
                                 UCHAR MajorFunction);
    static NTSTATUS NTAPI I2CScriptIoSynchCompletionRoutine(PDEVICE_OBJECT DeviceObject,
                                                            PIRP Irp, PVOID Event);

    I2CINTERFACE ProviderInterface;
    PDEVICE_OBJECT ProviderDevice;
    ULONG ClockRate;
    ULONG AccessKey;         // shared by the threads that take the bus
    LONGLONG LockStartTime;  // shared by the threads that wait for the bus
};

#endif

/*
 * The display driver's I2C provider, as a query-interface request with
 * GUID_I2C_INTERFACE hands it out: two entry points, one to open and close
 * exclusive access to the bus and one to carry out a single bus operation,
 * both described by an I2CControl record.
 */
#ifndef VEX_PLATFORM_I2C_H
#define VEX_PLATFORM_I2C_H

#include "platform/static_guid.h"

#define STATIC_GUID_I2C_INTERFACE \
    0x02295E86L, 0xBB3F, 0x11D0, 0x80, 0xCE, 0x00, 0x20, 0xAF, 0xF7, 0x49, 0x1E
VEX_DEFINE_STATIC_GUID(GUID_I2C_INTERFACE);

/* Command: the bus operation asked for. */
#define I2C_COMMAND_NULL   0x0000
#define I2C_COMMAND_READ   0x0001 /* read one byte into Data */
#define I2C_COMMAND_WRITE  0x0002 /* write the byte in Data */
#define I2C_COMMAND_STATUS 0x0004 /* report on the operation in progress */
#define I2C_COMMAND_RESET  0x0008 /* reset the bus */

/* Flags: bus conditions around the byte. */
#define I2C_FLAGS_START        0x0001
#define I2C_FLAGS_STOP         0x0002
#define I2C_FLAGS_DATACHAINING 0x0004
#define I2C_FLAGS_ACK          0x0010

/* Status: set by the provider. */
#define I2C_STATUS_NOERROR 0x0000
#define I2C_STATUS_BUSY    0x0001
#define I2C_STATUS_ERROR   0x0002

typedef struct _I2CControl {
    ULONG Command;
    ULONG Cookie; /* access key: returned by the open, passed with every use */
    UCHAR Data;
    UCHAR Reserved[3];
    ULONG Flags;
    ULONG Status;
    ULONG ClockRate; /* Hz */
} I2CControl, *PI2CControl;
VEX_PUBLISHED_SIZE32(I2CControl, 24);

/* Opens (bOpen TRUE) or closes (FALSE) exclusive access to the bus. */
typedef NTSTATUS (NTAPI *I2COPEN)(PDEVICE_OBJECT DeviceObject, BOOL bOpen,
                                  PI2CControl Control);
/* Carries out one bus operation. */
typedef NTSTATUS (NTAPI *I2CACCESS)(PDEVICE_OBJECT DeviceObject,
                                    PI2CControl Control);

/* Filled in by the provider; both entry points are called with the device
 * object the query was sent to. */
typedef struct {
    INTERFACE _vddInterface;
    I2COPEN OpenAccess;
    I2CACCESS Access;
} I2CINTERFACE, *PI2CINTERFACE;
VEX_PUBLISHED_SIZE32(I2CINTERFACE, 24);

#endif

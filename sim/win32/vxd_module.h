/*
 * The entry points of a dynamic VxD module. Opening "\\.\NAME.VxD" maps the
 * module NAME from the VxD directory and sends it VXD_MESSAGE_INIT; every
 * DeviceIoControl on a handle to it becomes one VxD_DeviceIoControl call;
 * when its last handle closes it gets VXD_MESSAGE_EXIT and is unmapped.
 * Both entry points are exported by their plain names.
 */
#ifndef VEX_SIM_WIN32_VXD_MODULE_H
#define VEX_SIM_WIN32_VXD_MODULE_H

#include "platform/types.h"

/* Control messages. The result of VXD_MESSAGE_INIT is 0 to accept the load
 * or a last-error value with which the open fails. */
#define VXD_MESSAGE_INIT 1
#define VXD_MESSAGE_EXIT 2

/* One device I/O control request as the VxD sees it. The input is the
 * platform's own copy of the caller's buffer, taken at the call; the output
 * is the caller's buffer itself, which the VxD writes directly. */
typedef struct _VXD_IOCTL_REQUEST {
    DWORD dwIoControlCode;
    const void *lpvInBuffer;
    DWORD cbInBuffer;
    void *lpvOutBuffer;
    DWORD cbOutBuffer;
    DWORD cbBytesReturned; /* set by the VxD: bytes it wrote to the output */
} VXD_IOCTL_REQUEST;

#define VXD_CONTROL_NAME "VxD_Control"
#define VXD_DEVICE_IO_CONTROL_NAME "VxD_DeviceIoControl"

VEX_EXTERN_C_BEGIN

/* Types of the two entry points. VxD_DeviceIoControl returns 0 when the
 * request succeeded, else the last-error value the caller will see. */
typedef DWORD (*PVXD_CONTROL)(DWORD dwMessage);
typedef DWORD (*PVXD_DEVICE_IO_CONTROL)(VXD_IOCTL_REQUEST *pRequest);

VEX_EXTERN_C_END

#endif

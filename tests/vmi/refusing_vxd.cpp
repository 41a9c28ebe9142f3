// A VxD that refuses to load: a service that will not open.
#include "platform/win32.h"
#include "sim/win32/vxd_module.h"

extern "C" VEX_EXPORT DWORD VxD_Control(DWORD dwMessage) {
    return dwMessage == VXD_MESSAGE_INIT ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
}

extern "C" VEX_EXPORT DWORD VxD_DeviceIoControl(VXD_IOCTL_REQUEST *) { return ERROR_GEN_FAILURE; }

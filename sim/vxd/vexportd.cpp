// The VEXPORTD module: its VxD entry points and the service it exposes to
// tests. The service is created when the module is loaded and destroyed
// before it is unloaded, so each load starts from a fresh port.
#include "sim/vxd/port_model.h"

namespace {
vexsim::vxd::PortModel *g_service = nullptr;
}

extern "C" VEX_EXPORT DWORD VxD_Control(DWORD dwMessage) {
    if (dwMessage == VXD_MESSAGE_INIT) {
        g_service = new vexsim::vxd::PortModel;
    } else if (dwMessage == VXD_MESSAGE_EXIT) {
        delete g_service;
        g_service = nullptr;
    }
    return 0;
}

extern "C" VEX_EXPORT DWORD VxD_DeviceIoControl(VXD_IOCTL_REQUEST *pRequest) {
    return g_service->Handle(*pRequest);
}

extern "C" VEX_EXPORT vexsim::vxd::PortService *VexPortD_Service() { return g_service; }

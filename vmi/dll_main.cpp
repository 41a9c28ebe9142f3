// Process attach opens the VMI port service, which loads it; detach closes
// it, which unloads it. Without the service the library refuses to load;
// the loader still detaches it then, with no service open to close.
#include "vmi/debug_print.h"
#include "vmi/vexmove.h"
#include "vmi/vexmove_state.h"

HANDLE hVxD = 0;

BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
    (void)lpvReserved;
    switch (fdwReason) {
    case DLL_PROCESS_ATTACH: {
        DisableThreadLibraryCalls(hinstDLL);
        HANDLE hService = CreateFileA("\\\\.\\VEXPORTD.VxD", 0, 0, NULL, CREATE_NEW,
                                      FILE_FLAG_DELETE_ON_CLOSE, NULL);
        __atomic_store_n(&hVxD, hService, __ATOMIC_RELAXED);
        if (hService == INVALID_HANDLE_VALUE) {
            DebugPrint("Error attempting to Load PORTD.VxD.\n");
            return FALSE;
        }
        return TRUE;
    }
    case DLL_PROCESS_DETACH: {
        HANDLE hService = VxDHandle();
        if (hService != INVALID_HANDLE_VALUE && hService != 0)
            CloseHandle(hService);
        return TRUE;
    }
    default:
        return TRUE;
    }
}

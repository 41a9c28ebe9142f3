/* dxapi.sys for Wine's driver host: the export of platform/dxapi.def.
 * DirectDraw is not there: every function fails before it writes. */
#include "platform/ddkernel.h"

DWORD DDAPI DxApi(DWORD dwFunctionNum, LPVOID lpvInBuffer, DWORD cbInBuffer,
                  LPVOID lpvOutBuffer, DWORD cbOutBuffer)
{
    (void)dwFunctionNum;
    (void)lpvInBuffer;
    (void)cbInBuffer;
    (void)lpvOutBuffer;
    (void)cbOutBuffer;
    return 0;
}

/* Loaded as a library of the driver, not started: nothing to set up. */
BOOL WINAPI StandInEntry(PVOID Module, ULONG Reason, PVOID Reserved)
{
    (void)Module;
    (void)Reason;
    (void)Reserved;
    return TRUE;
}

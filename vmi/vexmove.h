/*
 * vexmove: moves data through the graphics chip's bi-directional VMI port.
 * Seven operations are requests to the VMI port service VEXPORTD, which the
 * library opens when a process loads it; SetAMode programs the serial
 * device behind the chip's extended registers; SetVMode does nothing.
 * The wrappers return 1 when the service carried out the request and 0 when
 * it failed it; VMI_DMAStart returns the service's start result, or 1 when
 * the request failed.
 *
 * The nine are exported by these plain names and use the C calling
 * convention (cdecl): the caller removes the arguments, so a caller that
 * passes SetVMode any arguments, or none, is safe.
 */
#ifndef VEX_VMI_VEXMOVE_H
#define VEX_VMI_VEXMOVE_H

#include "platform/win32.h"

VEX_EXTERN_C_BEGIN

VEX_EXPORT int CDECL VMI_DMAStart(DWORD dwFirst, DWORD dwSecond);
VEX_EXPORT int CDECL VMI_DMAPause(void);
VEX_EXPORT int CDECL VMI_DMAResume(void);
VEX_EXPORT int CDECL VMI_DMAAbort(void);

/* The service writes the register's value through pdwValue. */
VEX_EXPORT int CDECL ReadVMIReg(DWORD dwRegister, PDWORD pdwValue);
VEX_EXPORT int CDECL WriteVMIReg(DWORD dwRegister, BYTE bValue);

VEX_EXPORT int CDECL QuillonVMI_Callback(DWORD dwFirst, DWORD dwSecond, BYTE bThird);

/* Shifts ((nFirst << 9) | nSecond), 16 bits, out to the serial device;
 * always 1. It reaches the chip's ports with in and out from user mode,
 * which only the consumer family (98 SE, Me) allows a process; on the NT
 * family the first of them raises a privileged-instruction fault. */
VEX_EXPORT int CDECL SetAMode(int nFirst, int nSecond);
/* Does nothing; always 0. */
VEX_EXPORT int CDECL SetVMode(int nFirst, int nSecond);

VEX_ENTRY_POINT BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

VEX_EXTERN_C_END

#endif

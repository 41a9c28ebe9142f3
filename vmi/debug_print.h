// One line to the debugger: "VEXMOVE.DLL: ", the formatted text and "\r\n",
// in at most 256 bytes with the terminator (longer text is cut).
#ifndef VEX_VMI_DEBUG_PRINT_H
#define VEX_VMI_DEBUG_PRINT_H

#include "platform/win32.h"

void DebugPrint(LPCSTR pszFormat, ...);

#endif

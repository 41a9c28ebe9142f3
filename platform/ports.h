/*
 * Byte reads and writes of I/O ports from user mode.
 */
#ifndef VEX_PLATFORM_PORTS_H
#define VEX_PLATFORM_PORTS_H

#include "platform/types.h"

VEX_EXTERN_C_BEGIN

/* Reads one byte from the port; the result is 0 to 255. */
NTSYSAPI int _inp(unsigned short port);
/* Writes the low byte of databyte to the port and returns it. */
NTSYSAPI int _outp(unsigned short port, int databyte);

VEX_EXTERN_C_END

#endif

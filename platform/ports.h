/*
 * Byte reads and writes of I/O ports from user mode. On the platform these
 * are the compiler's intrinsics: the in and out instructions themselves,
 * which the system's virtual machine manager lets through or traps. The
 * simulated platform provides them as calls.
 */
#ifndef VEX_PLATFORM_PORTS_H
#define VEX_PLATFORM_PORTS_H

#include "platform/types.h"

#if defined(_WIN32)

/* Reads one byte from the port; the result is 0 to 255. */
static inline int _inp(unsigned short port)
{
    unsigned char value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

/* Writes the low byte of databyte to the port and returns it. */
static inline int _outp(unsigned short port, int databyte)
{
    __asm__ __volatile__("outb %b0, %w1" : : "a"((unsigned char)databyte), "Nd"(port));
    return databyte;
}

#else

VEX_EXTERN_C_BEGIN

/* Reads one byte from the port; the result is 0 to 255. */
NTSYSAPI int _inp(unsigned short port);
/* Writes the low byte of databyte to the port and returns it. */
NTSYSAPI int _outp(unsigned short port, int databyte);

VEX_EXTERN_C_END

#endif

#endif

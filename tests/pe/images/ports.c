/* A library that reaches fixed ports with the immediate forms of in and
 * out, as code for legacy hardware does. */
#include "platform/win32.h"

/* Writes the low byte of value to port 0x80 and reads port 0x61, with an
 * instruction after each: the result holds what the read gave in bits
 * 8-15 and 0x5A in bits 16-23 only when every instruction after a port
 * access ran, and ran once. */
unsigned CDECL ImmediatePorts(unsigned value)
{
    unsigned result;
    __asm__ volatile("outb %%al, $0x80\n\t"
                     "movb $0x5A, %%ah\n\t"
                     "inb $0x61, %%al\n\t"
                     "shll $8, %%eax\n\t"
                     : "=a"(result)
                     : "a"(value));
    return result;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

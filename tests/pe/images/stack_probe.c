/* Records how the stack was aligned when the platform called this
 * library's entry point, and calls the platform's loader from a stack
 * misaligned on purpose. Built with a frame pointer. */
#include "platform/win32.h"

static volatile int entryStackAlignment = -1;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    /* The caller's stack pointer at its call lies past the saved frame
     * pointer and the return address. */
    if (reason == DLL_PROCESS_ATTACH)
        entryStackAlignment = (int)(((uintptr_t)__builtin_frame_address(0) + 8) % 16);
    return TRUE;
}

/* The stack pointer modulo 16 at the call into this library's entry
 * point; -1 before it ran. */
int CDECL StackAlignmentAtEntry(void) { return entryStackAlignment; }

/* LoadLibraryA(path) called with the stack pointer `misalignment` bytes
 * (0, 4, 8 or 12) past a 16-byte boundary at the call instruction; that
 * stack pointer modulo 16 goes to *atCall. */
HMODULE CDECL LoadLibraryMisaligned(LPCSTR path, unsigned misalignment, unsigned *atCall)
{
    unsigned padding = (12 - misalignment) & 15; /* the argument takes 4 */
    HMODULE(WINAPI * load)(LPCSTR) = LoadLibraryA;
    HMODULE module;
    uintptr_t stackAtCall;
    __asm__ volatile(
        "mov %%esp, %%esi\n\t"
        "and $-16, %%esp\n\t"
        "sub %%ecx, %%esp\n\t"
        "push %%eax\n\t"
        "mov %%esp, %%edi\n\t"
        "call *%%edx\n\t"
        "mov %%esi, %%esp"
        : "=a"(module), "+c"(padding), "+d"(load), "=D"(stackAtCall)
        : "0"(path)
        : "esi", "memory", "cc");
    *atCall = (unsigned)(stackAtCall % 16);
    return module;
}

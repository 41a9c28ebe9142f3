/* A library whose code and data move with its base: its globals and
 * functions are reached through absolute addresses in its code, in its
 * initialised data and in its read-only data, and it calls kernel32.dll
 * through its import address table. */
#include "platform/win32.h"

static int counter = 7;
static int *counterPointer = &counter;
static int applications; /* zero-filled, no bytes in the file */

static int Twice(int value) { return 2 * value; }
static int Square(int value) { return value * value; }
static int Negate(int value) { return -value; }

static int (*const operations[])(int) = {Twice, Square, Negate};

int *CDECL CounterAddress(void) { return &counter; }

int **CDECL CounterPointerAddress(void) { return &counterPointer; }

const void *CDECL OperationsAddress(void) { return operations; }

int CDECL Apply(unsigned index, int value)
{
    applications++;
    return operations[index](value);
}

int CDECL Applications(void) { return applications; }

/* The value as the thread's last error comes back from kernel32.dll. */
DWORD CDECL RoundTripLastError(DWORD value)
{
    SetLastError(value);
    return GetLastError();
}

/* What the import address table holds for SetLastError. */
const void *CDECL SetLastErrorAddress(void) { return (const void *)&SetLastError; }

/* Exported by ordinal only. */
int CDECL Unnamed(void) { return 0x5EC; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

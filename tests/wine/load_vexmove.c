/* vexmove.dll loaded by the platform's own loader (here Wine's) on a
 * machine without the VMI port service: LoadLibraryA fails with the
 * library's debugger line, and the library is unloaded again. The line is
 * taken from the exception OutputDebugStringA raises for a debugger.
 * Prints what it saw; exits 0 when it is what the library must do. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#define PRINT_EXCEPTION 0x40010006u /* OutputDebugStringA's, for a debugger */

static char debugText[1024];

static LONG CALLBACK TakeDebugText(EXCEPTION_POINTERS *pointers)
{
    const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
    if (record->ExceptionCode != PRINT_EXCEPTION || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const char *text = (const char *)record->ExceptionInformation[1];
    size_t used = strlen(debugText);
    size_t length = (size_t)record->ExceptionInformation[0];
    if (length > 0 && text[length - 1] == '\0')
        length--;
    if (length > sizeof debugText - 1 - used)
        length = sizeof debugText - 1 - used;
    memcpy(debugText + used, text, length);
    debugText[used + length] = '\0';
    return EXCEPTION_CONTINUE_EXECUTION;
}

static void Escaped(const char *text)
{
    for (; *text; text++) {
        if (*text == '\n')
            printf("\\n");
        else if (*text == '\r')
            printf("\\r");
        else
            putchar(*text);
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: load_vexmove PATH-OF-VEXMOVE.DLL\n");
        return 2;
    }
    const char *expected = "VEXMOVE.DLL: Error attempting to Load PORTD.VxD.\n\r\n";
    AddVectoredExceptionHandler(1, TakeDebugText);
    SetLastError(0);
    HMODULE module = LoadLibraryA(argv[1]);
    DWORD error = GetLastError();
    int failures = 0;
    printf("LoadLibraryA: %s, last error %lu\n", module ? "loaded" : "failed", error);
    if (module != NULL || error != ERROR_DLL_INIT_FAILED)
        failures++;
    printf("debugger: \"");
    Escaped(debugText);
    printf("\"\n");
    if (strcmp(debugText, expected) != 0)
        failures++;
    HMODULE stays = GetModuleHandleA("vexmove.dll");
    printf("after the load: %s\n", stays ? "still mapped" : "unloaded");
    if (stays != NULL)
        failures++;
    return failures == 0 ? 0 : 1;
}

/* vexmove.dll mapped by hand in a process of the platform (here Wine's),
 * its imports bound not to the system but to recording stand-ins of the
 * kernel32 and user32 routines it imports; then its entry point and every
 * export called, and each request it sends compared byte for byte with
 * the VMI service's table. SetAMode's in and out instructions fault in a
 * process of the NT family: each is carried out here by the fault
 * handler and recorded, and the accesses compared with the serial
 * protocol. All of it twice, at two bases other than the preferred one.
 * Prints each check; exits 0 when all hold. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int failures;

static void Check(int holds, const char *what)
{
    printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    if (!holds)
        failures++;
}

/* --- The stand-ins and what they record. --- */

#define SERVICE_HANDLE ((HANDLE)0x4C4)
#define MAX_REQUESTS 16

typedef struct {
    DWORD code;
    BYTE input[64];
    DWORD inputSize;
    int inputNull;
    void *output;
    DWORD outputSize;
    int bytesReturnedNull, overlappedNull;
    HANDLE device;
} Request;

static struct {
    int serviceThere;  /* CreateFileA opens the service */
    BOOL requestsSucceed;
    int opens, closes, threadCallsDisabled;
    char openPath[64];
    DWORD openAccess, openShare, openDisposition, openFlags;
    int openSecurity, openTemplate;
    HANDLE closed;
    HMODULE disabledFor;
    Request requests[MAX_REQUESTS];
    int requestCount;
    char debugText[512];
} seen;

static HANDLE WINAPI StandInCreateFileA(LPCSTR path, DWORD access, DWORD share,
                                        LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                        DWORD flags, HANDLE templateFile)
{
    seen.opens++;
    snprintf(seen.openPath, sizeof seen.openPath, "%s", path);
    seen.openAccess = access;
    seen.openShare = share;
    seen.openSecurity = security != NULL;
    seen.openDisposition = disposition;
    seen.openFlags = flags;
    seen.openTemplate = templateFile != NULL;
    return seen.serviceThere ? SERVICE_HANDLE : INVALID_HANDLE_VALUE;
}

static BOOL WINAPI StandInCloseHandle(HANDLE handle)
{
    seen.closes++;
    seen.closed = handle;
    return handle == SERVICE_HANDLE;
}

static BOOL WINAPI StandInDeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputSize,
                                          LPVOID output, DWORD outputSize, LPDWORD bytesReturned,
                                          LPOVERLAPPED overlapped)
{
    if (seen.requestCount < MAX_REQUESTS) {
        Request *r = &seen.requests[seen.requestCount];
        r->device = device;
        r->code = code;
        r->inputNull = input == NULL;
        r->inputSize = inputSize;
        if (input != NULL)
            memcpy(r->input, input, inputSize < sizeof r->input ? inputSize : sizeof r->input);
        r->output = output;
        r->outputSize = outputSize;
        r->bytesReturnedNull = bytesReturned == NULL;
        r->overlappedNull = overlapped == NULL;
    }
    seen.requestCount++;
    if (seen.requestsSucceed && code == 0x10004 && output != NULL && outputSize >= 4) {
        const DWORD result = 0x5EED0042;
        memcpy(output, &result, 4);
    }
    return seen.requestsSucceed;
}

static BOOL WINAPI StandInDisableThreadLibraryCalls(HMODULE module)
{
    seen.threadCallsDisabled++;
    seen.disabledFor = module;
    return TRUE;
}

static void WINAPI StandInOutputDebugStringA(LPCSTR text)
{
    strncat(seen.debugText, text, sizeof seen.debugText - strlen(seen.debugText) - 1);
}

static int WINAPI StandInWvsprintfA(LPSTR out, LPCSTR format, va_list arguments)
{
    return wvsprintfA(out, format, arguments);
}

static const struct {
    const char *module, *name;
    void *address;
} standIns[] = {
    {"kernel32.dll", "CreateFileA", (void *)StandInCreateFileA},
    {"kernel32.dll", "CloseHandle", (void *)StandInCloseHandle},
    {"kernel32.dll", "DeviceIoControl", (void *)StandInDeviceIoControl},
    {"kernel32.dll", "DisableThreadLibraryCalls", (void *)StandInDisableThreadLibraryCalls},
    {"kernel32.dll", "OutputDebugStringA", (void *)StandInOutputDebugStringA},
    {"user32.dll", "wvsprintfA", (void *)StandInWvsprintfA},
};

/* --- The port accesses SetAMode makes, carried out by the fault handler. --- */

#define MAX_ACCESSES 256

typedef struct {
    char kind; /* 'i' read, 'o' write */
    WORD port;
    BYTE value;
} Access;

static Access accesses[MAX_ACCESSES];
static int accessCount;
static int privilegedFaults; /* of the accesses, those the process took as privileged */
static BYTE chipRegister1A = 0x40; /* what a read of 0x3D7 answers */

static void Record(char kind, WORD port, BYTE value)
{
    if (accessCount < MAX_ACCESSES)
        accesses[accessCount] = (Access){kind, port, value};
    accessCount++;
}

/* in al,dx / out dx,al and their immediate-port forms: done and skipped. */
static LONG CALLBACK PortInstruction(EXCEPTION_POINTERS *pointers)
{
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    if (code != EXCEPTION_PRIV_INSTRUCTION && code != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT *context = pointers->ContextRecord;
    const BYTE *at = (const BYTE *)context->Eip;
    if (code == EXCEPTION_PRIV_INSTRUCTION)
        privilegedFaults++;
    switch (at[0]) {
    case 0xEC: /* in al, dx */
        Record('i', (WORD)context->Edx, chipRegister1A);
        context->Eax = (context->Eax & ~0xFFu) | chipRegister1A;
        context->Eip += 1;
        return EXCEPTION_CONTINUE_EXECUTION;
    case 0xEE: /* out dx, al */
        Record('o', (WORD)context->Edx, (BYTE)context->Eax);
        context->Eip += 1;
        return EXCEPTION_CONTINUE_EXECUTION;
    case 0xE4: /* in al, imm8 */
        Record('i', at[1], chipRegister1A);
        context->Eax = (context->Eax & ~0xFFu) | chipRegister1A;
        context->Eip += 2;
        return EXCEPTION_CONTINUE_EXECUTION;
    case 0xE6: /* out imm8, al */
        Record('o', at[1], (BYTE)context->Eax);
        context->Eip += 2;
        return EXCEPTION_CONTINUE_EXECUTION;
    default:
        return EXCEPTION_CONTINUE_SEARCH;
    }
}

/* The accesses the serial protocol makes for SetAMode(first, second). */
static int ExpectedAccesses(int first, int second, Access *out)
{
    int n = 0;
#define REG(r, v) (out[n++] = (Access){'o', 0x3D6, (r)}, out[n++] = (Access){'o', 0x3D7, (v)})
    REG(0x64, 0x22);
    out[n++] = (Access){'o', 0x3D6, 0x1A};
    out[n++] = (Access){'i', 0x3D7, chipRegister1A};
    out[n++] = (Access){'o', 0x3D7, (BYTE)(chipRegister1A | 0x02)};
    const WORD word = (WORD)((first << 9) | second);
    REG(0x63, 0x03);
    REG(0x1C, 0xD8);
    REG(0x63, 0x02);
    for (int bit = 15; bit >= 0; bit--) {
        const int one = (word >> bit) & 1;
        out[n++] = (Access){'o', 0x3D6, 0x63};
        out[n++] = (Access){'o', 0x3D7, (BYTE)(one ? 0x03 : 0x02)};
        out[n++] = (Access){'o', 0x3D7, (BYTE)(one ? 0x01 : 0x00)};
        out[n++] = (Access){'o', 0x3D7, (BYTE)(one ? 0x03 : 0x02)};
    }
    out[n++] = (Access){'o', 0x3D6, 0x64};
    out[n++] = (Access){'o', 0x3D7, 0x20};
    out[n++] = (Access){'o', 0x3D7, 0x22};
#undef REG
    return n;
}

/* --- Mapping the image. --- */

typedef struct {
    BYTE *base;
    IMAGE_NT_HEADERS32 *headers;
} Mapped;

static IMAGE_DATA_DIRECTORY *Directory(const Mapped *m, int which)
{
    return &m->headers->OptionalHeader.DataDirectory[which];
}

static int Map(const BYTE *file, size_t size, BYTE *at, Mapped *m)
{
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)file;
    const IMAGE_NT_HEADERS32 *nt = (const IMAGE_NT_HEADERS32 *)(file + dos->e_lfanew);
    const DWORD imageSize = nt->OptionalHeader.SizeOfImage;
    m->base = VirtualAlloc(at, imageSize, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (m->base == NULL || (at != NULL && m->base != at)) {
        printf("cannot reserve %lu bytes at %p\n", imageSize, (void *)at);
        return 0;
    }
    memcpy(m->base, file, nt->OptionalHeader.SizeOfHeaders);
    m->headers = (IMAGE_NT_HEADERS32 *)(m->base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(m->headers);
    for (int i = 0; i < m->headers->FileHeader.NumberOfSections; i++, section++) {
        if (section->PointerToRawData + section->SizeOfRawData > size)
            return 0;
        memcpy(m->base + section->VirtualAddress, file + section->PointerToRawData,
               section->SizeOfRawData);
    }

    /* Base relocations: HIGHLOW entries moved by the distance from the
     * preferred base. */
    const DWORD delta = (DWORD)(uintptr_t)m->base - m->headers->OptionalHeader.ImageBase;
    const IMAGE_DATA_DIRECTORY *relocs = Directory(m, IMAGE_DIRECTORY_ENTRY_BASERELOC);
    int moved = 0;
    for (DWORD done = 0; done < relocs->Size;) {
        const IMAGE_BASE_RELOCATION *block =
            (const IMAGE_BASE_RELOCATION *)(m->base + relocs->VirtualAddress + done);
        const WORD *entry = (const WORD *)(block + 1);
        const int count = (int)((block->SizeOfBlock - sizeof *block) / 2);
        for (int i = 0; i < count; i++) {
            if ((entry[i] >> 12) == IMAGE_REL_BASED_HIGHLOW) {
                *(DWORD *)(m->base + block->VirtualAddress + (entry[i] & 0xFFF)) += delta;
                moved++;
            }
        }
        done += block->SizeOfBlock;
    }
    printf("mapped at %p, %d relocations applied\n", (void *)m->base, moved);

    /* Imports bound to the stand-ins, by module and name. */
    const IMAGE_DATA_DIRECTORY *imports = Directory(m, IMAGE_DIRECTORY_ENTRY_IMPORT);
    int bound = 0;
    for (const IMAGE_IMPORT_DESCRIPTOR *d =
             (const IMAGE_IMPORT_DESCRIPTOR *)(m->base + imports->VirtualAddress);
         d->Name != 0; d++) {
        const char *module = (const char *)(m->base + d->Name);
        const DWORD *names = (const DWORD *)(m->base + d->OriginalFirstThunk);
        DWORD *slots = (DWORD *)(m->base + d->FirstThunk);
        for (int i = 0; names[i] != 0; i++) {
            if (names[i] & IMAGE_ORDINAL_FLAG32) {
                printf("%s: an import by ordinal\n", module);
                return 0;
            }
            const char *name = (const char *)(m->base + names[i] + 2);
            void *address = NULL;
            for (size_t k = 0; k < sizeof standIns / sizeof standIns[0]; k++) {
                if (_stricmp(standIns[k].module, module) == 0 && strcmp(standIns[k].name, name) == 0)
                    address = standIns[k].address;
            }
            if (address == NULL) {
                printf("%s!%s: no stand-in\n", module, name);
                return 0;
            }
            slots[i] = (DWORD)(uintptr_t)address;
            bound++;
        }
    }
    printf("%d imports bound to stand-ins\n", bound);
    return 1;
}

static void *Export(const Mapped *m, const char *name)
{
    const IMAGE_DATA_DIRECTORY *directory = Directory(m, IMAGE_DIRECTORY_ENTRY_EXPORT);
    const IMAGE_EXPORT_DIRECTORY *exports =
        (const IMAGE_EXPORT_DIRECTORY *)(m->base + directory->VirtualAddress);
    const DWORD *names = (const DWORD *)(m->base + exports->AddressOfNames);
    const WORD *ordinals = (const WORD *)(m->base + exports->AddressOfNameOrdinals);
    const DWORD *functions = (const DWORD *)(m->base + exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; i++) {
        if (strcmp((const char *)(m->base + names[i]), name) == 0)
            return m->base + functions[ordinals[i]];
    }
    return NULL;
}

/* --- The calls and the requests they must send. --- */

typedef BOOL(WINAPI *EntryPoint)(HINSTANCE, DWORD, LPVOID);
typedef int(__cdecl *NoArguments)(void);
typedef int(__cdecl *TwoArguments)(int, int);
typedef int(__cdecl *Callback)(int, int, int);
typedef int(__cdecl *ReadRegister)(int, void *);

static int Bytes(const Request *r, const BYTE *expected, DWORD count)
{
    return !r->inputNull && r->inputSize == count && memcmp(r->input, expected, count) == 0;
}

/* A request on the service's handle with no byte count and no overlapped
 * record, as every request is. */
static int Plain(const Request *r, DWORD code)
{
    return r->device == SERVICE_HANDLE && r->code == code && r->bytesReturnedNull &&
           r->overlappedNull;
}

static void OneRequest(const char *what)
{
    char line[128];
    snprintf(line, sizeof line, "%s sends one request", what);
    Check(seen.requestCount == 1, line);
}

static void Exports(const Mapped *m, BOOL succeed)
{
    seen.requestsSucceed = succeed;
    const char *outcome = succeed ? " (the service carries it out)" : " (the service fails it)";
    char what[160];

    seen.requestCount = 0;
    const int callback = ((Callback)Export(m, "QuillonVMI_Callback"))(1, 2, 0x1FF);
    const BYTE block[12] = {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0, 0, 0};
    OneRequest("QuillonVMI_Callback");
    snprintf(what, sizeof what, "QuillonVMI_Callback(1, 2, 0x1FF): 0x10001, the 12-byte block, no output%s", outcome);
    Check(Plain(&seen.requests[0], 0x10001) && Bytes(&seen.requests[0], block, 12) &&
              seen.requests[0].output == NULL && seen.requests[0].outputSize == 0 &&
              callback == (succeed ? 1 : 0), what);

    seen.requestCount = 0;
    DWORD result = 0;
    const int read = ((ReadRegister)Export(m, "ReadVMIReg"))(7, &result);
    const BYTE registerSeven[4] = {7, 0, 0, 0};
    OneRequest("ReadVMIReg");
    snprintf(what, sizeof what, "ReadVMIReg(7, p): 0x10002, 4 bytes, output p of size 0%s", outcome);
    Check(Plain(&seen.requests[0], 0x10002) && Bytes(&seen.requests[0], registerSeven, 4) &&
              seen.requests[0].output == &result && seen.requests[0].outputSize == 0 &&
              read == (succeed ? 1 : 0), what);

    seen.requestCount = 0;
    const int write = ((TwoArguments)Export(m, "WriteVMIReg"))(5, 0x1AB);
    const BYTE registerFive[5] = {5, 0, 0, 0, 0xAB};
    OneRequest("WriteVMIReg");
    snprintf(what, sizeof what, "WriteVMIReg(5, 0x1AB): 0x10003, 8 bytes 05 00 00 00 AB and padding%s", outcome);
    Check(Plain(&seen.requests[0], 0x10003) && seen.requests[0].inputSize == 8 &&
              memcmp(seen.requests[0].input, registerFive, 5) == 0 &&
              seen.requests[0].output == NULL && seen.requests[0].outputSize == 0 &&
              write == (succeed ? 1 : 0), what);

    seen.requestCount = 0;
    const int start = ((TwoArguments)Export(m, "VMI_DMAStart"))(0x11223344, 0x55);
    const BYTE startBytes[8] = {0x44, 0x33, 0x22, 0x11, 0x55, 0, 0, 0};
    OneRequest("VMI_DMAStart");
    snprintf(what, sizeof what, "VMI_DMAStart(0x11223344, 0x55): 0x10004, 8 bytes, 4 bytes out, %s%s",
             succeed ? "the service's result" : "1", outcome);
    Check(Plain(&seen.requests[0], 0x10004) && Bytes(&seen.requests[0], startBytes, 8) &&
              seen.requests[0].output != NULL && seen.requests[0].outputSize == 4 &&
              start == (succeed ? 0x5EED0042 : 1), what);

    const struct {
        const char *name;
        DWORD code;
    } bare[] = {{"VMI_DMAPause", 0x10005}, {"VMI_DMAResume", 0x10006}, {"VMI_DMAAbort", 0x10007}};
    for (int i = 0; i < 3; i++) {
        seen.requestCount = 0;
        const int returned = ((NoArguments)Export(m, bare[i].name))();
        OneRequest(bare[i].name);
        snprintf(what, sizeof what, "%s: 0x%lx, no input, no output%s", bare[i].name, bare[i].code, outcome);
        Check(Plain(&seen.requests[0], bare[i].code) && seen.requests[0].inputNull &&
                  seen.requests[0].inputSize == 0 && seen.requests[0].output == NULL &&
                  seen.requests[0].outputSize == 0 && returned == (succeed ? 1 : 0), what);
    }

    seen.requestCount = 0;
    Check(((TwoArguments)Export(m, "SetVMode"))(3, 4) == 0 && seen.requestCount == 0,
          "SetVMode(3, 4): 0, no request");
}

static void SerialMode(const Mapped *m)
{
    accessCount = 0;
    privilegedFaults = 0;
    seen.requestCount = 0;
    void *handler = AddVectoredExceptionHandler(1, PortInstruction);
    const int returned = ((TwoArguments)Export(m, "SetAMode"))(0x12, 0x034);
    RemoveVectoredExceptionHandler(handler);
    Access expected[MAX_ACCESSES];
    const int count = ExpectedAccesses(0x12, 0x034, expected);
    int same = accessCount == count;
    for (int i = 0; same && i < count; i++)
        same = accesses[i].kind == expected[i].kind && accesses[i].port == expected[i].port &&
               accesses[i].value == expected[i].value;
    printf("SetAMode(0x12, 0x034): %d port accesses, %d of them privileged-instruction faults\n",
           accessCount, privilegedFaults);
    Check(returned == 1 && same && seen.requestCount == 0,
          "SetAMode(0x12, 0x034): 1, shifts 0x2434 out through 0x3D6/0x3D7, no request");
    Check(privilegedFaults == accessCount,
          "SetAMode: each port access a privileged-instruction fault, as on the NT family");
}

static void Run(const BYTE *file, size_t size, BYTE *at)
{
    Mapped m;
    if (!Map(file, size, at, &m)) {
        Check(0, "the image maps and binds");
        return;
    }
    if (at != NULL)
        Check(m.base == at, "mapped where asked");
    Check((DWORD)(uintptr_t)m.base != m.headers->OptionalHeader.ImageBase,
          "mapped away from its preferred base");
    EntryPoint entry = (EntryPoint)(m.base + m.headers->OptionalHeader.AddressOfEntryPoint);
    HINSTANCE self = (HINSTANCE)m.base;

    memset(&seen, 0, sizeof seen);
    Check(!entry(self, DLL_PROCESS_ATTACH, NULL), "attach without the service: FALSE");
    Check(strcmp(seen.debugText, "VEXMOVE.DLL: Error attempting to Load PORTD.VxD.\n\r\n") == 0,
          "attach without the service: the debugger line");
    Check(entry(self, DLL_PROCESS_DETACH, NULL) && seen.closes == 0,
          "detach after the failed attach: TRUE, no CloseHandle");

    memset(&seen, 0, sizeof seen);
    seen.serviceThere = 1;
    Check(entry(self, DLL_PROCESS_ATTACH, NULL) == TRUE, "attach: TRUE");
    Check(seen.threadCallsDisabled == 1 && seen.disabledFor == self,
          "attach: DisableThreadLibraryCalls(its module)");
    Check(seen.opens == 1 && strcmp(seen.openPath, "\\\\.\\VEXPORTD.VxD") == 0 &&
              seen.openAccess == 0 && seen.openShare == 0 && !seen.openSecurity &&
              seen.openDisposition == CREATE_NEW && seen.openFlags == FILE_FLAG_DELETE_ON_CLOSE &&
              !seen.openTemplate,
          "attach: CreateFileA(\"\\\\.\\VEXPORTD.VxD\", 0, 0, NULL, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, NULL)");
    Check(seen.debugText[0] == '\0', "attach: no debugger output");
    Check(entry(self, DLL_THREAD_ATTACH, NULL) == TRUE && seen.requestCount == 0,
          "another reason: TRUE, nothing sent");

    Exports(&m, TRUE);
    Exports(&m, FALSE);
    SerialMode(&m);

    seen.closes = 0;
    Check(entry(self, DLL_PROCESS_DETACH, NULL) == TRUE && seen.closes == 1 &&
              seen.closed == SERVICE_HANDLE,
          "detach: CloseHandle(the service's handle)");
    VirtualFree(m.base, 0, MEM_RELEASE);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: map_vexmove PATH-OF-VEXMOVE.DLL\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (in == NULL) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    static BYTE file[1 << 20];
    const size_t size = fread(file, 1, sizeof file, in);
    fclose(in);
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Wherever the system puts it, then once more at a fixed base of our
     * choosing. */
    Run(file, size, NULL);
    Run(file, size, (BYTE *)0x30000000);
    printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}

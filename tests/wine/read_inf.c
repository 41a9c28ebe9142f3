/* vexcap.inf read by the platform's INF parser (setupapi; here Wine's):
 * for each family, the install section it reads (the NT family's as
 * SetupDiGetActualSectionToInstall picks it, the consumer family's the
 * undecorated one), what that section includes, copies and adds, and
 * every value of its AddReg sections with strings substituted. One line
 * a fact:
 *   FAMILY section NAME
 *   FAMILY include|needs|copy|addreg|services TEXT
 *   FAMILY value ROOT|SUBKEY|NAME|FLAGS|DATA
 * Exits 1 when the file does not open or a named section is missing. */
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <setupapi.h>

/* Dumps what an INF file installs, one printed line at a time. main opens the file into the shared
   handle, which every helper reads, then follows the first manufacturer and model to an install
   section and runs Family on its undecorated and its NT form. Family has EachKey print the
   directives; for CopyFiles and AddReg it also passes each field, as a section name, to Files or
   Values. Sections not found add to the shared count that decides the exit code. */
static HINF inf;
static int missing;

/* Fields from `first` on, joined by `separator`. */
static void Fields(INFCONTEXT *line, DWORD first, char separator, char *out, DWORD size)
{
    /* strncat appends to this empty string and strlen measures the room left; text that does not
       fit is cut, with one byte kept for the terminator. */
    out[0] = '\0';
    const DWORD count = SetupGetFieldCount(line);
    for (DWORD i = first; i <= count; i++) {
        char field[512] = "";
        SetupGetStringFieldA(line, i, field, sizeof field, NULL);
        /* An empty field still gets its separator, so positions survive: HKR,,Name,,Data joined by
           '|' gives HKR||Name||Data. */
        if (i > first)
            strncat(out, (char[]){separator, 0}, size - strlen(out) - 1);
        strncat(out, field, size - strlen(out) - 1);
    }
}

static int HasSection(const char *name)
{
    /* The parser answers -1 for an absent section and 0 for an empty one, so an empty section
       counts as present. */
    return SetupGetLineCountA(inf, name) >= 0;
}

/* Each `key` line of the section: its fields. */
static void EachKey(const char *family, const char *section, const char *key, const char *what,
                    void (*each)(const char *family, const char *field))
{
    INFCONTEXT line;
    for (BOOL found = SetupFindFirstLineA(inf, section, key, &line); found;
         found = SetupFindNextMatchLineA(&line, key, &line)) {
        char text[1024];
        Fields(&line, 1, ',', text, sizeof text);
        printf("%s %s %s\n", family, what, text);
        /* The callback walks its section with a context of its own, so this loop keeps its place
           among the directive lines. */
        if (each != NULL) {
            for (DWORD i = 1; i <= SetupGetFieldCount(&line); i++) {
                char field[256] = "";
                SetupGetStringFieldA(&line, i, field, sizeof field, NULL);
                each(family, field);
            }
        }
    }
}

static void Values(const char *family, const char *section)
{
    if (!HasSection(section)) {
        printf("%s missing %s\n", family, section);
        missing++;
        return;
    }
    INFCONTEXT line;
    for (BOOL found = SetupFindFirstLineA(inf, section, NULL, &line); found;
         found = SetupFindNextLine(&line, &line)) {
        char text[1024];
        Fields(&line, 1, '|', text, sizeof text);
        printf("%s value %s\n", family, text);
    }
}

static void Files(const char *family, const char *section)
{
    if (!HasSection(section)) {
        printf("%s missing %s\n", family, section);
        missing++;
        return;
    }
    INFCONTEXT line;
    char folder[256] = "";
    /* DestinationDirs is searched with the section's name as the key; without such an entry the
       folder prints as empty. */
    if (SetupFindFirstLineA(inf, "DestinationDirs", section, &line))
        Fields(&line, 1, ',', folder, sizeof folder);
    for (BOOL found = SetupFindFirstLineA(inf, section, NULL, &line); found;
         found = SetupFindNextLine(&line, &line)) {
        char file[256] = "";
        SetupGetStringFieldA(&line, 1, file, sizeof file, NULL);
        printf("%s file %s %s\n", family, file, folder);
    }
}

static void Family(const char *family, const char *install)
{
    printf("%s section %s\n", family, install);
    if (!HasSection(install)) {
        missing++;
        return;
    }
    EachKey(family, install, "Include", "include", NULL);
    EachKey(family, install, "Needs", "needs", NULL);
    EachKey(family, install, "CopyFiles", "copy", Files);
    EachKey(family, install, "AddReg", "addreg", Values);
    char services[256];
    snprintf(services, sizeof services, "%s.Services", install);
    /* For VexCap.Install.NT this looks for VexCap.Install.NT.Services. The section is optional, so
       its absence is not counted as missing. */
    if (HasSection(services))
        EachKey(family, services, "AddService", "services", NULL);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: read_inf PATH-OF-VEXCAP.INF\n");
        return 2;
    }
    UINT errorLine = 0;
    inf = SetupOpenInfFileA(argv[1], NULL, INF_STYLE_WIN4, &errorLine);
    if (inf == INVALID_HANDLE_VALUE) {
        printf("cannot open %s: error %lu at line %u\n", argv[1], GetLastError(), errorLine);
        return 1;
    }
    INFCONTEXT line;
    char text[256], models[256] = "", install[256] = "";
    if (SetupGetLineTextA(NULL, inf, "Version", "Signature", text, sizeof text, NULL))
        printf("signature %s\n", text);
    /* Field 1 of the first Manufacturer line names the models section, whose first line gives the
       install section in field 1 and the hardware ID in field 2. Later manufacturers and models
       are not looked at. */
    if (SetupFindFirstLineA(inf, "Manufacturer", NULL, &line))
        SetupGetStringFieldA(&line, 1, models, sizeof models, NULL);
    if (SetupFindFirstLineA(inf, models, NULL, &line)) {
        SetupGetStringFieldA(&line, 1, install, sizeof install, NULL);
        SetupGetStringFieldA(&line, 2, text, sizeof text, NULL);
        printf("model %s %s\n", install, text);
    }
    char nt[256] = "";
    if (!SetupDiGetActualSectionToInstallA(inf, install, nt, sizeof nt, NULL, NULL)) {
        printf("no install section for %s\n", install);
        return 1;
    }
    Family("98", install);
    Family("nt", nt);
    SetupCloseInfFile(inf);
    return missing == 0 ? 0 : 1;
}

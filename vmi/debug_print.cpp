#include "vmi/debug_print.h"

namespace {

const DWORD kLineSize = 256;
// wvsprintfA stores at most this many characters, its terminator included.
const DWORD kFormattedSize = 1024;

DWORD AppendText(char *pszLine, DWORD cchUsed, DWORD cchLimit, LPCSTR pszText) {
    while (*pszText != '\0' && cchUsed < cchLimit) pszLine[cchUsed++] = *pszText++;
    return cchUsed;
}

}  // namespace

void DebugPrint(LPCSTR pszFormat, ...) {
    // The text is formatted apart and cut to what fits, so that the line
    // always keeps room for its "\r\n" and terminator.
    char szFormatted[kFormattedSize];
    va_list args;
    va_start(args, pszFormat);
    wvsprintfA(szFormatted, pszFormat, args);
    va_end(args);

    char szLine[kLineSize];
    const DWORD cchTextLimit = kLineSize - 3;
    DWORD cch = AppendText(szLine, 0, cchTextLimit, "VEXMOVE.DLL: ");
    cch = AppendText(szLine, cch, cchTextLimit, szFormatted);
    szLine[cch++] = '\r';
    szLine[cch++] = '\n';
    szLine[cch] = '\0';
    OutputDebugStringA(szLine);
}

// Counted UTF-16 strings and memory comparison.
#include "platform/kernel.h"

namespace {

// Even, and low enough that adding the 2-byte terminator gives 0xFFFE, which still fits a USHORT.
constexpr USHORT kMaximumStringBytes = 0xFFFC;

// Letters outside a to z come back unchanged, so a case-insensitive comparison still tells
// accented capitals from small letters.
WCHAR UpcaseAscii(WCHAR c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c;
}

// Value of `c` as a digit in bases up to 36, or 36 when it is none.
ULONG DigitValue(WCHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    const WCHAR upper = UpcaseAscii(c);
    if (upper >= u'A' && upper <= u'Z')
        return upper - u'A' + 10;
    // 36 is at least as large as any base the parser accepts, so its digit test stops here too.
    return 36;
}

}  // namespace

extern "C" {

NTSYSAPI VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    if (SourceString == nullptr) {
        *DestinationString = UNICODE_STRING{0, 0, nullptr};
        return;
    }
    // Counts bytes, not characters: "ab" gives Length 4 and MaximumLength 6.
    size_t bytes = 0;
    while (SourceString[bytes / sizeof(WCHAR)] != 0)
        bytes += sizeof(WCHAR);
    if (bytes > kMaximumStringBytes)
        bytes = kMaximumStringBytes;
    DestinationString->Length = static_cast<USHORT>(bytes);
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    // The characters are not copied, so the source must outlive the string that points to it.
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
}

NTSYSAPI BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                             BOOLEAN CaseInSensitive)
{
    // Lengths are compared before either buffer is read, so two empty strings are equal even with
    // null buffers.
    if (String1->Length != String2->Length)
        return FALSE;
    for (USHORT i = 0; i < String1->Length / sizeof(WCHAR); ++i) {
        WCHAR a = String1->Buffer[i];
        WCHAR b = String2->Buffer[i];
        if (CaseInSensitive) {
            a = UpcaseAscii(a);
            b = UpcaseAscii(b);
        }
        if (a != b)
            return FALSE;
    }
    return TRUE;
}

// Parsing stops at the first character that is no digit of the base and still succeeds: " -12z" in
// base 10 gives minus 12 as a ULONG, and text without digits gives 0.
NTSYSAPI NTSTATUS NTAPI RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base,
                                                  PULONG Value)
{
    if ((Base != 0 && Base != 2 && Base != 8 && Base != 10 && Base != 16) || Value == nullptr)
        return STATUS_INVALID_PARAMETER;
    const WCHAR* text = String->Buffer;
    const WCHAR* const end = text + String->Length / sizeof(WCHAR);
    // Control characters count as leading blanks too, since they sort below the space.
    while (text < end && *text <= u' ')
        ++text;
    bool negative = false;
    if (text < end && (*text == u'+' || *text == u'-'))
        negative = *text++ == u'-';
    // A prefix is recognised after the sign and only for Base 0: "0x1F" then gives 31, while with
    // Base 16 it stops at the x and gives 0.
    if (Base == 0) {
        Base = 10;
        if (end - text >= 2 && text[0] == u'0') {
            switch (text[1]) {
            case u'b':
                Base = 2;
                break;
            case u'o':
                Base = 8;
                break;
            case u'x':
                Base = 16;
                break;
            }
            if (Base != 10)
                text += 2;
        }
    }
    ULONG result = 0;
    for (; text < end; ++text) {
        const ULONG digit = DigitValue(*text);
        if (digit >= Base)
            break;
        // The value wraps modulo 2^32, so "4294967296" gives 0.
        result = result * Base + digit;
    }
    *Value = negative ? 0u - result : result;
    return STATUS_SUCCESS;
}

// Returns the length of the equal prefix, not an order: bytes 1 2 3 against 1 2 4 give 2, and a
// full match gives Length.
NTSYSAPI SIZE_T NTAPI RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length)
{
    const auto* a = static_cast<const UCHAR*>(Source1);
    const auto* b = static_cast<const UCHAR*>(Source2);
    SIZE_T equal = 0;
    while (equal < Length && a[equal] == b[equal])
        ++equal;
    return equal;
}

}  // extern "C"

/*
 * Reads a string value from an open registry key, giving an empty string when the query fails or
 * the type is not REG_SZ.
 */
#include "sim/board/driver_key_text.h"

#include <vector>

namespace vexsim::board {

std::u16string ReadKeyText(HANDLE key, const char16_t* name, size_t recordBytes)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    // ULONG elements align the record; 10 bytes round up to 12. The size includes the record's
    // header, and a value that doesn't fit fails the query.
    std::vector<ULONG> record((recordBytes + sizeof(ULONG) - 1) / sizeof(ULONG));
    ULONG needed = 0;
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(record.data());
    if (!NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, record.data(),
                                    static_cast<ULONG>(record.size() * sizeof(ULONG)), &needed)) ||
        info->Type != REG_SZ)
        return {};
    std::u16string text(reinterpret_cast<const char16_t*>(info->Data),
                        info->DataLength / sizeof(char16_t));
    // DataLength counts any stored terminators.
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

}  // namespace vexsim::board

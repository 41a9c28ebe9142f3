// The board's wiring from the installer's values in the driver key.
#include "sim/board/board_wiring.h"

#include <string>

namespace vexsim::board {
namespace {

// Folds A to Z only and leaves other code units alone, independent of locale.
char16_t LowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// A text value without its terminator, lowered; empty when absent, not
// text, or longer than any wiring value.
std::u16string ReadText(HANDLE key, const char16_t* name)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    // 256 bytes, aligned for the record's ULONG fields. The header takes 12, leaving 244 for data,
    // or 122 code units with the terminator.
    ULONG record[64];
    ULONG needed = 0;
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(record);
    // A value too long for the record gives STATUS_BUFFER_OVERFLOW, which is negative and so fails
    // NT_SUCCESS; a truncated text is never used.
    if (!NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, record,
                                    sizeof record, &needed)) ||
        info->Type != REG_SZ)
        return {};
    // DataLength counts bytes and usually includes the terminator: "1" is stored as 4 bytes,
    // becomes 2 code units, and the loop below trims it to 1.
    std::u16string text(reinterpret_cast<const char16_t*>(info->Data),
                        info->DataLength / sizeof(char16_t));
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    for (char16_t& c : text)
        c = LowerAscii(c);
    return text;
}

// Matches lower case only, relying on ReadText to have lowered the text.
Connector ConnectorNamed(const std::u16string& text)
{
    if (text == u"svideo")
        return Connector::SVideo;
    if (text == u"composite")
        return Connector::Composite;
    return Connector::None;
}

}  // namespace

BoardWiring ReadBoardWiring(PDEVICE_OBJECT device)
{
    BoardWiring wiring;
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL,
                                            &key)))
        return wiring;
    const char16_t* const names[kDecoderInputs] = {u"MUX0", u"MUX1", u"MUX2"};
    for (int input = 0; input < kDecoderInputs; ++input)
        wiring.inputs[input] = ConnectorNamed(ReadText(key, names[input]));
    // The whole text must equal "1"; "01" or an absent value gives 0.
    wiring.outputEnablePolarity = ReadText(key, u"OutputEnablePolarity") == u"1" ? 1 : 0;
    ZwClose(key);
    return wiring;
}

}  // namespace vexsim::board

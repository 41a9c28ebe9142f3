// The board's wiring from the installer's values in the driver key.
#include "sim/board/board_wiring.h"

#include <string>

#include "sim/board/driver_key_text.h"

namespace vexsim::board {
namespace {

// Folds A to Z only and leaves other code units alone, independent of locale.
char16_t LowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// A text value, lowered; empty when absent, not text, or longer than any
// wiring value.
std::u16string ReadText(HANDLE key, const char16_t* name)
{
    std::u16string text = ReadKeyText(key, name, 64 * sizeof(ULONG));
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

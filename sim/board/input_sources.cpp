// The inputs' sources by name.
#include "sim/board/input_sources.h"

#include "sim/board/driver_key_text.h"

namespace vexsim::board {
namespace {

constexpr char kPatternPrefix[] = "pattern:";

// UTF-16 text to UTF-8, up to its first terminator (units outside the
// basic plane are kept as pairs of three-byte forms: names of files are
// expected in the basic plane).
std::string Utf8(const std::u16string& text)
{
    // Code units map by range: u'A' stays one byte, 0xE9 becomes C3 A9, and 0x20AC becomes E2 82
    // AC.
    std::string out;
    for (const char16_t c : text) {
        if (c == u'\0')
            break;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

SourceNames ReadSourceNames(PDEVICE_OBJECT device)
{
    SourceNames sources;
    HANDLE key = nullptr;
    // When the key cannot be opened every name stays empty, which OpenSource takes as the input's
    // own picture.
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL,
                                            &key)))
        return sources;
    // One value name per decoder input, in input order. If kDecoderInputs grows, this list must
    // grow with it, since the unfilled entries would be null pointers.
    const char16_t* const names[kDecoderInputs] = {u"Source0", u"Source1", u"Source2"};
    for (int input = 0; input < kDecoderInputs; ++input)
        sources.names[input] = Utf8(ReadKeyText(key, names[input], 1100 * sizeof(ULONG)));
    ZwClose(key);
    return sources;
}

std::string OpenSource(const std::string& name, bool once, InputSource* source)
{
    // Both fields are reset first, so an empty name or a failed open leaves no earlier clip
    // behind; the captions are not touched.
    source->pattern = VideoPattern::None;
    source->clip.reset();
    if (name.empty())
        return {};
    if (name.rfind(kPatternPrefix, 0) == 0) {
        // The array's size counts its terminator, hence the minus one: "pattern:ramp" leaves
        // "ramp".
        const std::string pattern = name.substr(sizeof kPatternPrefix - 1);
        if (!PatternNamed(pattern.c_str(), &source->pattern))
            return "no pattern " + pattern + " (bars, bars75, bars100, ramp, checkers, "
                   "zoneplate, black, white, noise)";
        return {};
    }
    std::string error;
    source->clip = ClipSource::Open(name, once, &error);
    if (!source->clip)
        return error;
    // Set only once the clip is open, so pattern and clip agree.
    source->pattern = VideoPattern::Clip;
    return {};
}

}  // namespace vexsim::board

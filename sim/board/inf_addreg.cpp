/*
 * Turns INF text into typed registry values and writes them to a device's driver key.
 * ParseInfAddReg reads the text into a document, asks FindInstalledAddReg which sections count,
 * and runs ParseAddRegLine over their lines; ParseData then encodes each value as the bytes the
 * registry stores. Helpers report a malformed line as a reason string, to which ParseInfAddReg
 * adds the line number, so one bad line does not stop the rest. WriteDriverKey is a separate step
 * that takes the finished values.
 */
#include "sim/board/inf_addreg.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "sim/board/inf_install.h"
#include "sim/kernel/registry.h"

namespace vexsim::board {
namespace {

using inf::EqualsIgnoringCase;
using inf::Field;

// Flags are compared as whole numbers, not bit by bit, so a value with an extra bit set is
// reported as unsupported.
constexpr ULONG kFlagsString = 0x00000000;
constexpr ULONG kFlagsBinary = 0x00000001;
constexpr ULONG kFlagsDword = 0x00010001;

// Gives nothing for empty text, a foreign character or a value above 32 bits.
std::optional<uint32_t> ParseDigits(std::string_view digits, unsigned base)
{
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        // The cast matters because std::tolower is undefined for negative char values, which UTF-8
        // bytes can be.
        const int lower = std::tolower(static_cast<unsigned char>(c));
        unsigned digit;
        if (lower >= '0' && lower <= '9')
            digit = static_cast<unsigned>(lower - '0');
        else if (base == 16 && lower >= 'a' && lower <= 'f')
            digit = static_cast<unsigned>(lower - 'a' + 10);
        else
            return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // 4294967296 is refused at its last digit.
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

bool HasHexPrefix(std::string_view text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Decimal, or hexadecimal after 0x.
std::optional<uint32_t> ParseNumber(std::string_view text)
{
    // A leading zero alone does not change the base: 010 is ten. A bare 0x is refused because no
    // digits remain.
    return HasHexPrefix(text) ? ParseDigits(text.substr(2), 16) : ParseDigits(text, 10);
}

// One or two hex digits, with or without 0x.
std::optional<uint8_t> ParseHexByte(std::string_view text)
{
    if (HasHexPrefix(text))
        text.remove_prefix(2);
    // Two digits at most keep the value within 0xFF, so the narrowing below loses nothing: 0x8A
    // gives 138, while 100 is refused.
    if (text.size() > 2)
        return std::nullopt;
    const std::optional<uint32_t> value = ParseDigits(text, 16);
    return value ? std::optional<uint8_t>(static_cast<uint8_t>(*value)) : std::nullopt;
}

// Strict decoder: one bad sequence rejects the whole text. For example, the bytes E2 82 AC give 2,
// then 0x82, then 0x20AC.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text)
{
    std::u16string result;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length;
        char32_t code;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // Catches a sequence cut off by the end of the text and keeps the loop below within
        // bounds.
        if (i + length > text.size())
            return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        // Smallest code point for each sequence length; a smaller one is an overlong form, such as
        // C0 80 for 0. Surrogates and codes above 0x10FFFF are refused too.
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        // Codes beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            result += static_cast<char16_t>(0xD800 + (code >> 10));
            result += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            result += static_cast<char16_t>(code);
        }
        i += length;
    }
    return result;
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

std::string Hex32(uint32_t value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kDigits[(value >> shift) & 0xF];
    return text;
}

bool IsOtherRoot(std::string_view root)
{
    for (std::string_view other : {"HKCR", "HKCU", "HKLM", "HKU"}) {
        if (EqualsIgnoringCase(root, other))
            return true;
    }
    return false;
}

// The value's data from the fields after the flags; the reason on failure.
std::optional<std::string> ParseData(ULONG type, const std::vector<Field>& fields,
                                     std::vector<uint8_t>& data)
{
    const size_t first = 4;
    // Root, subkey, name and flags fill fields 0 to 3. The test keeps the unsigned subtraction
    // from wrapping when the flags are left out.
    const size_t count = fields.size() > first ? fields.size() - first : 0;
    switch (type) {
    case REG_SZ: {
        if (count > 1)
            return "a string value takes one field (quote a string that holds commas)";
        // A missing field gives an empty string, stored as just the two terminator bytes.
        const std::optional<std::u16string> text =
            Utf8ToUtf16(count == 1 ? fields[first].text : std::string());
        if (!text)
            return "string value is not valid UTF-8";
        // Low byte first, terminator included: the text 0x8A becomes five units, or 10 bytes.
        for (char16_t unit : *text + u'\0') {
            data.push_back(static_cast<uint8_t>(unit & 0xFF));
            data.push_back(static_cast<uint8_t>(unit >> 8));
        }
        return std::nullopt;
    }
    case REG_DWORD: {
        if (count != 1)
            return "a DWORD value takes one number";
        const std::optional<uint32_t> number = ParseNumber(fields[first].text);
        if (!number)
            return "DWORD value " + Quoted(fields[first].text) + " is not a number below 2^32";
        // Little-endian: 640 is stored as 80 02 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            data.push_back(static_cast<uint8_t>(*number >> shift));
        return std::nullopt;
    }
    default:
        // REG_BINARY. No fields give empty data, and the field number in the message counts the
        // root as 1, so the first byte is field 5.
        for (size_t i = first; i < fields.size(); ++i) {
            const std::optional<uint8_t> byte = ParseHexByte(fields[i].text);
            if (!byte)
                return "binary byte " + Quoted(fields[i].text) + " (field " +
                       std::to_string(i + 1) + ") is not one hex byte";
            data.push_back(*byte);
        }
        return std::nullopt;
    }
}

// One line of an AddReg section: a value, nothing (another root), or the
// reason it is malformed.
std::optional<std::string> ParseAddRegLine(std::string_view line, std::optional<InfValue>& value)
{
    // The caller tells three outcomes apart: a returned reason is an error, a filled `value` is a
    // result, and neither means the line is skipped.
    std::vector<Field> fields;
    if (std::optional<std::string> reason = inf::SplitFields(line, fields))
        return reason;
    if (fields.size() < 3)
        return "expected root, subkey, value name, flags and value";

    const std::string& root = fields[0].text;
    if (IsOtherRoot(root))
        return std::nullopt;
    if (!EqualsIgnoringCase(root, "HKR"))
        return "unknown registry root " + Quoted(root);
    if (!fields[1].text.empty())
        return "subkey " + Quoted(fields[1].text) +
               " given: only values of the driver key itself are installed";
    if (fields[2].text.empty())
        return "missing value name";
    const std::optional<std::u16string> name = Utf8ToUtf16(fields[2].text);
    if (!name)
        return "value name is not valid UTF-8";

    ULONG flags = kFlagsString;
    if (fields.size() > 3 && !fields[3].text.empty()) {
        const std::optional<uint32_t> number = ParseNumber(fields[3].text);
        if (!number)
            return "flags " + Quoted(fields[3].text) + " are not a number";
        flags = *number;
    }

    // Built in a local, so bytes gathered before a bad field do not reach the caller.
    InfValue parsed;
    parsed.name = *name;
    switch (flags) {
    case kFlagsString:
        parsed.type = REG_SZ;
        break;
    case kFlagsDword:
        parsed.type = REG_DWORD;
        break;
    case kFlagsBinary:
        parsed.type = REG_BINARY;
        break;
    default:
        return "unsupported flags " + Hex32(flags);
    }
    if (std::optional<std::string> reason = ParseData(parsed.type, fields, parsed.data))
        return reason;
    value = std::move(parsed);
    return std::nullopt;
}

}  // namespace

InfAddReg ParseInfAddReg(std::string_view text, inf::Family family)
{
    // The installed sections are pointers into this document, so it has to outlive the loops
    // below.
    const inf::Document document = inf::ReadDocument(text);
    inf::InstalledAddReg installed = inf::FindInstalledAddReg(document, family);
    InfAddReg result;
    result.errors = document.errors;
    result.errors.insert(result.errors.end(), installed.errors.begin(), installed.errors.end());
    for (const inf::Section* section : installed.sections) {
        for (const inf::Line& line : section->lines) {
            std::optional<InfValue> value;
            if (std::optional<std::string> reason = ParseAddRegLine(line.text, value)) {
                result.errors.push_back({line.number, std::move(*reason)});
            } else if (value) {
                // The line parser sees only text, so the line number is added here.
                value->line = line.number;
                result.values.push_back(std::move(*value));
            }
        }
    }
    // Errors come from the reader, the section search and the value lines in turn. The stable sort
    // puts them in text order and keeps that sequence for errors on the same line.
    std::stable_sort(result.errors.begin(), result.errors.end(),
                     [](const InfError& a, const InfError& b) { return a.line < b.line; });
    return result;
}

void WriteDriverKey(PDEVICE_OBJECT device, const std::vector<InfValue>& values)
{
    // The key is created before values go in, and they are written in the order given so that the
    // last of a name wins.
    kernel::CreateDriverKey(device);
    for (const InfValue& value : values)
        kernel::SetRegistryValue(device, value.name, value.type, value.data.data(),
                                 value.data.size());
}

}  // namespace vexsim::board

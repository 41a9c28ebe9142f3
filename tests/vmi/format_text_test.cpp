// wvsprintfA: each supported conversion and flag, and its 1024-character limit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace {

// Runs wvsprintfA on known arguments and compares both the text and the returned length. Format
// and FormatInto turn variable arguments into the va_list it takes; Format keeps its own 1024-byte
// buffer, while FormatInto writes to the caller's, so the bytes beyond the limit can be inspected.
struct Formatted {
    std::string text;
    int result;
};

int FormatInto(char *buffer, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = wvsprintfA(buffer, format, args);
    va_end(args);
    return result;
}

Formatted Format(const char *format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int result = wvsprintfA(buffer, format, args);
    va_end(args);
    return {buffer, result};
}

TEST(VmiFormatText, ConversionsFlagsAndSizes) {
    // With h, the low 16 bits count: 0x12345 becomes 0x2345, or 9029, and 0xFFFF reads as -1. A
    // minus sign uses up width, so -42 in %05d is -0042, and the - flag overrides 0. An unknown
    // conversion such as %q yields its letter.
    const std::vector<std::pair<std::string, Formatted>> cases = {
        {"42 -7 -7", Format("%d %i %d", 42, -7, -7)},
        {"4294967295", Format("%u", 0xFFFFFFFFu)},
        {"deadbeef DEADBEEF", Format("%x %X", 0xDEADBEEFu, 0xDEADBEEFu)},
        {"-2147483648", Format("%d", static_cast<int>(0x80000000u))},
        {"x=A s=text %", Format("x=%c s=%s %%", 'A', "text")},
        {"(null)", Format("%s", static_cast<const char *>(nullptr))},
        {"   42|42   |00042|-0042|42   ", Format("%5d|%-5d|%05d|%05d|%-05d", 42, 42, 42, -42, 42)},
        {"      ab|ab      |", Format("%8s|%-8s|", "ab", "ab")},
        {"  Z|Z  |", Format("%3c|%-3c|", 'Z', 'Z')},
        {"0000ff", Format("%06x", 0xFFu)},
        {"9029 65535 -1", Format("%hd %hu %hd", 0x12345, 0x1FFFF, 0xFFFF)},
        {"12345678 -5", Format("%lx %ld", 0x12345678u, -5)},
        {"q", Format("%q")},
        {"", Format("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second.text, c.first);
        EXPECT_EQ(c.second.result, static_cast<int>(c.first.size()));
    }
}

TEST(VmiFormatText, StoresAtMost1024CharactersWithTheTerminator) {
    const std::string longText(2000, 'a');
    for (bool throughConversion : {false, true}) {
        SCOPED_TRACE(throughConversion ? "%s" : "literal");
        // Of the 1100 bytes, 1023 characters and the terminator fill the first 1024; the remaining
        // 76 must keep their Z.
        std::vector<char> buffer(1100, 'Z');
        int result = throughConversion ? FormatInto(buffer.data(), "%s", longText.c_str())
                                       : FormatInto(buffer.data(), longText.c_str());
        EXPECT_EQ(result, 1023);
        EXPECT_EQ(std::string(buffer.data()), longText.substr(0, 1023));
        EXPECT_EQ(std::string(buffer.begin() + 1024, buffer.end()), std::string(76, 'Z'));
    }
}

}  // namespace

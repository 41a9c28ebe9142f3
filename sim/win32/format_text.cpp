// wvsprintfA: the system's small formatter. It knows %s %d %i %u %x %X %c
// and %%, a width, the '-' (left-justify) and '0' (zero-fill, numbers only)
// flags and the 'l' and 'h' size prefixes; any other character after '%' is
// copied as it is. It stores at most 1024 characters, the terminator
// included, and returns the number stored before the terminator.
#include <cstdint>

#include "platform/win32.h"

namespace {

constexpr int kMaxOutput = 1024;

class Output {
public:
    explicit Output(char *buffer) : buffer_(buffer) {}

    void Put(char c) {
        // The last of the 1024 slots is kept free, so count_ stops at 1023 and later characters
        // are dropped silently. Formatting still runs to the end, and Finish has room for the
        // terminator.
        if (count_ < kMaxOutput - 1) buffer_[count_++] = c;
    }
    void Repeat(char c, int times) {
        for (int i = 0; i < times; ++i) Put(c);
    }
    int Finish() {
        buffer_[count_] = '\0';
        return count_;
    }

private:
    char *buffer_;
    int count_ = 0;
};

struct Field {
    bool leftJustify = false;
    bool zeroFill = false;
    int width = 0;
};

// Writes `text` (length `length`) with `sign` (0 for none) in its field.
void PutField(Output &out, const Field &field, char sign, const char *text,
              int length, bool isNumber) {
    // The sign counts towards the width. With width 5 and -42, used is 3 and padding is 2, giving
    // "  -42", "-0042" when zero-filled or "-42  " when left-justified.
    int used = length + (sign != 0 ? 1 : 0);
    int padding = field.width > used ? field.width - used : 0;
    // Tested first, so '-' overrides '0' and the padding goes on the right as spaces.
    if (field.leftJustify) {
        if (sign != 0) out.Put(sign);
        for (int i = 0; i < length; ++i) out.Put(text[i]);
        out.Repeat(' ', padding);
    } else if (field.zeroFill && isNumber) {
        if (sign != 0) out.Put(sign);
        out.Repeat('0', padding);
        for (int i = 0; i < length; ++i) out.Put(text[i]);
    } else {
        out.Repeat(' ', padding);
        if (sign != 0) out.Put(sign);
        for (int i = 0; i < length; ++i) out.Put(text[i]);
    }
}

void PutNumber(Output &out, const Field &field, uint32_t magnitude, char sign,
               unsigned base, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[16];
    int length = 0;
    // Digits come out lowest first and are reversed below. The body runs at least once so that
    // zero prints as "0"; 32 bits need at most 10 decimal digits, well within the 16 slots.
    do {
        reversed[length++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    char text[16];
    for (int i = 0; i < length; ++i) text[i] = reversed[length - 1 - i];
    PutField(out, field, sign, text, length, true);
}

}  // namespace

extern "C" int WINAPI wvsprintfA(LPSTR lpOutput, LPCSTR lpFmt, va_list arglist) {
    Output out(lpOutput);
    const char *f = lpFmt;
    while (*f != '\0') {
        if (*f != '%') {
            out.Put(*f++);
            continue;
        }
        ++f;
        Field field;
        // Flags may repeat and come in any order. Leading zeros are consumed here, so "%08x" sets
        // zeroFill and leaves 8 as the width.
        for (;; ++f) {
            if (*f == '-') {
                field.leftJustify = true;
            } else if (*f == '0') {
                field.zeroFill = true;
            } else {
                break;
            }
        }
        // No field is wider than the output, so larger widths are clamped.
        while (*f >= '0' && *f <= '9') {
            field.width = field.width * 10 + (*f++ - '0');
            if (field.width > kMaxOutput) field.width = kMaxOutput;
        }
        bool isShort = false;
        // 'l' is only skipped, because the numeric cases read 32-bit arguments with or without it.
        if (*f == 'l') {
            ++f;
        } else if (*f == 'h') {
            isShort = true;
            ++f;
        }
        char type = *f;
        // A format that ends inside a specification stops here, and nothing is written for the
        // unfinished part.
        if (type == '\0') break;
        ++f;
        switch (type) {
        case 'd':
        case 'i': {
            int32_t value = va_arg(arglist, int32_t);
            // Only the low 16 bits count with 'h': 0xFFFF prints as -1 here and as 65535 under
            // 'u'.
            if (isShort) value = static_cast<int16_t>(value);
            // Negating as unsigned keeps the most negative value defined: -2147483648 becomes
            // magnitude 2147483648, which int32_t cannot hold.
            uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                           : static_cast<uint32_t>(value);
            PutNumber(out, field, magnitude, value < 0 ? '-' : 0, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint32_t value = va_arg(arglist, uint32_t);
            if (isShort) value = static_cast<uint16_t>(value);
            PutNumber(out, field, value, 0, type == 'u' ? 10 : 16, type == 'X');
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(arglist, int));
            PutField(out, field, 0, &c, 1, false);
            break;
        }
        case 's': {
            const char *s = va_arg(arglist, const char *);
            if (s == nullptr) s = "(null)";
            // The scan stops at 1024 characters, since no more than that could be stored anyway.
            int length = 0;
            while (s[length] != '\0' && length < kMaxOutput) ++length;
            PutField(out, field, 0, s, length, false);
            break;
        }
        default:
            // This also produces the '%' of "%%". No argument is consumed, and any flags or width
            // are ignored.
            out.Put(type);
            break;
        }
    }
    return out.Finish();
}

/*
 * Tests the counted-string calls: conversion to an integer, comparison and initialisation, along
 * with RtlCompareMemory. Counted wraps a test's text in a UNICODE_STRING without copying it, and
 * two tables of cases feed the conversion and comparison tests. Lengths in these structures are in
 * bytes, which several of the expected numbers depend on.
 */
#include <string>

#include "tests/kernel/kernel_test.h"
#include "tests/support/case_names.h"

namespace kerneltest {
namespace {

// Both lengths leave out the terminator, so a call that looks for one instead of counting goes
// wrong. Buffer points into the caller's text, which must outlive the result; do not pass a
// temporary. The byte count has to fit a USHORT, which allows up to 32,767 units.
UNICODE_STRING Counted(const std::u16string& text)
{
    const auto bytes = static_cast<USHORT>(text.size() * sizeof(char16_t));
    return UNICODE_STRING{bytes, bytes, const_cast<char16_t*>(text.data())};
}

struct ToIntegerCase {
    const char* name;
    std::u16string text;
    ULONG base;
    NTSTATUS status;
    // Compared only when the status is STATUS_SUCCESS; the refused bases carry a 0 that is not
    // checked.
    ULONG value;
};

class ToIntegerTest : public KernelTest, public ::testing::WithParamInterface<ToIntegerCase> {};

TEST_P(ToIntegerTest, ConvertsAsThePlatformDoes)
{
    const ToIntegerCase& c = GetParam();
    const UNICODE_STRING text = Counted(c.text);
    // No row expects this number, so a call that reports success without storing a result is
    // noticed.
    ULONG value = 0xDEADBEEF;

    EXPECT_EQ(RtlUnicodeStringToInteger(&text, c.base, &value), c.status);
    if (c.status == STATUS_SUCCESS) {
        EXPECT_EQ(value, c.value);
    }
}

// Base 0 lets a prefix choose the base, and a bare leading zero does not count as one: 017 gives
// 17, not 15. With an explicit base the prefix is plain text, so "0x10" in base 16 stops at the x
// and gives 0. Parsing ends at the first character that is no digit of the base, and having no
// digits at all is a success with 0. A minus sign wraps in 32 bits: -17 becomes 4294967279.
INSTANTIATE_TEST_SUITE_P(KernelToInteger, ToIntegerTest,
    ::testing::Values(ToIntegerCase{"Decimal", u"640", 10, STATUS_SUCCESS, 640},
                      ToIntegerCase{"Zero", u"0", 10, STATUS_SUCCESS, 0},
                      ToIntegerCase{"LeadingWhiteSpace", u"  \t42", 10, STATUS_SUCCESS, 42},
                      ToIntegerCase{"Negative", u"-17", 10, STATUS_SUCCESS, 0u - 17u},
                      ToIntegerCase{"PlusSign", u"+5", 0, STATUS_SUCCESS, 5},
                      ToIntegerCase{"StopsAtALetter", u"360px", 10, STATUS_SUCCESS, 360},
                      ToIntegerCase{"NoDigits", u"px", 10, STATUS_SUCCESS, 0},
                      ToIntegerCase{"Empty", u"", 10, STATUS_SUCCESS, 0},
                      ToIntegerCase{"HexPrefix", u"0x1F", 0, STATUS_SUCCESS, 31},
                      ToIntegerCase{"OctalPrefix", u"0o17", 0, STATUS_SUCCESS, 15},
                      ToIntegerCase{"BinaryPrefix", u"0b101", 0, STATUS_SUCCESS, 5},
                      ToIntegerCase{"LeadingZeroIsDecimal", u"017", 0, STATUS_SUCCESS, 17},
                      ToIntegerCase{"NegativeHex", u"-0x10", 0, STATUS_SUCCESS, 0u - 16u},
                      ToIntegerCase{"Base16", u"ff", 16, STATUS_SUCCESS, 255},
                      ToIntegerCase{"Base16StopsAtG", u"FFg", 16, STATUS_SUCCESS, 255},
                      ToIntegerCase{"PrefixOnlyWithBaseZero", u"0x10", 16, STATUS_SUCCESS, 0},
                      ToIntegerCase{"Base8", u"777", 8, STATUS_SUCCESS, 511},
                      ToIntegerCase{"Base8StopsAt8", u"78", 8, STATUS_SUCCESS, 7},
                      ToIntegerCase{"Base2StopsAt2", u"1012", 2, STATUS_SUCCESS, 5},
                      ToIntegerCase{"Base7Refused", u"12", 7, STATUS_INVALID_PARAMETER, 0},
                      ToIntegerCase{"Base36Refused", u"12", 36, STATUS_INVALID_PARAMETER, 0}),
    vextest::ByName());

TEST_F(KernelTest, ConversionStopsAtTheCountedLengthNotAtATerminator)
{
    const std::u16string digits = u"12345";
    UNICODE_STRING text = Counted(digits);
    // The buffer still holds all five digits, but only the first two are counted, so the result is
    // 12 and not 12345.
    text.Length = 2 * sizeof(char16_t);
    ULONG value = 0;

    ASSERT_EQ(RtlUnicodeStringToInteger(&text, 10, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 12u);
}

struct EqualCase {
    const char* name;
    std::u16string a;
    std::u16string b;
    BOOLEAN caseInsensitive;
    BOOLEAN equal;
};

class EqualTest : public KernelTest, public ::testing::WithParamInterface<EqualCase> {};

TEST_P(EqualTest, ComparesCountedStrings)
{
    const EqualCase& c = GetParam();
    const UNICODE_STRING a = Counted(c.a);
    const UNICODE_STRING b = Counted(c.b);

    // Run in both orders, because the answer must not depend on which string comes first.
    EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.caseInsensitive), c.equal);
    EXPECT_EQ(RtlEqualUnicodeString(&b, &a, c.caseInsensitive), c.equal);
}

// '[' (0x5B) and '{' (0x7B) differ by 0x20, just as 'A' and 'a' do, so folding case by that bit
// alone would wrongly match them. The trailing space makes the strings four and five units long,
// which no case rule can make equal.
INSTANTIATE_TEST_SUITE_P(KernelEqualStrings, EqualTest,
                         ::testing::Values(EqualCase{"IgnoringCase", u"0x8a", u"0X8A", TRUE, TRUE},
                                           EqualCase{"MindingCase", u"0x8a", u"0X8A", FALSE, FALSE},
                                           EqualCase{"MixedCase", u"SVideo", u"svideo", TRUE, TRUE},
                                           EqualCase{"Same", u"svideo", u"svideo", FALSE, TRUE},
                                           EqualCase{"TrailingSpace", u"none", u"nonE ", TRUE, FALSE},
                                           EqualCase{"OneDigitOff", u"0x8a", u"0x8b", TRUE, FALSE},
                                           EqualCase{"BracketIsNoCaseOfBrace", u"[", u"{", TRUE, FALSE},
                                           EqualCase{"BothEmpty", u"", u"", TRUE, TRUE}),
                         vextest::ByName());

TEST_F(KernelTest, InitUnicodeStringCountsBytesWithoutTheTerminator)
{
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, u"I2cAddress");
    // Ten characters make 20 bytes; MaximumLength adds the two bytes of the terminator, while
    // Length leaves them out.
    EXPECT_EQ(text.Length, 20);
    EXPECT_EQ(text.MaximumLength, 22);
    EXPECT_EQ(std::u16string(text.Buffer), u"I2cAddress");

    // A null source is allowed and gives an empty string. The structure is reused here, so all
    // three fields must be overwritten.
    RtlInitUnicodeString(&text, nullptr);
    EXPECT_EQ(text.Length, 0);
    EXPECT_EQ(text.MaximumLength, 0);
    EXPECT_EQ(text.Buffer, nullptr);
}

// The result is the length of the equal prefix, not an ordering as with memcmp. The arrays differ
// at index 3, giving 3, and the matching "ef" behind it adds nothing. A full match is therefore a
// result equal to the length asked for.
TEST_F(KernelTest, CompareMemoryCountsTheEqualLeadingBytes)
{
    const char a[] = "abcdef";
    const char b[] = "abcxef";
    EXPECT_EQ(RtlCompareMemory(a, b, 6), 3u);
    EXPECT_EQ(RtlCompareMemory(a, a, 6), 6u);
    EXPECT_EQ(RtlCompareMemory(a, b, 0), 0u);
}

}  // namespace
}  // namespace kerneltest

// The installer's INF: what each AddReg line puts into the driver key and
// the error each malformed line gives; the sections the installer follows
// to them; boards made from the installer INF with values changed; and the
// installer INF itself.
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/ks.h"
#include "sim/board/board.h"
#include "sim/board/default_inf.h"
#include "sim/board/inf_edit.h"
#include "sim/board/inf_text.h"

namespace vexsim::board {
namespace {

// Gives the bytes a REG_SZ value holds: UTF-16 units, low byte first, with a terminating null
// unit. "8" gives 38 00 00 00, and empty text still gives the two bytes 00 00.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text)
{
    std::vector<uint8_t> bytes;
    // The null is appended as a real element because the loop stops at the string's size and would
    // not visit the implicit terminator. A character beyond U+FFFF arrives as its two surrogate
    // units.
    for (char16_t unit : std::u16string(text) + u'\0') {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// Filled by QueryDriverKey after a successful query. A failed query leaves it as it was, so a test
// that reuses one record must check the status before it looks at the contents.
struct StoredValue {
    ULONG type = 0;
    std::vector<uint8_t> data;
};

// Reads a value of the device's driver key the way the driver does, into a
// record with room for `dataRoom` data bytes.
NTSTATUS QueryDriverKey(PDEVICE_OBJECT device, std::u16string name, StoredValue& value,
                        ULONG dataRoom = 4096)
{
    HANDLE key = nullptr;
    // When the device has no driver key the failure comes from here and no handle needs closing. A
    // missing value in an existing key fails in the query below instead, and the tests tell the
    // two cases apart by status.
    NTSTATUS status = IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL,
                                              &key);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING valueName;
    // The UNICODE_STRING points into `name` without copying it, so the by-value parameter has to
    // outlive the query. Length counts bytes without the terminator: "Blob" gives 8.
    RtlInitUnicodeString(&valueName, name.c_str());
    // A full-information record holds the fixed part, the name and then the data, so the name's
    // bytes are added or they would eat into the data's room. With dataRoom 256, the 300-byte Blob
    // of a later test does not fit, while short strings do.
    const ULONG size = sizeof(KEY_VALUE_FULL_INFORMATION) + valueName.Length + dataRoom;
    // ULONG elements give the buffer the alignment that the record's fields need. The extra
    // element makes up for the division rounding down, and the query is still told the exact
    // `size` in bytes.
    std::vector<ULONG> buffer(size / sizeof(ULONG) + 1);
    ULONG needed = 0;
    status = ZwQueryValueKey(key, &valueName, KeyValueFullInformation, buffer.data(), size,
                             &needed);
    // STATUS_BUFFER_OVERFLOW is a warning and not a success, so a record cut short by a small
    // buffer is not copied out as if it were whole.
    if (NT_SUCCESS(status)) {
        const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer.data());
        // DataOffset counts from the start of the record, not from the end of the structure,
        // because the name lies in between and its length varies.
        const auto* data = reinterpret_cast<const uint8_t*>(info) + info->DataOffset;
        value.type = info->Type;
        value.data.assign(data, data + info->DataLength);
    }
    // Reached after success and failure alike once the key is open. The data has been copied into
    // `value` by then, so nothing refers to the key or the buffer afterwards.
    ZwClose(key);
    return status;
}

// Each line is parsed on its own under one AddReg header and must give one value with the exact
// name, type and bytes that the driver would later read from the registry.
TEST(InfAddRegTest, GoodLinesGiveTheirValues)
{
    struct Case {
        const char* line;
        std::u16string name;
        ULONG type;
        std::vector<uint8_t> data;
    };
    // Flags are compared as numbers: none, 0 and 0x0 all mean a string, and 65537 equals
    // 0x00010001, a DWORD. 640 is 0x280, stored as 80 02 00 00. Binary fields are hex with or
    // without 0x, so "a" is 0A. With the value left out, a string is just its terminator and a
    // binary value has no bytes. The UTF-8 case becomes 00C4 D83D DCFA and a null.
    const Case cases[] = {
        {R"(HKR,,I2cAddress,,"0x8A")", u"I2cAddress", REG_SZ, Utf16Bytes(u"0x8A")},
        {"HKR,,MUX0,0,SVideo", u"MUX0", REG_SZ, Utf16Bytes(u"SVideo")},
        {"hkr , , MUX1 , 0x0 ,  Composite  ", u"MUX1", REG_SZ, Utf16Bytes(u"Composite")},
        {"HKR,,EmbeddedControl", u"EmbeddedControl", REG_SZ, Utf16Bytes(u"")},
        {R"(HKR,,Text,,"say ""hi"", twice")", u"Text", REG_SZ, Utf16Bytes(u"say \"hi\", twice")},
        {R"(HKR,,Text,,"a;b" ; not part of it)", u"Text", REG_SZ, Utf16Bytes(u"a;b")},
        {"HKR,,\"Quoted Name\",,x", u"Quoted Name", REG_SZ, Utf16Bytes(u"x")},
        {"HKR,,Text,,\"\xC3\x84\xF0\x9F\x93\xBA\"", u"Text", REG_SZ, Utf16Bytes(u"\u00C4\U0001F4FA")},
        {"HKR,,DefaultDecoderWidth,0x00010001,640", u"DefaultDecoderWidth", REG_DWORD,
         {0x80, 0x02, 0x00, 0x00}},
        {"HKR,,Width,0x00010001,0xFFFFFFFF", u"Width", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"HKR,,Width,65537,\"12\"", u"Width", REG_DWORD, {12, 0, 0, 0}},
        {"HKR,,Blob,0x00000001,01,ff,0x7F, a", u"Blob", REG_BINARY, {0x01, 0xFF, 0x7F, 0x0A}},
        {"HKR,,Blob,1", u"Blob", REG_BINARY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const InfAddReg parsed = ParseInfAddReg(std::string("[VexCap.AddReg]\n") + c.line);
        // The streamed message is evaluated only when the check fails, so errors[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(parsed.errors.empty()) << parsed.errors[0];
        // ASSERT leaves the whole test, not just this case, because the checks below index
        // values[0].
        ASSERT_EQ(parsed.values.size(), 1u);
        EXPECT_TRUE(parsed.values[0].name == c.name);
        EXPECT_EQ(parsed.values[0].type, c.type);
        EXPECT_EQ(parsed.values[0].data, c.data);
        EXPECT_EQ(parsed.values[0].line, 2u);
    }
}

// Each line must give exactly one error and no value. The reason texts are compared word for word,
// so rewording a message in the parser means changing this table too.
TEST(InfAddRegTest, MalformedLinesGiveTheirReasons)
{
    struct Case {
        const char* line;
        const char* reason;
    };
    // Field numbers in the messages count from 1 and include the root: in HKR,,Name,1,01,1FF the
    // bad byte is field 6. 4294967296 is 2^32, one above the largest DWORD, 0xFFFFFFFF, which the
    // good lines accept.
    const Case cases[] = {
        {"HKR", "expected root, subkey, value name, flags and value"},
        {"HKR,,", "missing value name"},
        {"HKX,,Name,,x", R"(unknown registry root "HKX")"},
        {"HKR,Parameters,Name,,x",
         R"(subkey "Parameters" given: only values of the driver key itself are installed)"},
        {"HKR,,Name,zz,x", R"(flags "zz" are not a number)"},
        {"HKR,,Name,0x00020000,x", "unsupported flags 0x00020000"},
        {"HKR,,Name,,a,b", "a string value takes one field (quote a string that holds commas)"},
        {"HKR,,Name,,\"\xFF\"", "string value is not valid UTF-8"},
        {"HKR,,Na\xC3,,x", "value name is not valid UTF-8"},
        {"HKR,,Name,0x00010001", "a DWORD value takes one number"},
        {"HKR,,Name,0x00010001,1,2", "a DWORD value takes one number"},
        {"HKR,,Name,0x00010001,12a", R"(DWORD value "12a" is not a number below 2^32)"},
        {"HKR,,Name,0x00010001,4294967296",
         R"(DWORD value "4294967296" is not a number below 2^32)"},
        {"HKR,,Name,0x00010001,-1", R"(DWORD value "-1" is not a number below 2^32)"},
        {"HKR,,Name,1,01,1FF", R"(binary byte "1FF" (field 6) is not one hex byte)"},
        {"HKR,,Name,1,01,,02", R"(binary byte "" (field 6) is not one hex byte)"},
        {"HKR,,Name,,\"open", "unterminated quoted string"},
        {"HKR,,Name,,\"a\"b", "text after the closing quote of a field"},
        {"HKR,,Na\"me,,x", "quote inside an unquoted field"},
        {"[VexCap.AddReg", "section header without a closing ']'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const InfAddReg parsed =
            ParseInfAddReg(std::string("; header\n[VexCap.AddReg]\n") + c.line + "\n");
        EXPECT_TRUE(parsed.values.empty());
        // The whole list is compared, so a second error for the same line would fail the case as
        // well.
        EXPECT_EQ(parsed.errors, (std::vector<InfError>{{3, c.reason}}));
    }
}

// This text has no [Manufacturer] section, and the values come from the sections whose names end
// in .AddReg in either case. [vexcap.addreg2] does not qualify, nor does an HKR line inside the
// install section. HKLM lines are passed over without an error.
TEST(InfAddRegTest, OnlyHkrLinesOfAddRegSectionsCount)
{
    const char* text =
        "[Version]\r\n"
        "Signature=\"$CHICAGO$\"\r\n"
        "\r\n"
        "[VexCap.Install]\r\n"
        "AddReg=VexCap.AddReg\r\n"
        "HKR,,NotInAddReg,,x\r\n"
        "  ; the board's settings\r\n"
        "[VexCap.AddReg]\r\n"
        "HKLM,System\\Setting,Other,,x\r\n"
        "HKR,,I2cAddress,,\"0x8A\"\r\n"
        "\r\n"
        "HKR,,DataWidth,,8\r\n"
        "[vexcap.addreg2]\r\n"
        "HKR,,Ignored,,x\r\n"
        "[More.ADDREG]\r\n"
        "HKR,,DataWidth,,16\r\n";
    const InfAddReg parsed = ParseInfAddReg(text);
    EXPECT_TRUE(parsed.errors.empty());
    std::vector<std::pair<std::u16string, unsigned>> names;
    for (const InfValue& value : parsed.values)
        names.emplace_back(value.name, value.line);
    // Both DataWidth lines are kept, in text order with their own line numbers. Parsing does not
    // merge duplicates; the later one wins when the values are put into the key.
    const std::vector<std::pair<std::u16string, unsigned>> expected = {
        {u"I2cAddress", 10}, {u"DataWidth", 12}, {u"DataWidth", 16}};
    EXPECT_TRUE(names == expected);
}

TEST(InfAddRegTest, ErrorsNameEveryMalformedLineOfTheText)
{
    const InfAddReg parsed = ParseInfAddReg(
        "[A.AddReg]\n"
        "HKR,,Good,,x\n"
        "HKR,,Bad,0x00010001,\\\n"
        "   none\n"
        "HKR,,Good2,,y\n"
        "HKR,Sub,Bad2,,x\n");
    EXPECT_EQ(parsed.values.size(), 2u);
    const std::vector<InfError> expected = {
        {3, R"(DWORD value "none" is not a number below 2^32)"},
        {6, R"(subkey "Sub" given: only values of the driver key itself are installed)"},
    };
    EXPECT_EQ(parsed.errors, expected);
}

TEST(InfAddRegTest, BoardInstallsValuesIntoTheDriverKey)
{
    // A 300-byte binary value, continued over several lines.
    std::string blob = "HKR,,Blob,1";
    // A continuation comes before bytes 0, 50, 100, 150, 200 and 250, so the value spans seven
    // physical lines. The digits 0 to 9 read the same in hex and decimal, which lets the check
    // below use i % 10 directly.
    for (int i = 0; i < 300; ++i)
        blob += (i % 50 == 0 ? ",\\\n  " : ",") + std::to_string(i % 10);
    const std::string text = "[VexCap.AddReg]\n"
                             "HKR,,I2cAddress,,\"0x8A\"\n"
                             "HKR,,DefaultDecoderWidth,0x00010001,640\n" +
                             blob + "\n" + "HKR,,I2cAddress,,\"0x88\"\n";
    BuiltBoard built = BuildBoard(text);
    ASSERT_TRUE(built.errors.empty()) << built.errors[0];
    ASSERT_NE(built.board, nullptr);
    PDEVICE_OBJECT device = built.board->PhysicalDeviceObject();

    StoredValue value;
    // The name is asked for in lower case although the INF writes I2cAddress, since lookup in the
    // key ignores case.
    ASSERT_EQ(QueryDriverKey(device, u"i2caddress", value), STATUS_SUCCESS);
    EXPECT_EQ(value.type, static_cast<ULONG>(REG_SZ));
    EXPECT_EQ(value.data, Utf16Bytes(u"0x88")) << "the later line replaces the earlier";

    ASSERT_EQ(QueryDriverKey(device, u"DefaultDecoderWidth", value), STATUS_SUCCESS);
    EXPECT_EQ(value.type, static_cast<ULONG>(REG_DWORD));
    EXPECT_EQ(value.data, (std::vector<uint8_t>{0x80, 0x02, 0x00, 0x00}));

    ASSERT_EQ(QueryDriverKey(device, u"Blob", value), STATUS_SUCCESS);
    EXPECT_EQ(value.type, static_cast<ULONG>(REG_BINARY));
    ASSERT_EQ(value.data.size(), 300u);
    for (size_t i = 0; i < value.data.size(); ++i)
        ASSERT_EQ(value.data[i], i % 10) << i;
    // The driver's 256-byte buffer does not hold it.
    EXPECT_FALSE(NT_SUCCESS(QueryDriverKey(device, u"Blob", value, 256)));
}

// Installation is all or nothing: the valid I2cAddress line before the bad one must not reach the
// key either.
TEST(InfAddRegTest, MalformedTextInstallsNothing)
{
    BuiltBoard built = BuildBoard("[VexCap.AddReg]\nHKR,,I2cAddress,,\"0x8A\"\nHKR,,Bad,7,x\n");
    EXPECT_EQ(built.board, nullptr);
    EXPECT_EQ(built.errors, (std::vector<InfError>{{3, "unsupported flags 0x00000007"}}));

    // A directly constructed Board exists before anything is installed, so the key can be examined
    // after the failed Install. BuildBoard returns no board in that case.
    Board board;
    EXPECT_EQ(board.Install("[VexCap.AddReg]\nHKR,,I2cAddress,,\"0x8A\"\nHKR,,Bad,7,x\n").size(),
              1u);
    StoredValue value;
    EXPECT_FALSE(NT_SUCCESS(QueryDriverKey(board.PhysicalDeviceObject(), u"I2cAddress", value)))
        << "no key at all";
    // The same board accepts a new Install after the failed one. A section without values still
    // creates the key, which is why the status below becomes name-not-found.
    EXPECT_TRUE(board.Install("[VexCap.AddReg]\n").empty());
    EXPECT_EQ(QueryDriverKey(board.PhysicalDeviceObject(), u"I2cAddress", value),
              STATUS_OBJECT_NAME_NOT_FOUND)
        << "an empty key";
}

// The values the installer would write, by name.
std::map<std::u16string, std::vector<uint8_t>> InstalledValues(
    std::string_view text, inf::Family family = inf::Family::Nt)
{
    // Parses without building a board, so two texts or two families can be compared as whole maps.
    // It expects string values only, and an error is reported as a test failure while the good
    // values are still returned.
    const InfAddReg parsed = ParseInfAddReg(text, family);
    EXPECT_TRUE(parsed.errors.empty()) << parsed.errors[0];
    std::map<std::u16string, std::vector<uint8_t>> values;
    for (const InfValue& value : parsed.values) {
        EXPECT_EQ(value.type, static_cast<ULONG>(REG_SZ));
        // Assignment lets a later line replace an earlier one of the same name, as installing into
        // the key does. The map itself compares names with case.
        values[value.name] = value.data;
    }
    return values;
}

TEST(InfStructureTest, FollowsTheFirstModelToTheAddRegSectionsOfItsInstallSection)
{
    const char* text =
        "[Manufacturer]\n"
        "%Maker%=Models\n"
        "[models]\n"
        "%First%=First.Install,VEXCAP\\FIRST\n"
        "%Second%=Second.Install,VEXCAP\\SECOND\n"
        "[First.Install]\n"
        "Include=ks.inf\n"
        "Needs=KS.Registration\n"
        "CopyFiles=Not.There\n"
        "AddReg = board.addreg , Wiring\n"
        "addreg=Late.AddReg\n"
        "[Second.Install]\n"
        "AddReg=Second.AddReg\n"
        "[Board.AddReg]\n"
        "HKR,,I2cAddress,,\"0x8A\"\n"
        "[Wiring]\n"
        "HKR,,MUX0,,svideo\n"
        "[Second.AddReg]\n"
        "HKR,,Second,,x\n"
        "[Interface.AddReg]\n"
        "HKR,,FriendlyName,,x\n"
        "[Late.AddReg]\n"
        "HKR,,DataWidth,,16\n"
        "[BOARD.ADDREG]\n"
        "HKR,,MUX1,,none\n";
    const InfAddReg parsed = ParseInfAddReg(text);
    EXPECT_TRUE(parsed.errors.empty()) << parsed.errors[0];
    std::vector<std::pair<std::u16string, unsigned>> names;
    for (const InfValue& value : parsed.values)
        names.emplace_back(value.name, value.line);
    // Sections of one name read as one, in text order.
    const std::vector<std::pair<std::u16string, unsigned>> expected = {
        {u"I2cAddress", 15}, {u"MUX1", 25}, {u"MUX0", 17}, {u"DataWidth", 23}};
    EXPECT_TRUE(names == expected);
}

// The NT family reads the install section's .NTx86 form, else its .NT
// form, else the undecorated one; the consumer family only the last.
TEST(InfStructureTest, EachFamilyReadsItsOwnInstallSection)
{
    // Each install section leads to one value named after it, so the single value parsed tells
    // which section was chosen. The last two cases use the same text and differ only in family.
    const std::string head = "[Manufacturer]\n%M%=Models\n[Models]\n%D%=Install,VEXCAP\\X\n"
                             "[Install]\nAddReg=Plain.AddReg\n[Plain.AddReg]\nHKR,,Plain,,x\n";
    const std::string nt = "[install.nt]\nAddReg=Nt.AddReg\n[Nt.AddReg]\nHKR,,Nt,,x\n";
    const std::string x86 = "[Install.NTx86]\nAddReg=X86.AddReg\n[X86.AddReg]\nHKR,,X86,,x\n";
    const struct {
        std::string text;
        inf::Family family;
        std::u16string read;
    } cases[] = {
        {head, inf::Family::Nt, u"Plain"},
        {head + nt, inf::Family::Nt, u"Nt"},
        {head + nt + x86, inf::Family::Nt, u"X86"},
        {head + nt + x86, inf::Family::Consumer, u"Plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const InfAddReg parsed = ParseInfAddReg(c.text, c.family);
        EXPECT_TRUE(parsed.errors.empty());
        ASSERT_EQ(parsed.values.size(), 1u);
        EXPECT_EQ(parsed.values[0].name, c.read);
    }
}

TEST(InfStructureTest, MissingSectionsGiveTheLineThatNamesThem)
{
    const std::string manufacturer = "[Version]\n[Manufacturer]\n";
    const std::string models = manufacturer + "%M%=Models\n[Models]\n";
    const std::string install = models + "%D%=Install,VEXCAP\\X\n[Install]\n";
    const std::string board = "[Board.AddReg]\nHKR,,I2cAddress,,\"0x8A\"\n";
    const struct {
        std::string text;
        InfError error;
    } cases[] = {
        {manufacturer, {2, "[Manufacturer] names no models section"}},
        {manufacturer + "%M%=\n", {3, "[Manufacturer] names no models section"}},
        {manufacturer + "%M%=Models\n", {3, "models section [Models] is missing"}},
        {models, {4, "models section [Models] names no device"}},
        {models + "%D%=Install\n", {5, "a model takes description = install section, hardware ID"}},
        {models + "Install,VEXCAP\\X\n",
         {5, "a model takes description = install section, hardware ID"}},
        {models + "%D%=Install,VEXCAP\\X\n", {5, "install section [Install] is missing"}},
        {install + "AddReg=Board.AddReg,\n" + board, {7, "AddReg names an empty section"}},
        {install + "CopyFiles=Files\nAddReg=Board.AddReg, Other.AddReg\n" + board,
         {8, "AddReg section [Other.AddReg] is missing"}},
        {install + "AddReg=\"Board.AddReg\n" + board, {7, "unterminated quoted string"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A broken chain stops at its first error: exactly one is expected, even where the text
        // also holds a valid [Board.AddReg].
        EXPECT_EQ(ParseInfAddReg(c.text).errors, std::vector<InfError>{c.error});
        EXPECT_EQ(BuildBoard(c.text).board, nullptr);
    }
}

TEST(InfWithValuesTest, ReplacesAddsAndRemovesTheBoardsValues)
{
    // A change with text sets or adds a value, and nullopt removes it. Names match without regard
    // to case, and the INF's own spelling is kept: "i2caddress" changes I2cAddress. The quotes and
    // comma in Extra must be quoted in the line to come back unchanged from the parser.
    const std::string changed = InfWithValues(
        DefaultInf(), {{"i2caddress", "0x88"}, {"MUX0", std::nullopt}, {"Extra", "a \"b\", c"}});
    std::map<std::u16string, std::vector<uint8_t>> expected = InstalledValues(DefaultInf());
    // Makes sure MUX0 was there to begin with; otherwise its removal would prove nothing.
    ASSERT_EQ(expected.count(u"MUX0"), 1u);
    expected.erase(u"MUX0");
    expected[u"I2cAddress"] = Utf16Bytes(u"0x88");
    expected[u"Extra"] = Utf16Bytes(u"a \"b\", c");
    EXPECT_EQ(InstalledValues(changed), expected);

    // Nothing else of the text changes: a value of a section the install
    // section does not name stays; new lines end as the text's lines do.
    EXPECT_EQ(InfWithValues(DefaultInf(), {{"FriendlyName", std::nullopt}}), DefaultInf());
    for (size_t at = changed.find('\n'); at != std::string::npos; at = changed.find('\n', at + 1))
        ASSERT_EQ(changed[at - 1], '\r') << "line end at " << at;
}

TEST(InfWithValuesTest, EditsWholeLinesOfTheSectionsTheInstallerReads)
{
    // A new line goes after the section's last entry, before any blank lines, and an unfinished
    // last line is ended first. Removing a continued line takes all its physical lines and its
    // comment. With duplicates, the first is rewritten and the others are dropped, so X,,1 and
    // x,,2 become one X,,"3", while the HKLM line stays. Changes apply in order, so the second
    // "Odd name" wins.
    const struct {
        const char* text;
        InfValueChanges changes;
        const char* result;
    } cases[] = {
        {"[A.AddReg]\r\nHKR,,X,,1\r\n", {{"Y", "2"}},
         "[A.AddReg]\r\nHKR,,X,,1\r\nHKR,,Y,,\"2\"\r\n"},
        {"[A.AddReg]\nHKR,,X,,1", {{"Y", "2"}}, "[A.AddReg]\nHKR,,X,,1\nHKR,,Y,,\"2\"\n"},
        {"[A.AddReg]\n\n[B]\n", {{"Y", "2"}}, "[A.AddReg]\nHKR,,Y,,\"2\"\n\n[B]\n"},
        {"[A.AddReg]\nHKR,,X,,\\\n  1 ; one\nHKR,,Z,,2\n", {{"X", std::nullopt}},
         "[A.AddReg]\nHKR,,Z,,2\n"},
        {"[A.AddReg]\nHKR,,X,,1\nHKLM,,X,,1\nHKR,,x,,2\n", {{"X", "3"}},
         "[A.AddReg]\nHKR,,X,,\"3\"\nHKLM,,X,,1\n"},
        {"[A.AddReg]\n", {{"Odd name", "1"}, {"Odd name", "2"}},
         "[A.AddReg]\nHKR,,\"Odd name\",,\"2\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(InfWithValues(c.text, c.changes), c.result);
    }
    // Neither text gives an AddReg section to edit: the first has an empty [Manufacturer], the
    // second no such section at all. The first throws even though the change would only remove a
    // value.
    EXPECT_THROW(InfWithValues("[Manufacturer]\n", {{"X", std::nullopt}}), std::invalid_argument);
    EXPECT_THROW(InfWithValues("[Strings]\n", {{"X", "1"}}), std::invalid_argument);
}

// The board the installer INF makes: its driver key, read as the driver
// reads it, holds the board's configuration and nothing of the sections
// the install section does not name.
TEST(InstallerInfTest, InstallsTheBoardsConfigurationIntoTheDriverKey)
{
    BuiltBoard built = BuildBoard(DefaultInf());
    ASSERT_TRUE(built.errors.empty()) << built.errors[0];
    PDEVICE_OBJECT device = built.board->PhysicalDeviceObject();
    const std::pair<std::u16string, std::u16string> expected[] = {
        {u"I2cAddress", u"0x8A"},      {u"MUX0", u"composite"},
        {u"MUX1", u"composite"},       {u"DataWidth", u"8"},
        {u"EmbeddedControl", u"FALSE"}, {u"OutputEnablePolarity", u"0"},
        {u"DefaultDecoderWidth", u"360"},
    };
    std::set<std::u16string> names;
    // Reads every expected value back with the driver's 256 bytes of room and collects its name,
    // so that the set comparison below can also reveal values beyond the expected ones.
    for (const auto& [name, text] : expected) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        StoredValue value;
        ASSERT_EQ(QueryDriverKey(device, name, value, 256), STATUS_SUCCESS);
        EXPECT_EQ(value.type, static_cast<ULONG>(REG_SZ));
        EXPECT_EQ(value.data, Utf16Bytes(text));
        names.insert(name);
    }
    std::set<std::u16string> installed;
    // The key is not enumerated; the list of installed names comes from parsing the same INF for
    // the default family.
    for (const InfValue& value : ParseInfAddReg(DefaultInf()).values)
        installed.insert(value.name);
    EXPECT_EQ(installed, names);
    StoredValue value;
    EXPECT_EQ(QueryDriverKey(device, u"FriendlyName", value), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Each family's installer writes the board's configuration; the consumer
// family's driver key also names the WDM layer as the loader and the
// driver it loads, which the NT family, loading a service, leaves out.
TEST(InstallerInfTest, InstallsOnBothFamilies)
{
    const std::map<std::u16string, std::vector<uint8_t>> nt =
        InstalledValues(DefaultInf(), inf::Family::Nt);
    EXPECT_EQ(nt, InstalledValues(DefaultInf()));
    // Not const, since the lookups below use operator[] and two entries are erased. A missing name
    // would show up there as an empty value that differs from the expected bytes.
    std::map<std::u16string, std::vector<uint8_t>> consumer =
        InstalledValues(DefaultInf(), inf::Family::Consumer);
    EXPECT_EQ(consumer[u"DevLoader"], Utf16Bytes(u"*ntkern"));
    EXPECT_EQ(consumer[u"NTMPDriver"], Utf16Bytes(u"vexcap.sys"));
    EXPECT_EQ(nt.count(u"DevLoader") + nt.count(u"NTMPDriver"), 0u);
    // With the two loader values gone, the maps must be equal, so a setting changed for one family
    // and not for the other fails here.
    consumer.erase(u"DevLoader");
    consumer.erase(u"NTMPDriver");
    EXPECT_EQ(consumer, nt);

    BoardConfig config;
    // The family set in the configuration decides which install section BuildBoard reads.
    // NTMPDriver in the key proves it, as the NT section does not give that value.
    config.family = inf::Family::Consumer;
    BuiltBoard built = BuildBoard(DefaultInf(), config);
    ASSERT_TRUE(built.errors.empty()) << built.errors[0];
    StoredValue value;
    ASSERT_EQ(QueryDriverKey(built.board->PhysicalDeviceObject(), u"NTMPDriver", value, 256),
              STATUS_SUCCESS);
    EXPECT_EQ(value.data, Utf16Bytes(u"vexcap.sys"));
}

// Writes a GUID in the registry form with braces and upper-case digits, to be compared with INF
// text that went through Upper. It takes 38 characters and a null, which fit in the 40 bytes.
std::string GuidText(const GUID& guid)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string Upper(std::string text)
{
    // toupper is undefined for negative values other than EOF, so a char above 0x7F has to pass
    // through unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The installer INF read as the platform's installer reads it.
class InstallerInf {
public:
    // The document is read in the initializer list because the body already calls Directives on
    // it. String names are stored in upper case, and Resolved and Defines convert theirs the same
    // way, so tokens match without regard to case.
    InstallerInf() : document_(inf::ReadDocument(DefaultInf()))
    {
        for (const inf::Directive& entry : Directives("Strings"))
            strings_[Upper(entry.key)] = entry.values.at(0).text;
    }

    const inf::Document& Document() const { return document_; }

    // Returns the parsed lines of all sections with this name, in text order. A missing section
    // gives an empty list and no failure, so a caller that loops over the result must check Has
    // separately.
    std::vector<inf::Directive> Directives(std::string_view section) const
    {
        std::vector<inf::Directive> directives;
        for (const inf::Section* found : inf::FindSections(document_, section)) {
            for (const inf::Line& line : found->lines) {
                inf::Directive directive;
                // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After
                // a failure the directive is still added, keeping the list in step with the lines.
                EXPECT_EQ(inf::ParseDirective(line.text, directive), std::nullopt) << line.number;
                directives.push_back(directive);
            }
        }
        return directives;
    }
    // The value of the key in the section, %tokens% replaced.
    std::string Value(std::string_view section, std::string_view key, size_t field = 0) const
    {
        // The first line with the key wins. `field` counts from 0, and a field the line lacks
        // makes at() throw, which ends the test as a failure.
        for (const inf::Directive& directive : Directives(section)) {
            if (inf::EqualsIgnoringCase(directive.key, key))
                return Resolved(directive.values.at(field).text);
        }
        ADD_FAILURE() << "[" << section << "] has no " << key;
        return {};
    }
    // The text of an HKR value line in the section, %tokens% replaced.
    std::string DriverValue(std::string_view section, std::string_view name) const
    {
        for (const inf::Directive& line : Directives(section)) {
            // A registry line has no "=", so its key is empty and its five fields are root,
            // subkey, name, flags and value. Root and name must match exactly, including case.
            if (line.key.empty() && line.values.size() == 5 && line.values[0].text == "HKR" &&
                line.values[2].text == name)
                return Resolved(line.values[4].text);
        }
        ADD_FAILURE() << "[" << section << "] has no " << name;
        return {};
    }
    // A whole %token% replaced by its string.
    std::string Resolved(const std::string& text) const
    {
        // Text with anything outside the two percent signs is returned as it is, such as
        // %12%\vexcap.sys. The length check covers empty text, where front() is undefined, and a
        // lone "%", which would serve as both ends of a token.
        if (text.size() < 2 || text.front() != '%' || text.back() != '%')
            return text;
        const auto found = strings_.find(Upper(text.substr(1, text.size() - 2)));
        // An unknown token comes back with its percent signs, so it shows in the failed
        // comparison.
        return found != strings_.end() ? found->second : text;
    }
    bool Has(std::string_view section) const
    {
        return !inf::FindSections(document_, section).empty();
    }
    bool Defines(const std::string& token) const { return strings_.count(Upper(token)) == 1; }

private:
    inf::Document document_;
    std::map<std::string, std::string> strings_;
};

TEST(InstallerInfTest, IsWellFormedForThePlatformsInstaller)
{
    const std::string_view text = DefaultInf();
    for (size_t i = 0; i < text.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80u) << "ASCII at " << i;
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "CRLF at " << i;
        }
    }
    const InstallerInf inf;
    EXPECT_TRUE(inf.Document().errors.empty());
    EXPECT_EQ(Upper(inf.Value("Version", "ClassGUID")), "{4D36E96C-E325-11CE-BFC1-08002BE10318}");
    EXPECT_TRUE(inf::EqualsIgnoringCase(inf.Value("Version", "Class"), "Media"));

    // Every %token% but the folder numbers has its string.
    for (size_t at = text.find('%'); at != std::string_view::npos;) {
        // Percent signs are taken in pairs, and the search resumes after the closing one. An odd
        // number of them in the text ends the test here.
        const size_t end = text.find('%', at + 1);
        ASSERT_NE(end, std::string_view::npos);
        const std::string token(text.substr(at + 1, end - at - 1));
        // A token made up of digits, such as %12%, is a folder number and has no entry in
        // [Strings].
        if (token.find_first_not_of("0123456789") != std::string::npos) {
            EXPECT_TRUE(inf.Defines(token)) << token;
        }
        at = text.find('%', end + 1);
    }

    // Each family's install section and what it names.
    const std::string models = inf.Directives("Manufacturer").at(0).values.at(0).text;
    // Follows the first model of the first manufacturer line, the same path the parser takes. The
    // NT pass below adds ".NT" to this name.
    const std::string undecorated = inf.Directives(models).at(0).values.at(0).text;
    for (const auto& [family, install] : {std::pair{"consumer", undecorated},
                                          std::pair{"nt", undecorated + ".NT"}}) {
        SCOPED_TRACE(family);
        // Converted to std::string so that the text is compared and not the pointers.
        const bool nt = std::string(family) == "nt";
        // Every section a directive names is there (Include= and Needs=
        // name the platform's own INF files).
        std::vector<std::string> sections = {models, install, install + ".Interfaces"};
        if (nt)
            sections.push_back(install + ".Services");
        // Maps each directive that names sections to the section it is looked up in. AddService
        // joins for the NT pass alone.
        std::map<std::string, std::string> named = {
            {"CopyFiles", install},
            {"AddReg", install},
            {"AddInterface", install + ".Interfaces"},
        };
        if (nt)
            named["AddService"] = install + ".Services";
        for (const auto& [directive, section] : named) {
            for (const inf::Directive& entry : inf.Directives(section)) {
                if (!inf::EqualsIgnoringCase(entry.key, directive))
                    continue;
                if (directive == "CopyFiles" || directive == "AddReg") {
                    // Every field of CopyFiles and AddReg is a section name, whereas AddInterface
                    // and AddService carry theirs in the third field, after two parameters.
                    for (const inf::Field& name : entry.values)
                        sections.push_back(name.text);
                } else {
                    sections.push_back(entry.values.at(2).text);
                }
            }
        }
        for (const inf::Section& section : inf.Document().sections) {
            // Adds the AddReg sections named by the interface sections, a step below what the map
            // above reaches. It goes through the whole document, so each pass covers the interface
            // sections of both families.
            if (section.name.find(".Interface") != std::string::npos) {
                for (const inf::Directive& entry : inf.Directives(section.name)) {
                    if (inf::EqualsIgnoringCase(entry.key, "AddReg"))
                        sections.push_back(entry.values.at(0).text);
                }
            }
        }
        // Names are gathered first and checked here because Directives treats a missing section as
        // an empty one, which would let a dangling reference pass unnoticed.
        for (const std::string& section : sections)
            EXPECT_TRUE(inf.Has(section)) << section;

        // The kernel-streaming registrations of the family.
        EXPECT_EQ(inf.Value(install, "Include") + "," + inf.Value(install, "Include", 1),
                  "ks.inf,kscaptur.inf");
        EXPECT_EQ(inf.Value(install, "Needs") + "," + inf.Value(install, "Needs", 1),
                  nt ? "KS.Registration,KSCAPTUR.Registration.NT"
                     : "KS.Registration,KSCAPTUR.Registration");

        // The driver into the drivers folder, the library into the system
        // folder (11), both from the disk.
        std::map<std::string, std::string> folders;
        for (const inf::Directive& entry : inf.Directives(install)) {
            if (!inf::EqualsIgnoringCase(entry.key, "CopyFiles"))
                continue;
            for (const inf::Field& files : entry.values) {
                // A file's folder is found through the CopyFiles section that lists it:
                // [DestinationDirs] is keyed by that section's name. Comparing the whole map also
                // rules out further files.
                for (const inf::Directive& file : inf.Directives(files.text))
                    folders[file.values.at(0).text] = inf.Value("DestinationDirs", files.text);
            }
        }
        EXPECT_EQ(folders, (std::map<std::string, std::string>{{"vexcap.sys", "10"},
                                                                {"vexmove.dll", "11"}}));
        // The driver's folder number needs this second field, the subfolder, to arrive at the
        // drivers folder.
        EXPECT_EQ(inf.Value("DestinationDirs", "VexCap.Driver.Files", 1), "system32\\drivers");

        // The two filters under the categories the driver registers them with.
        std::map<std::string, std::string> interfaces;
        // The category may be a token, so it is resolved and put in upper case to match GuidText.
        // The third field names the interface section, whose AddReg names the section holding the
        // FriendlyName line. Keying by category means a swapped pair of names fails.
        for (const inf::Directive& entry : inf.Directives(install + ".Interfaces"))
            interfaces[Upper(inf.Resolved(entry.values.at(0).text))] =
                inf.DriverValue(inf.Value(entry.values.at(2).text, "AddReg"), "FriendlyName");
        EXPECT_EQ(interfaces, (std::map<std::string, std::string>{
                                  {GuidText(KSCATEGORY_CAPTURE), "Quillon Video Capture"},
                                  {GuidText(KSCATEGORY_CROSSBAR), "Quillon Video Crossbar"}}));
    }
    EXPECT_EQ(inf.Value("SourceDisksFiles", "vexcap.sys"), "1");
    EXPECT_EQ(inf.Value("SourceDisksFiles", "vexmove.dll"), "1");
    EXPECT_EQ(inf.Value("Version", "Signature"), "$CHICAGO$");

    // On the NT family, the driver as a demand-start kernel service with
    // normal error control.
    const std::string services = undecorated + ".NT.Services";
    // The consumer family loads no service, so its install section must not have a .Services
    // companion.
    EXPECT_FALSE(inf.Has(undecorated + ".Services"));
    EXPECT_EQ(inf.Value(services, "AddService"), "vexcap");
    // Field 2 of AddService names the section that describes the service; field 0 is the service's
    // own name, checked above.
    const std::string service = inf.Value(services, "AddService", 2);
    EXPECT_EQ(inf.Value(service, "ServiceType"), "1");
    EXPECT_EQ(inf.Value(service, "StartType"), "3");
    EXPECT_EQ(inf.Value(service, "ErrorControl"), "1");
    // The folder number is compared unexpanded, since Resolved replaces a token only when it is
    // the entire text.
    EXPECT_EQ(inf.Value(service, "ServiceBinary"), "%12%\\vexcap.sys");
}

}  // namespace
}  // namespace vexsim::board

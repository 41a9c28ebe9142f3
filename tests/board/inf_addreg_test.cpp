// The installer's AddReg text: what each line puts into the driver key,
// and the error each malformed line gives.
#include <string>

#include <gtest/gtest.h>

#include "sim/board/board.h"

namespace vexsim::board {
namespace {

std::vector<uint8_t> Utf16Bytes(std::u16string_view text)
{
    std::vector<uint8_t> bytes;
    for (char16_t unit : std::u16string(text) + u'\0') {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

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
    NTSTATUS status = IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL,
                                              &key);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name.c_str());
    const ULONG size = sizeof(KEY_VALUE_FULL_INFORMATION) + valueName.Length + dataRoom;
    std::vector<ULONG> buffer(size / sizeof(ULONG) + 1);
    ULONG needed = 0;
    status = ZwQueryValueKey(key, &valueName, KeyValueFullInformation, buffer.data(), size,
                             &needed);
    if (NT_SUCCESS(status)) {
        const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer.data());
        const auto* data = reinterpret_cast<const uint8_t*>(info) + info->DataOffset;
        value.type = info->Type;
        value.data.assign(data, data + info->DataLength);
    }
    ZwClose(key);
    return status;
}

TEST(InfAddRegTest, GoodLinesGiveTheirValues)
{
    struct Case {
        const char* line;
        std::u16string name;
        ULONG type;
        std::vector<uint8_t> data;
    };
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
        EXPECT_TRUE(parsed.errors.empty()) << parsed.errors[0];
        ASSERT_EQ(parsed.values.size(), 1u);
        EXPECT_TRUE(parsed.values[0].name == c.name);
        EXPECT_EQ(parsed.values[0].type, c.type);
        EXPECT_EQ(parsed.values[0].data, c.data);
        EXPECT_EQ(parsed.values[0].line, 2u);
    }
}

TEST(InfAddRegTest, MalformedLinesGiveTheirReasons)
{
    struct Case {
        const char* line;
        const char* reason;
    };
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
        EXPECT_EQ(parsed.errors, (std::vector<InfError>{{3, c.reason}}));
    }
}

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

TEST(InfAddRegTest, MalformedTextInstallsNothing)
{
    BuiltBoard built = BuildBoard("[VexCap.AddReg]\nHKR,,I2cAddress,,\"0x8A\"\nHKR,,Bad,7,x\n");
    EXPECT_EQ(built.board, nullptr);
    EXPECT_EQ(built.errors, (std::vector<InfError>{{3, "unsupported flags 0x00000007"}}));

    Board board;
    EXPECT_EQ(board.Install("[VexCap.AddReg]\nHKR,,I2cAddress,,\"0x8A\"\nHKR,,Bad,7,x\n").size(),
              1u);
    StoredValue value;
    EXPECT_FALSE(NT_SUCCESS(QueryDriverKey(board.PhysicalDeviceObject(), u"I2cAddress", value)))
        << "no key at all";
    EXPECT_TRUE(board.Install("[VexCap.AddReg]\n").empty());
    EXPECT_EQ(QueryDriverKey(board.PhysicalDeviceObject(), u"I2cAddress", value),
              STATUS_OBJECT_NAME_NOT_FOUND)
        << "an empty key";
}

}  // namespace
}  // namespace vexsim::board

/*
 * Exercises the simulated registry: opening a device's driver key and querying values through it.
 * The fixture builds a driver, a device and that key; a test stores values by device, opens the
 * key with OpenKey and reads through Query, which fills one shared buffer that Full, NameIn and
 * DataIn then decode. A record must therefore be checked before the next Query overwrites it. Two
 * parameterised suites cover complete round trips and buffers around the size limits, and single
 * tests cover absent values, refused opens and closed handles.
 */
#include <cstring>
#include <string>

#include "sim/kernel/handles.h"
#include "sim/kernel/objects.h"
#include "tests/kernel/kernel_test.h"

namespace kerneltest {
namespace {

// Copies the UTF-16 units as raw bytes, so expected data can be compared with what DataIn returns.
// A terminator counts only if the text carries one: u"640" plus u'\0' gives 8 bytes, u"svideo"
// alone gives 12.
std::string Bytes(const std::u16string& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

// A physical device object with a driver key, opened the way the driver
// opens it.
class KernelRegistryTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        driver_ = CreateDriverObject();
        device_ = CreateDeviceObject(driver_, 0);
        CreateDriverKey(device_);
    }

    void TearDown() override
    {
        // A test that closes the handle itself must reset key_ to null, or this second close fails
        // the expectation.
        if (key_ != nullptr) {
            EXPECT_EQ(ZwClose(key_), STATUS_SUCCESS);
        }
        DeleteDriverObject(driver_);
        KernelTest::TearDown();
    }

    // Call this once per test: a second call would overwrite key_, and TearDown would close only
    // the newer handle.
    HANDLE OpenKey()
    {
        EXPECT_EQ(IoOpenDeviceRegistryKey(device_, PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL, &key_),
                  STATUS_SUCCESS);
        return key_;
    }

    // Needs OpenKey first. The buffer is refilled with 0xEE to exactly the given length, so a test
    // can tell bytes the call wrote from bytes it left alone.
    NTSTATUS Query(const char16_t* name, KEY_VALUE_INFORMATION_CLASS kind, ULONG length,
                   ULONG* resultLength = nullptr)
    {
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, name);
        buffer_.assign(length, 0xEE);
        ULONG ignored = 0;
        return ZwQueryValueKey(key_, &valueName, kind, buffer_.data(), length,
                               resultLength ? resultLength : &ignored);
    }

    // Meaningful only after a KeyValueFullInformation query that filled at least the 20-byte fixed
    // part. The reference looks into the shared buffer, so the next Query makes it stale.
    const KEY_VALUE_FULL_INFORMATION& Full() const
    {
        return *reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer_.data());
    }

    // NameLength counts bytes and bounds the copy, so no terminator is needed: 20 bytes become the
    // 10 units of I2cAddress.
    std::u16string NameIn(const KEY_VALUE_FULL_INFORMATION& record) const
    {
        return std::u16string(record.Name, record.NameLength / sizeof(WCHAR));
    }

    // DataOffset counts from the start of the record, not from the end of the name, hence the char
    // pointer to the record itself.
    std::string DataIn(const KEY_VALUE_FULL_INFORMATION& record) const
    {
        const char* base = reinterpret_cast<const char*>(&record);
        return std::string(base + record.DataOffset, record.DataLength);
    }

    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr;
    HANDLE key_ = nullptr;
    std::vector<unsigned char> buffer_;
};

struct RoundTripCase {
    const char* name;
    // Kept apart from queriedName because the lookup ignores case while the record must return the
    // name as it was stored.
    std::u16string storedName;
    const char16_t* queriedName;
    ULONG type;
    std::string data;
};

class RegistryRoundTripTest : public KernelRegistryTest,
                              public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RegistryRoundTripTest, FullInformationCarriesTheStoredValue)
{
    const RoundTripCase& c = GetParam();
    SetRegistryValue(device_, c.storedName, c.type, c.data.data(), c.data.size());
    OpenKey();
    ULONG needed = 0;

    ASSERT_EQ(Query(c.queriedName, KeyValueFullInformation, 1024, &needed), STATUS_SUCCESS);

    const KEY_VALUE_FULL_INFORMATION& record = Full();
    EXPECT_EQ(record.Type, c.type);
    EXPECT_EQ(NameIn(record), c.storedName);
    // Data starts on a ULONG boundary behind the name, so a gap is possible. DefaultDecoderWidth
    // has 19 characters and ends at 20 + 38 = 58, so its data can begin no earlier than 60.
    EXPECT_EQ(record.DataOffset % sizeof(ULONG), 0u);
    EXPECT_GE(record.DataOffset, offsetof(KEY_VALUE_FULL_INFORMATION, Name) + record.NameLength);
    EXPECT_EQ(DataIn(record), c.data);
    // The reported length includes that gap, since it is the offset plus the data and not the sum
    // of the parts.
    EXPECT_EQ(needed, record.DataOffset + record.DataLength);
}

// Data must come back byte for byte, with no terminator added or removed. The empty value is still
// found: it gives STATUS_SUCCESS with no data, unlike an absent one.
INSTANTIATE_TEST_SUITE_P(KernelRegistryValues, RegistryRoundTripTest,
    ::testing::Values(
        RoundTripCase{"TerminatedString", u"I2cAddress", u"I2cAddress", REG_SZ,
                      Bytes(std::u16string(u"0x8a") + u'\0')},
        RoundTripCase{"NameInAnotherCase", u"DefaultDecoderWidth", u"defaultdecoderWIDTH", REG_SZ,
                      Bytes(std::u16string(u"640") + u'\0')},
        RoundTripCase{"UnterminatedString", u"MUX0", u"MUX0", REG_SZ, Bytes(u"svideo")},
        RoundTripCase{"LongBinary", u"Blob", u"BLOB", REG_BINARY, std::string(300, '\x5A')},
        RoundTripCase{"Empty", u"DataWidth", u"DataWidth", REG_SZ, std::string()}),
    [](const auto& info) { return info.param.name; });

TEST_F(KernelRegistryTest, StringHelperStoresUtf16WithOrWithoutTerminator)
{
    SetRegistryString(device_, u"A", u"16");
    // The last argument drops the terminator, so "16" is stored as 4 bytes here and as 6 bytes
    // under "A".
    SetRegistryString(device_, u"B", u"16", false);
    OpenKey();

    ASSERT_EQ(Query(u"A", KeyValueFullInformation, 256), STATUS_SUCCESS);
    EXPECT_EQ(DataIn(Full()), Bytes(std::u16string(u"16") + u'\0'));
    ASSERT_EQ(Query(u"B", KeyValueFullInformation, 256), STATUS_SUCCESS);
    EXPECT_EQ(DataIn(Full()), Bytes(u"16"));
}

// The driver's own query: a buffer of 24 + name length + 256 bytes.
TEST_F(KernelRegistryTest, ValueOf300BytesDoesNotFitTheDriversBuffer)
{
    SetRegistryValue(device_, u"I2cAddress", REG_SZ, std::string(300, 'x').data(), 300);
    OpenKey();
    ULONG needed = 0;

    // The 302 bytes hold the fixed part and the name (20 + 20) but not 300 bytes of data. The call
    // still fills in both lengths and reports the 340 bytes a complete record takes.
    EXPECT_EQ(Query(u"I2cAddress", KeyValueFullInformation, 24 + 22 + 256, &needed),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(needed, 40u + 300u);
    EXPECT_EQ(Full().DataLength, 300u);
    EXPECT_EQ(Full().NameLength, 20u);
}

// The expected status depends on two limits. Below the fixed part it is STATUS_BUFFER_TOO_SMALL,
// from there up to one byte short of the whole record STATUS_BUFFER_OVERFLOW, and at the full
// length STATUS_SUCCESS.
struct ShortBufferCase {
    const char* name;
    KEY_VALUE_INFORMATION_CLASS kind;
    ULONG length;
    NTSTATUS expected;
};

class ShortBufferTest : public KernelRegistryTest, public ::testing::WithParamInterface<ShortBufferCase> {};

// "MUX1" (8 name bytes) holding 14 data bytes: a full record needs
// 20 + 8 + 14 = 42 bytes, a partial one 12 + 14 = 26, a basic one 12 + 8.
TEST_P(ShortBufferTest, ShortBufferGivesThePlatformsStatusAndTheLengthNeeded)
{
    const ShortBufferCase& c = GetParam();
    SetRegistryString(device_, u"MUX1", u"svideo");
    OpenKey();
    ULONG needed = 0;

    EXPECT_EQ(Query(u"MUX1", c.kind, c.length, &needed), c.expected);

    // Indexed by the enumerator, so the order must stay basic, full, partial (0, 1, 2). A case of
    // another kind would need its own entry here.
    const ULONG required[] = {12 + 8, 20 + 8 + 14, 12 + 14};
    EXPECT_EQ(needed, required[c.kind]);
    // Type lies at the same offset in all three layouts, right after the title index, so the full
    // layout's offset serves for each. A buffer below the fixed part gives no type to check.
    if (c.expected != STATUS_BUFFER_TOO_SMALL) {
        ULONG type = 0;
        std::memcpy(&type, buffer_.data() + offsetof(KEY_VALUE_FULL_INFORMATION, Type), sizeof type);
        EXPECT_EQ(type, static_cast<ULONG>(REG_SZ)) << "the fixed part is filled";
    }
    // Partial data starts at 12, and the 14 bytes compared include the terminator of the literal.
    if (c.kind == KeyValuePartialInformation && c.expected == STATUS_SUCCESS) {
        EXPECT_EQ(std::memcmp(buffer_.data() + 12, u"svideo", 14), 0);
    }
}

// Lengths sit on either side of each limit. The same 19 bytes are too small for a full record but
// only an overflow for a basic one, whose fixed part is 12 bytes.
INSTANTIATE_TEST_SUITE_P(KernelShortBuffers, ShortBufferTest,
    ::testing::Values(
        ShortBufferCase{"FullBelowFixedPart", KeyValueFullInformation, 19, STATUS_BUFFER_TOO_SMALL},
        ShortBufferCase{"FullFixedPartOnly", KeyValueFullInformation, 20, STATUS_BUFFER_OVERFLOW},
        ShortBufferCase{"FullOneByteShort", KeyValueFullInformation, 41, STATUS_BUFFER_OVERFLOW},
        ShortBufferCase{"FullExact", KeyValueFullInformation, 42, STATUS_SUCCESS},
        ShortBufferCase{"PartialBelowFixedPart", KeyValuePartialInformation, 11, STATUS_BUFFER_TOO_SMALL},
        ShortBufferCase{"PartialShort", KeyValuePartialInformation, 25, STATUS_BUFFER_OVERFLOW},
        ShortBufferCase{"PartialExact", KeyValuePartialInformation, 26, STATUS_SUCCESS},
        ShortBufferCase{"BasicShort", KeyValueBasicInformation, 19, STATUS_BUFFER_OVERFLOW},
        ShortBufferCase{"BasicExact", KeyValueBasicInformation, 20, STATUS_SUCCESS}),
    [](const auto& info) { return info.param.name; });

TEST_F(KernelRegistryTest, FullRecordOnAShortBufferKeepsTheDataOut)
{
    SetRegistryString(device_, u"MUX1", u"svideo");
    OpenKey();

    ASSERT_EQ(Query(u"MUX1", KeyValueFullInformation, 41), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(NameIn(Full()), u"MUX1");
    // The data would start at 28, so 13 of its 14 bytes would fit in 41. None may be written: the
    // filler must still be there, although the name before it is complete.
    EXPECT_EQ(buffer_[Full().DataOffset], 0xEE) << "data written into a short buffer";
}

// One query is a prefix of the stored name and the other extends it, so only a match over the
// whole name may succeed.
TEST_F(KernelRegistryTest, AbsentValueIsNotFound)
{
    SetRegistryString(device_, u"MUX0", u"svideo");
    OpenKey();

    EXPECT_EQ(Query(u"MUX", KeyValueFullInformation, 256), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Query(u"MUX00", KeyValueFullInformation, 256), STATUS_OBJECT_NAME_NOT_FOUND);
}

// An open key reads the current values and not a copy made when it was opened. The deletion spells
// the name in lower case, so it has to ignore case as the lookup does.
TEST_F(KernelRegistryTest, ValuesSetWhileTheKeyIsOpenAreSeen)
{
    OpenKey();
    EXPECT_EQ(Query(u"DataWidth", KeyValueFullInformation, 256), STATUS_OBJECT_NAME_NOT_FOUND);
    SetRegistryString(device_, u"DataWidth", u"8");
    EXPECT_EQ(Query(u"DataWidth", KeyValueFullInformation, 256), STATUS_SUCCESS);
    DeleteRegistryValue(device_, u"datawidth");
    EXPECT_EQ(Query(u"DataWidth", KeyValueFullInformation, 256), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Creating a device does not give it a driver key; CreateDriverKey does, and for that kind only. A
// failed open leaves the handle null, so there is nothing to close.
TEST_F(KernelRegistryTest, KeyOpenFailsWithoutAKeyForThatDeviceAndKind)
{
    PDEVICE_OBJECT bare = CreateDeviceObject(driver_, 0);
    HANDLE key = nullptr;

    EXPECT_EQ(IoOpenDeviceRegistryKey(bare, PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL, &key),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(IoOpenDeviceRegistryKey(device_, PLUGPLAY_REGKEY_DEVICE, STANDARD_RIGHTS_ALL, &key),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
}

TEST_F(KernelRegistryTest, RefusedKeyOpenFailsWithTheChosenStatus)
{
    const size_t handlesBefore = OpenHandleCount();
    RefuseKeyOpens(STATUS_INSUFFICIENT_RESOURCES);
    HANDLE key = nullptr;

    EXPECT_EQ(IoOpenDeviceRegistryKey(device_, PLUGPLAY_REGKEY_DRIVER, STANDARD_RIGHTS_ALL, &key),
              STATUS_INSUFFICIENT_RESOURCES);
    // A refused open must not leave a handle behind. The OpenKey below then shows that
    // AllowKeyOpens ends the refusal.
    EXPECT_EQ(OpenHandleCount(), handlesBefore);
    AllowKeyOpens();
    OpenKey();
}

TEST_F(KernelRegistryTest, ClosedKeyHandleNoLongerQueries)
{
    SetRegistryString(device_, u"MUX0", u"svideo");
    HANDLE key = OpenKey();
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    // Stops TearDown from closing the handle again; the local copy keeps the old value for the
    // query.
    key_ = nullptr;

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"MUX0");
    // Large enough for the whole 42-byte record, so the buffer size cannot be the reason for the
    // failure.
    unsigned char record[64];
    ULONG needed;
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, record, sizeof record, &needed),
              STATUS_INVALID_HANDLE);
}

}  // namespace
}  // namespace kerneltest

// The video processing amplifier through the host: the picture values
// reach the chip, read back from the decoder, and the Device keeps what a
// client set even when the decoder refused it; ranges and defaults come
// from the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/properties/property_fixture.h"

namespace {

using proptest::Make;
using ProcAmp = KSPROPERTY_VIDEOPROCAMP_S;

// Every test that loops over these expects the same answers from all four controls: 128 before any
// set, and one shared range and default.
const ULONG kControls[] = {KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_VIDEOPROCAMP_CONTRAST,
                           KSPROPERTY_VIDEOPROCAMP_HUE, KSPROPERTY_VIDEOPROCAMP_SATURATION};

// Adds get and set calls for one picture control to the fixture. Both go through the host as a
// client's would, so the checks cover the driver's property table as well as the decoder.
class VideoProcAmp : public proptest::PropertyTest {
protected:
    proptest::Reply<ProcAmp> GetValue(ULONG id)
    {
        return Get(Make<ProcAmp>(PROPSETID_VIDCAP_VIDEOPROCAMP, id));
    }
    // Returns only the request's result and asserts nothing, because one test sends a value the
    // decoder refuses and checks the status itself.
    vexsim::host::RequestResult SetValue(ULONG id, LONG value)
    {
        auto record = Make<ProcAmp>(PROPSETID_VIDCAP_VIDEOPROCAMP, id);
        record.Value = value;
        return Set(record).result;
    }
};

// Runs on a freshly started board with nothing set, so 128 is the starting value. Manual is both
// the current mode and the only capability, so no automatic mode is offered.
TEST_F(VideoProcAmp, GetAnswersTheDecodersValueAsManual)
{
    for (ULONG id : kControls) {
        auto reply = GetValue(id);
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS) << id;
        EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(ProcAmp)) << id;
        EXPECT_EQ(reply.record.Value, 128) << id;
        EXPECT_EQ(reply.record.Flags, ULONG(KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL)) << id;
        EXPECT_EQ(reply.record.Capabilities, ULONG(KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL)) << id;
    }
}

struct PictureCase {
    const char* name;
    ULONG id;
    LONG value;
    // A map, because one control can land in several registers: saturation 64 is held as 127 in
    // 0x0D and 90 in 0x0E.
    std::map<uint8_t, uint8_t> registers;  // what the chip holds afterwards
};

class PictureValues : public VideoProcAmp, public ::testing::WithParamInterface<PictureCase> {};

// Checks both directions of the conversion. The chip holds a converted number, such as 108 for
// contrast 64, yet the get must return exactly the value that was set.
TEST_P(PictureValues, ReachTheChipAndReadBack)
{
    const PictureCase& c = GetParam();
    EXPECT_EQ(SetValue(c.id, c.value).status, STATUS_SUCCESS);
    for (const auto& [reg, value] : c.registers)
        EXPECT_EQ(Chip().Register(reg), value) << "register 0x" << std::hex << int(reg);
    EXPECT_EQ(GetValue(c.id).record.Value, c.value);
}

// Brightness is stored as a signed byte around 128: 64 - 128 = -64 is 0xC0, and 255 - 128 = 127 is
// 0x7F, the top of the range.
INSTANTIATE_TEST_SUITE_P(
    Properties, PictureValues,
    ::testing::Values(
        PictureCase{"Brightness64", KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 64, {{0x0A, 0xC0}}},
        PictureCase{"Brightness255", KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 255, {{0x0A, 0x7F}}},
        PictureCase{"Contrast64", KSPROPERTY_VIDEOPROCAMP_CONTRAST, 64, {{0x0C, 108}}},
        PictureCase{"Hue64", KSPROPERTY_VIDEOPROCAMP_HUE, 64, {{0x0F, 0x40}}},
        PictureCase{
            "Saturation64", KSPROPERTY_VIDEOPROCAMP_SATURATION, 64, {{0x0D, 127}, {0x0E, 90}}}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

// The decoder refuses 300 and keeps 64; the Device keeps 300, so the next
// restore asks the decoder for 300 again and the brightness register is not
// written, while the other picture registers are.
TEST_F(VideoProcAmp, RefusedValueIsKeptByTheDevice)
{
    // Puts a value other than the default 128 in the chip first, so that a refused set can be told
    // from a reset to the default.
    ASSERT_EQ(SetValue(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 64).status, STATUS_SUCCESS);
    // The request succeeds although the decoder refuses the value, so a client learns of the
    // refusal only by reading back.
    EXPECT_EQ(SetValue(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 300).status, STATUS_SUCCESS);
    EXPECT_EQ(Chip().Register(0x0A), 0xC0);
    EXPECT_EQ(GetValue(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS).record.Value, 64);

    // Drops the writes logged by the sets above, so the next call returns only what the restore
    // writes.
    TakeWrittenRegisters();
    // Power-up restores the settings even with no D3 before it. The chip keeps its registers here,
    // which is why 0x0A can still be checked for 0xC0 at the end.
    ASSERT_EQ(adapter->ChangePowerState(PowerDeviceD0).status, STATUS_SUCCESS);
    const std::vector<uint8_t> written = TakeWrittenRegisters();
    auto wrote = [&](uint8_t reg) {
        return std::find(written.begin(), written.end(), reg) != written.end();
    };
    // A write to 0x0A would mean that the restore used the chip's 64 or clamped 300 into range.
    EXPECT_FALSE(wrote(0x0A));
    EXPECT_TRUE(wrote(0x0C));
    EXPECT_TRUE(wrote(0x0D));
    EXPECT_TRUE(wrote(0x0F));
    EXPECT_EQ(Chip().Register(0x0A), 0xC0);
}

// A client reads the range and the default as a basic-support query; the
// host answers it from the driver's values record.
TEST_F(VideoProcAmp, RangeAndDefaultComeFromTheHost)
{
    // The description, then the range list and the default list, each
    // with its header.
    struct Answer {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER rangeHeader;
        KSPROPERTY_STEPPING_LONG range;
        KSPROPERTY_MEMBERSHEADER defaultHeader;
        LONG defaultValue;
    };
    // Adds up the members instead of using sizeof(Answer), which may count padding after the last
    // LONG that the host does not send.
    const size_t answerSize = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                              sizeof(KSPROPERTY_STEPPING_LONG) +
                              sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(LONG);
    for (ULONG id : kControls) {
        auto query = Make<ProcAmp>(PROPSETID_VIDCAP_VIDEOPROCAMP, id);
        // Get() and Set() overwrite the flags with their own, and Send() sizes the answer buffer
        // like the request, so this query goes to the host directly with a larger buffer.
        query.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT;
        auto reply = vexsim::host::SendDeviceProperty(*adapter, proptest::BytesOf(query),
                                                      std::vector<uint8_t>(answerSize));
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
        EXPECT_TRUE(reply.result.answeredByHost);
        // Asserted, not just expected, because the copy below takes answerSize bytes and the later
        // checks mean nothing on a short answer.
        ASSERT_EQ(reply.result.actualBytesTransferred, answerSize);
        Answer answer;
        std::memcpy(&answer, reply.data.data(), answerSize);

        EXPECT_EQ(answer.description.AccessFlags,
                  ULONG(KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET));
        // The size covers the description and both member lists, not the description structure
        // alone.
        EXPECT_EQ(answer.description.DescriptionSize, answerSize);
        EXPECT_TRUE(
            proptest::SameGuid(answer.description.PropTypeSet.Set, KSPROPTYPESETID_General));
        EXPECT_EQ(answer.description.PropTypeSet.Id, ULONG(VT_I4));
        EXPECT_EQ(answer.description.MembersListCount, 2u);

        EXPECT_EQ(answer.rangeHeader.MembersFlags, ULONG(KSPROPERTY_MEMBER_RANGES));
        EXPECT_EQ(answer.rangeHeader.MembersSize, sizeof(KSPROPERTY_STEPPING_LONG));
        EXPECT_EQ(answer.rangeHeader.MembersCount, 1u);
        EXPECT_EQ(answer.range.SteppingDelta, 256u);
        EXPECT_EQ(answer.range.Reserved, 0u);
        EXPECT_EQ(answer.range.Bounds.SignedMinimum, 0);
        EXPECT_EQ(answer.range.Bounds.SignedMaximum, 255);

        EXPECT_EQ(answer.defaultHeader.MembersFlags, ULONG(KSPROPERTY_MEMBER_VALUES));
        // This flag marks the list as the default; the values flag alone would only say that it
        // lists values.
        EXPECT_EQ(answer.defaultHeader.Flags, ULONG(KSPROPERTY_MEMBER_FLAG_DEFAULT));
        EXPECT_EQ(answer.defaultHeader.MembersCount, 1u);
        EXPECT_EQ(answer.defaultValue, 128);
    }
    // The log was cleared when the board started, so this covers all four queries: none of them
    // wrote to the decoder.
    EXPECT_TRUE(TakeWrittenRegisters().empty());
}

}  // namespace

// What the host answers itself before the driver sees a property request:
// unknown sets and items, unsupported directions, short buffers, malformed
// flags, set-support and basic-support queries.
#include <gtest/gtest.h>

#include "tests/properties/property_fixture.h"

namespace {

using vexsim::host::PropertyRecord;

// A set no driver of the board answers.
const GUID kOtherSet = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

struct CheckCase {
    const char* name;
    // Raw bytes rather than a typed record, so that a case can send one cut short.
    std::vector<uint8_t> property;
    size_t dataSize;
    NTSTATUS status;
    ULONG bytes;
};

// Makes a failure name its case instead of dumping the struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* out)
{
    *out << c.name;
}

// The size has no default because crossbar records differ: 32 bytes for caps, 64 for pin
// information and 40 for a route.
std::vector<uint8_t> Crossbar(ULONG id, ULONG flags, size_t size)
{
    return PropertyRecord(PROPSETID_VIDCAP_CROSSBAR, id, flags, size);
}

// The proc amp cases use 40-byte records except the one that shortens it on purpose.
std::vector<uint8_t> ProcAmp(ULONG id, ULONG flags, size_t size = 40)
{
    return PropertyRecord(PROPSETID_VIDCAP_VIDEOPROCAMP, id, flags, size);
}

class HostChecks : public proptest::PropertyTest,
                   public ::testing::WithParamInterface<CheckCase> {};

TEST_P(HostChecks, AnswerWithoutTheDriver)
{
    const CheckCase& c = GetParam();
    // Starting the board may leave bus traffic in the log. Clearing it here ties the empty-log
    // check below to this one request.
    BoardOf().Bus().ClearLogs();
    auto reply =
        vexsim::host::SendDeviceProperty(*adapter, c.property, std::vector<uint8_t>(c.dataSize));
    EXPECT_TRUE(reply.result.completed);
    EXPECT_TRUE(reply.result.answeredByHost);
    // The request is complete although the driver completed nothing: the host finished it alone.
    EXPECT_EQ(reply.result.completionCount, 0u);
    EXPECT_EQ(reply.result.status, c.status);
    EXPECT_EQ(reply.result.actualBytesTransferred, c.bytes);
    EXPECT_TRUE(BoardOf().Bus().Transactions().empty());
}

const ULONG kGet = KSPROPERTY_TYPE_GET;
const ULONG kSet = KSPROPERTY_TYPE_SET;
const ULONG kBasic = KSPROPERTY_TYPE_BASICSUPPORT;

// Each failing case is meant to break one rule while the rest of the request fits. Setting the
// caps uses full 32-byte buffers, so only the direction is wrong; a 20-byte record cannot hold the
// 24-byte header. Basic support accepts 4 bytes for the access flags or 40 for the description,
// but not 20 in between. Its last case offers 92 bytes of data and still fails, because the record
// has 24 bytes instead of 40. A set-support query needs no data buffer.
INSTANTIATE_TEST_SUITE_P(
    Properties, HostChecks,
    ::testing::Values(
        CheckCase{"UnknownSet", PropertyRecord(kOtherSet, 0, kGet, 40), 40,
                  vexsim::host::kStatusNotFound, 0},
        CheckCase{"UnknownCrossbarId", Crossbar(9, kGet, 40), 40, vexsim::host::kStatusNotFound, 0},
        CheckCase{"UnknownProcAmpId", ProcAmp(KSPROPERTY_VIDEOPROCAMP_SHARPNESS, kGet), 40,
                  vexsim::host::kStatusNotFound, 0},
        CheckCase{"SetOfAGetOnlyItem", Crossbar(KSPROPERTY_CROSSBAR_CAPS, kSet, 32), 32,
                  STATUS_INVALID_DEVICE_REQUEST, 0},
        CheckCase{"RecordShorterThanAProperty", Crossbar(KSPROPERTY_CROSSBAR_CAPS, kGet, 20), 32,
                  STATUS_BUFFER_TOO_SMALL, 0},
        CheckCase{"PinInfoRecordTooSmall", Crossbar(KSPROPERTY_CROSSBAR_PININFO, kGet, 63), 64,
                  STATUS_BUFFER_TOO_SMALL, 0},
        CheckCase{"CapsDataTooSmall", Crossbar(KSPROPERTY_CROSSBAR_CAPS, kGet, 32), 31,
                  STATUS_BUFFER_TOO_SMALL, 0},
        CheckCase{"PinInfoDataTooSmall", Crossbar(KSPROPERTY_CROSSBAR_PININFO, kGet, 64), 63,
                  STATUS_BUFFER_TOO_SMALL, 0},
        CheckCase{"RouteDataTooSmall", Crossbar(KSPROPERTY_CROSSBAR_ROUTE, kSet, 40), 39,
                  STATUS_BUFFER_TOO_SMALL, 0},
        CheckCase{"ProcAmpDataTooSmall", ProcAmp(KSPROPERTY_VIDEOPROCAMP_HUE, kSet), 39,
                  STATUS_BUFFER_TOO_SMALL, 0},
        CheckCase{"NoRequestType", Crossbar(KSPROPERTY_CROSSBAR_CAPS, 0, 32), 32,
                  STATUS_INVALID_PARAMETER, 0},
        CheckCase{"GetAndSet", Crossbar(KSPROPERTY_CROSSBAR_ROUTE, kGet | kSet, 40), 40,
                  STATUS_INVALID_PARAMETER, 0},
        CheckCase{"SetSupport", Crossbar(0, KSPROPERTY_TYPE_SETSUPPORT, 24), 0, STATUS_SUCCESS, 0},
        CheckCase{"SetSupportOfAnotherSet",
                  PropertyRecord(kOtherSet, 0, KSPROPERTY_TYPE_SETSUPPORT), 0,
                  vexsim::host::kStatusNotFound, 0},
        CheckCase{"BasicSupportAccessFlags", ProcAmp(KSPROPERTY_VIDEOPROCAMP_HUE, kBasic), 4,
                  STATUS_SUCCESS, 4},
        CheckCase{"BasicSupportDescriptionOnly", ProcAmp(KSPROPERTY_VIDEOPROCAMP_HUE, kBasic), 40,
                  STATUS_SUCCESS, 40},
        CheckCase{"BasicSupportTooSmall", ProcAmp(KSPROPERTY_VIDEOPROCAMP_HUE, kBasic), 20,
                  STATUS_BUFFER_TOO_SMALL, 0},
        CheckCase{"BasicSupportRecordTooSmall", ProcAmp(KSPROPERTY_VIDEOPROCAMP_HUE, kBasic, 24),
                  92, STATUS_BUFFER_TOO_SMALL, 0}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// Not parameterised, unlike the fixture above, because these tests look at what the host writes
// and not only at its status.
class HostAnswers : public proptest::PropertyTest {
protected:
    // Returns the data alone and drops the status, so a caller has to judge success by the size or
    // the contents.
    std::vector<uint8_t> BasicSupport(std::vector<uint8_t> property, size_t dataSize)
    {
        return vexsim::host::SendDeviceProperty(*adapter, property, std::vector<uint8_t>(dataSize))
            .data;
    }
};

TEST_F(HostAnswers, AccessFlagsFollowTheItem)
{
    // Basic support itself is part of each answer, joined by the directions the item allows: get
    // for the caps, get and set for the route.
    const struct {
        ULONG id;
        ULONG access;
    } items[] = {{KSPROPERTY_CROSSBAR_CAPS, kBasic | kGet},
                 {KSPROPERTY_CROSSBAR_ROUTE, kBasic | kGet | kSet}};
    for (const auto& item : items) {
        std::vector<uint8_t> data = BasicSupport(Crossbar(item.id, kBasic, 40), sizeof(ULONG));
        ULONG access;
        // Has to stop the test, since the copy below would read past the end of a shorter answer.
        ASSERT_EQ(data.size(), sizeof access);
        std::memcpy(&access, data.data(), sizeof access);
        EXPECT_EQ(access, item.access) << item.id;
    }
}

TEST_F(HostAnswers, ItemWithoutValuesHasNoMemberLists)
{
    // Leaves 8 bytes beyond the description, so the missing member list is not due to a lack of
    // room.
    std::vector<uint8_t> data = BasicSupport(Crossbar(KSPROPERTY_CROSSBAR_ROUTE, kBasic, 40),
                                             sizeof(KSPROPERTY_DESCRIPTION) + 8);
    KSPROPERTY_DESCRIPTION description;
    std::memcpy(&description, data.data(), sizeof description);
    // The size covers the description alone, which tells a client that nothing follows it.
    EXPECT_EQ(description.DescriptionSize, sizeof description);
    EXPECT_EQ(description.MembersListCount, 0u);
    EXPECT_TRUE(proptest::SameGuid(description.PropTypeSet.Set, KSPROPTYPESETID_General));
    EXPECT_EQ(description.PropTypeSet.Id, 0xFFFFu);
}

// A client that builds the request block itself: the host checks the
// descriptor it finds, and names the set's index in it when it passes.
TEST_F(HostAnswers, ChecksADescriptorTheClientBuilt)
{
    auto route = proptest::Make<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR,
                                                             KSPROPERTY_CROSSBAR_ROUTE);
    route.Property.Flags = kGet;
    KSPROPERTY_CROSSBAR_ROUTE_S data = route;
    // The set index 7 is wrong on purpose: the host has to replace it with the real one.
    STREAM_PROPERTY_DESCRIPTOR descriptor = {&route.Property, 7, &data, sizeof route, sizeof data};
    vexsim::host::RequestParameters parameters;
    parameters.commandData.PropertyInfo = &descriptor;

    // The record's flags say get but the command says set. The same descriptor passes below with
    // the matching command, so the disagreement alone causes the refusal.
    auto mismatched = adapter->Send(SRB_SET_DEVICE_PROPERTY, parameters);
    EXPECT_TRUE(mismatched.answeredByHost);
    EXPECT_EQ(mismatched.status, STATUS_INVALID_PARAMETER);

    auto passed = adapter->Send(SRB_GET_DEVICE_PROPERTY, parameters);
    EXPECT_FALSE(passed.answeredByHost);
    EXPECT_EQ(passed.status, STATUS_SUCCESS);
    EXPECT_EQ(passed.actualBytesTransferred, sizeof data);
    // Counted from 0. The 7 put in above is gone, so the index comes from the host's lookup and
    // not from the client.
    EXPECT_EQ(descriptor.PropertySetID, 1u) << "the crossbar is the table's second set";
    EXPECT_EQ(data.IndexInputPin, 0u);

    // With no descriptor in the parameters there is nothing to check, and the host refuses before
    // the driver is involved.
    auto none = adapter->Send(SRB_GET_DEVICE_PROPERTY, {});
    EXPECT_TRUE(none.answeredByHost);
    EXPECT_EQ(none.status, STATUS_INVALID_PARAMETER);
}

// A driver whose catalogue names its property table is checked against
// that table without the client giving one.
TEST_F(HostAnswers, ChecksAgainstTheTableTheCatalogueNames)
{
    // Uses an adapter started here, not the fixture's own, and brings it up before sending it a
    // property request.
    vexsim::host::Adapter& plain = Start();
    // A failed startup ends the test, as the answer to a later request would then say nothing
    // about the table.
    ASSERT_EQ(plain.Startup().initialize.status, STATUS_SUCCESS);
    auto reply = vexsim::host::SendDeviceProperty(plain, PropertyRecord(kOtherSet, 0, kGet, 40),
                                                  std::vector<uint8_t>(40));
    // An unknown set refused by the host, not the driver, shows that the host had a table to
    // search.
    EXPECT_TRUE(reply.result.answeredByHost);
    EXPECT_EQ(reply.result.status, vexsim::host::kStatusNotFound);
}

}  // namespace

// The crossbar set through the host: caps, pin information, routing and
// can-route queries, as a client sees them and as the chip ends up.
#include <gtest/gtest.h>

#include <string>

#include "tests/properties/property_fixture.h"

namespace {

using proptest::Bits;
using proptest::Make;
using proptest::SameGuid;

// All ones. It serves both as the answer meaning that no pin applies and as an index far out of
// range in the refusal tests.
const ULONG kNoPin = 0xFFFFFFFF;

// Keeps the route helpers in one place; the two parameterised fixtures below derive from it to
// share them.
class Crossbar : public proptest::PropertyTest {
protected:
    // Sends one route record and returns the driver's copy of it. The same record carries question
    // and answer: CanRoute is the verdict for a can-route query or a set, while a get of the route
    // answers in IndexInputPin. Leaving out the last argument makes the call a read.
    proptest::Reply<KSPROPERTY_CROSSBAR_ROUTE_S> Route(ULONG property, ULONG input, ULONG output,
                                                       bool set = false)
    {
        auto route = Make<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR, property);
        route.IndexInputPin = input;
        route.IndexOutputPin = output;
        return set ? Set(route) : Get(route);
    }
    // The input index sent is only filler, since the answer comes back in that same field: after
    // input 1 is routed, this returns 1.
    ULONG RoutedInput() { return Route(KSPROPERTY_CROSSBAR_ROUTE, 0, 0).record.IndexInputPin; }
};

TEST_F(Crossbar, CapsAnswerTwoInputsAndOneOutput)
{
    auto reply =
        Get(Make<KSPROPERTY_CROSSBAR_CAPS_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS));
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    // Shows that the request got past the host's own checks and that the driver produced the
    // answer.
    EXPECT_FALSE(reply.result.answeredByHost);
    // The data is the whole record, a 24-byte property header and two ULONGs, 32 bytes in all.
    // That is why the header fields are expected back as well.
    EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSPROPERTY_CROSSBAR_CAPS_S));
    EXPECT_EQ(reply.record.NumberOfInputs, 2u);
    EXPECT_EQ(reply.record.NumberOfOutputs, 1u);
    EXPECT_TRUE(SameGuid(reply.record.Property.Set, PROPSETID_VIDCAP_CROSSBAR));
    EXPECT_EQ(reply.record.Property.Id, ULONG(KSPROPERTY_CROSSBAR_CAPS));
}

struct PinCase {
    const char* name;
    KSPIN_DATAFLOW direction;
    ULONG index;
    ULONG type;
    // kNoPin for both inputs and 1 for the output.
    ULONG related;
    GUID medium;
};

// Crossbar already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class CrossbarPins : public Crossbar, public ::testing::WithParamInterface<PinCase> {};

TEST_P(CrossbarPins, DescribeTheirConnector)
{
    const PinCase& c = GetParam();
    auto info =
        Make<KSPROPERTY_CROSSBAR_PININFO_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO);
    info.Direction = c.direction;
    info.Index = c.index;
    auto reply = Get(info);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSPROPERTY_CROSSBAR_PININFO_S));
    // Direction and index pick the pin on the way in and have to survive in the answer.
    EXPECT_EQ(reply.record.Direction, c.direction);
    EXPECT_EQ(reply.record.Index, c.index);
    EXPECT_EQ(reply.record.PinType, c.type);
    EXPECT_EQ(reply.record.RelatedPinIndex, c.related);
    EXPECT_TRUE(SameGuid(reply.record.Medium.Set, c.medium));
    EXPECT_EQ(reply.record.Medium.Id, 0u);
    EXPECT_EQ(reply.record.Medium.Flags, 0u);
}

// Pins are numbered from 0 within each direction, so index 0 appears once as an input and once as
// the output.
INSTANTIATE_TEST_SUITE_P(
    Properties, CrossbarPins,
    ::testing::Values(PinCase{"SVideoInput", KSPIN_DATAFLOW_IN, 0, KS_PhysConn_Video_SVideo, kNoPin,
                              GUID_NULL},
                      PinCase{"CompositeInput", KSPIN_DATAFLOW_IN, 1, KS_PhysConn_Video_Composite,
                              kNoPin, GUID_NULL},
                      PinCase{"DecoderOutput", KSPIN_DATAFLOW_OUT, 0,
                              KS_PhysConn_Video_VideoDecoder, 1, proptest::kBoardMedium}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return info.param.name; });

// A pin the crossbar does not have is refused, and nothing is written.
TEST_F(Crossbar, PinBeyondItsDirectionIsRefused)
{
    // The direction is a plain ULONG so that 0, which is neither in nor out, can be listed. Index
    // 1 is refused for the output although input 1 exists, so the limit depends on the direction.
    // The two largest indexes would turn negative in a signed comparison and slip under an upper
    // limit.
    const struct {
        ULONG direction;
        ULONG index;
    } pins[] = {{KSPIN_DATAFLOW_IN, 2},
                {KSPIN_DATAFLOW_IN, kNoPin},
                {KSPIN_DATAFLOW_OUT, 1},
                {KSPIN_DATAFLOW_OUT, 0x80000000},
                {0, 1}};
    for (const auto& pin : pins) {
        auto info = Make<KSPROPERTY_CROSSBAR_PININFO_S>(PROPSETID_VIDCAP_CROSSBAR,
                                                        KSPROPERTY_CROSSBAR_PININFO);
        // The request goes out without the fixture's Get, so the direction flag has to be set by
        // hand.
        info.Property.Flags = KSPROPERTY_TYPE_GET;
        info.Direction = KSPIN_DATAFLOW(pin.direction);
        info.Index = pin.index;
        // A known fill instead of zeros, so that even a zero written by the driver shows up in the
        // comparison below.
        std::vector<uint8_t> data(sizeof info, 0xA5);
        auto reply = vexsim::host::SendDeviceProperty(*adapter, proptest::BytesOf(info), data);
        EXPECT_EQ(reply.result.status, STATUS_INVALID_PARAMETER)
            << pin.direction << "/" << pin.index;
        EXPECT_FALSE(reply.result.answeredByHost);
        EXPECT_EQ(reply.result.actualBytesTransferred, 0u);
        EXPECT_EQ(reply.data, data);
    }
}

struct RouteCase {
    ULONG input;
    unsigned muxCode;    // input format 0x01 bits 5-6
    unsigned composite;  // 0x0B bit 6: 0 composite, 1 S-Video
    unsigned chromaAdc;  // 0x1A bit 1: 1 (off) for composite
    unsigned lumaNotch;  // 0x0B bit 7: 0 (on) for composite
};

class CrossbarRoutes : public Crossbar, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(CrossbarRoutes, SelectTheDecoderInputAndItsPath)
{
    const RouteCase& c = GetParam();
    auto reply = Route(KSPROPERTY_CROSSBAR_ROUTE, c.input, 0, true);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
    EXPECT_EQ(reply.record.CanRoute, 1u);
    // Reads the chip's registers rather than the driver's reply: two bits from bit 5 of register
    // 0x01.
    EXPECT_EQ(Bits(Chip(), 0x01, 5, 2), c.muxCode);
    EXPECT_EQ(Bits(Chip(), 0x0B, 6, 1), c.composite);
    EXPECT_EQ(Bits(Chip(), 0x1A, 1, 1), c.chromaAdc);
    EXPECT_EQ(Bits(Chip(), 0x0B, 7, 1), c.lumaNotch);
    // Asks the driver as well, so its own idea of the route must agree with the registers.
    EXPECT_EQ(RoutedInput(), c.input);
}

// Input 0 puts 2 in the mux field (0x40 in register 0x01), sets bits 6 and 7 of 0x0B and clears
// bit 1 of 0x1A. Input 1 puts 3 there (0x60), clears both bits of 0x0B and sets bit 1 of 0x1A.
// Every checked field differs between the cases.
INSTANTIATE_TEST_SUITE_P(Properties, CrossbarRoutes,
                         ::testing::Values(RouteCase{0, 2, 1, 0, 1}, RouteCase{1, 3, 0, 1, 0}),
                         [](const ::testing::TestParamInfo<RouteCase>& info) {
                             return "Input" + std::to_string(info.param.input);
                         });

TEST_F(Crossbar, RouteStartsOnInputZeroAndAnswersNoInputForAnotherOutput)
{
    EXPECT_EQ(RoutedInput(), 0u);
    // Output 1 does not exist, yet the query succeeds and says so through the input index, unlike
    // pin information, which fails for a missing pin.
    auto reply = Route(KSPROPERTY_CROSSBAR_ROUTE, 0, 1);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
    EXPECT_EQ(reply.record.IndexInputPin, kNoPin);
}

TEST_F(Crossbar, CanRouteOnlyAnInputToTheOutput)
{
    // Input 2 and output 1 are the first indexes past the end of each side.
    const struct {
        ULONG input, output, canRoute;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 0}, {0, 1, 0}, {kNoPin, 0, 0}};
    for (const auto& c : cases) {
        auto reply = Route(KSPROPERTY_CROSSBAR_CAN_ROUTE, c.input, c.output);
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
        EXPECT_EQ(reply.record.CanRoute, c.canRoute) << c.input << " to " << c.output;
    }
    // Asking must not switch anything, so the queries may not cause a register write.
    EXPECT_TRUE(TakeWrittenRegisters().empty());
}

// A refused route succeeds with CanRoute 0 and changes nothing.
TEST_F(Crossbar, RefusedRoutesChangeNothing)
{
    // Starts from input 1, not the default 0, so that a refusal which fell back to the default
    // would be noticed at the end.
    Route(KSPROPERTY_CROSSBAR_ROUTE, 1, 0, true);
    // Drops the writes of the accepted route; what is left to check then comes from the refused
    // ones.
    TakeWrittenRegisters();
    const struct {
        ULONG input, output;
    } refused[] = {{2, 0}, {0, 1}, {kNoPin, 0}, {1, kNoPin}};
    for (const auto& route : refused) {
        auto reply = Route(KSPROPERTY_CROSSBAR_ROUTE, route.input, route.output, true);
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
        EXPECT_EQ(reply.record.CanRoute, 0u) << route.input << " to " << route.output;
    }
    EXPECT_TRUE(TakeWrittenRegisters().empty());
    EXPECT_EQ(RoutedInput(), 1u);
}

// An input the installer named "none" has no connector to route.
TEST_F(Crossbar, InputWithoutAConnectorCannotBeRouted)
{
    // Only input 1 loses its connector. Input 0 keeps its own, and the last check shows that it
    // can still be routed.
    StartBoard({{"MUX0", "svideo"}, {"MUX1", "none"}});
    EXPECT_EQ(Route(KSPROPERTY_CROSSBAR_CAN_ROUTE, 1, 0).record.CanRoute, 0u);
    EXPECT_EQ(Route(KSPROPERTY_CROSSBAR_ROUTE, 1, 0, true).record.CanRoute, 0u);
    EXPECT_TRUE(TakeWrittenRegisters().empty());
    EXPECT_EQ(RoutedInput(), 0u);
    EXPECT_EQ(Route(KSPROPERTY_CROSSBAR_CAN_ROUTE, 0, 0).record.CanRoute, 1u);
}

}  // namespace

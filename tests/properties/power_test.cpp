// Power-down saves the decoder's settings and power-up puts them back, so
// what a client set survives a board that lost its registers meanwhile.
#include <gtest/gtest.h>

#include "sim/board/inf_edit.h"
#include "sim/kernel/pool.h"
#include "tests/properties/property_fixture.h"

namespace {

using proptest::Make;

class Power : public proptest::PropertyTest {
protected:
    void SetPicture(ULONG id, LONG value)
    {
        auto record = Make<KSPROPERTY_VIDEOPROCAMP_S>(PROPSETID_VIDCAP_VIDEOPROCAMP, id);
        record.Value = value;
        ASSERT_EQ(Set(record).result.status, STATUS_SUCCESS);
    }
    void RouteInput(ULONG input)
    {
        auto route =
            Make<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE);
        route.IndexInputPin = input;
        ASSERT_EQ(Set(route).record.CanRoute, 1u);
    }
    ULONG RoutedInput()
    {
        return Get(Make<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR,
                                                     KSPROPERTY_CROSSBAR_ROUTE))
            .record.IndexInputPin;
    }
    // The decoder's settings as the chip holds them: the picture registers
    // whole, the other registers' restored bits.
    std::vector<unsigned> Settings()
    {
        const struct {
            uint8_t reg;
            uint8_t mask;
        } settings[] = {{0x0A, 0xFF}, {0x0C, 0xFF}, {0x0D, 0xFF}, {0x0E, 0xFF}, {0x0F, 0xFF},
                        {0x01, 0x60}, {0x0B, 0xC7}, {0x1A, 0x02}, {0x12, 0x0C}, {0x1B, 0x78}};
        std::vector<unsigned> values;
        for (const auto& s : settings)
            values.push_back(Chip().Register(s.reg) & s.mask);
        return values;
    }
    // A board that lost power comes back with its power-on registers.
    void LoseRegisters()
    {
        const auto& powerOn = vexsim::board::PowerOnValues();
        for (unsigned reg = 0; reg < powerOn.size(); ++reg)
            if (reg != vexsim::board::kStatusRegister && reg != vexsim::board::kIdentityRegister)
                Chip().SetRegister(uint8_t(reg), powerOn[reg]);
    }
};

TEST_F(Power, D3ThenD0CarriesTheSettingsAcross)
{
    RouteInput(0);
    SetPicture(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 64);
    SetPicture(KSPROPERTY_VIDEOPROCAMP_CONTRAST, 200);
    SetPicture(KSPROPERTY_VIDEOPROCAMP_HUE, 10);
    SetPicture(KSPROPERTY_VIDEOPROCAMP_SATURATION, 30);
    const std::vector<unsigned> before = Settings();

    EXPECT_EQ(adapter->ChangePowerState(PowerDeviceD3).status, STATUS_SUCCESS);
    EXPECT_TRUE(Extension()->SurfaceLost);
    LoseRegisters();
    ASSERT_NE(Settings(), before);

    EXPECT_EQ(adapter->ChangePowerState(PowerDeviceD0).status, STATUS_SUCCESS);
    EXPECT_EQ(Settings(), before);
    EXPECT_EQ(RoutedInput(), 0u);
    // No stream has opened: the scaler gets the default window.
    EXPECT_EQ(Chip().Register(0x07) | (Chip().Register(0x03) & 0x03) << 8, 360u);
    EXPECT_TRUE(Extension()->SurfaceLost) << "until a new surface or the last close";
}

// A board that failed bring-up has no Device: power changes succeed and
// touch nothing, and property requests are refused.
TEST_F(Power, AdapterWithoutADeviceChangesNothing)
{
    // No "I2cAddress": bring-up refuses the board.
    vextest::BoardSpec spec;
    spec.inf = vexsim::board::InfWithValues(spec.inf, {{"I2cAddress", std::nullopt}});
    adapter = &Start(spec);
    ASSERT_EQ(adapter->Startup().initialize.status, STATUS_NO_SUCH_DEVICE);
    vexsim::board::Board& board = BoardOf(1);
    board.Bus().ClearLogs();

    EXPECT_EQ(adapter->ChangePowerState(PowerDeviceD3).status, STATUS_SUCCESS);
    EXPECT_EQ(adapter->ChangePowerState(PowerDeviceD0).status, STATUS_SUCCESS);
    EXPECT_TRUE(board.Bus().Transactions().empty());

    auto caps =
        Make<KSPROPERTY_CROSSBAR_CAPS_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS);
    caps.Property.Flags = KSPROPERTY_TYPE_GET;
    auto reply = vexsim::host::SendDeviceProperty(*adapter, proptest::BytesOf(caps),
                                                  proptest::BytesOf(caps));
    EXPECT_EQ(reply.result.status, STATUS_NO_SUCH_DEVICE);
}

// Whichever allocation of bring-up fails, the adapter either comes up with
// its crossbar or is refused; it is never left with a Device missing one.
TEST_F(Power, NoAllocationFailureLeavesADeviceWithoutItsCrossbar)
{
    const ULONG tag = vexsim::kernel::PoolTag("Wdm ");
    const uint64_t before = vexsim::kernel::PoolAllocationCount(tag);
    StartBoard({});
    const uint64_t allocations = vexsim::kernel::PoolAllocationCount(tag) - before;
    ASSERT_GT(allocations, 0u);

    unsigned refused = 0;
    for (uint64_t n = 1; n <= allocations; ++n) {
        vexsim::kernel::FailNthAllocation(n, tag);
        StartBoard({});
        vexsim::kernel::ClearPoolFaults();
        const NTSTATUS status = adapter->Startup().initialize.status;
        if (status == STATUS_NO_SUCH_DEVICE) {
            ++refused;
            EXPECT_EQ(Extension()->BoardDevice, nullptr) << "allocation " << n;
            continue;
        }
        ASSERT_EQ(status, STATUS_SUCCESS) << "allocation " << n;
        auto caps = Get(
            Make<KSPROPERTY_CROSSBAR_CAPS_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS));
        EXPECT_EQ(caps.record.NumberOfInputs, 2u) << "allocation " << n;
    }
    EXPECT_GE(refused, 5u) << "the Device, its address read, Decoder, Scaler and CrossBar";
}

}  // namespace

// Bring-up and tear-down of a board through the host: the decoder found at
// its configured address and identified over the bus, the filters
// registered, and nothing left behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adapter/device_extension.h"
#include "platform/ks.h"
#include "sim/board/inf_edit.h"
#include "sim/kernel/pool.h"
#include "tests/scenario/driver_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/records.h"

namespace {

using vexsim::board::Transaction;
using vexsim::board::TransferKind;
using vexsim::host::Adapter;
using vextest::BoardSpec;
using vextest::SameGuid;

const ULONG kDriverTag = vexsim::kernel::PoolTag("Wdm ");

// The medium that ties the crossbar's output to the capture filter's input.
const GUID kBoardMedium = {0x28467300, 0x40F0, 0x11D2, {0x91, 0xD2, 0xB3, 0xF4, 0x99, 0x82, 0x1E, 0x38}};

PHW_DEVICE_EXTENSION ExtensionOf(Adapter& adapter)
{
    return static_cast<PHW_DEVICE_EXTENSION>(adapter.DeviceExtension());
}

// The bytes the decoder gave for reads of its identity register.
std::vector<uint8_t> IdentityReads(const std::vector<Transaction>& log)
{
    // A write to sub-address 0x17 without data selects the identity register, and the one-byte
    // reads that directly follow are collected. Any other transaction ends the selection, so a
    // read after a different register was addressed is not counted. A select followed by a read of
    // 0xE3 adds one 0xE3.
    std::vector<uint8_t> values;
    bool identitySelected = false;
    for (const Transaction& t : log) {
        if (t.kind == TransferKind::Write && t.subAddress == 0x17 && t.written.empty())
            identitySelected = true;
        else if (t.kind == TransferKind::Read && identitySelected && t.read.size() == 1)
            values.push_back(t.read[0]);
        else
            identitySelected = false;
    }
    return values;
}

// The installer INF's board with its address value (none: removed).
BoardSpec Spec(const std::optional<std::string>& address, uint8_t chipAt = 0x8A,
               uint8_t identity = 0xE3)
{
    // The address text goes into the INF while chipAt places the simulated decoder, so the two can
    // disagree on purpose, as in the case with 0x88 configured and the chip at 0x8A.
    BoardSpec spec;
    spec.inf = vexsim::board::InfWithValues(spec.inf, {{"I2cAddress", address}});
    spec.config.decoderAddress = chipAt;
    spec.config.identity = identity;
    return spec;
}

class BringUp : public vextest::DriverTest {};

TEST_F(BringUp, IdentifiesTheDecoderAndRegistersBothFilters)
{
    Adapter& adapter = Start();

    const auto& startup = adapter.Startup();
    EXPECT_EQ(startup.initialize.status, STATUS_SUCCESS);
    EXPECT_EQ(startup.initialize.completionCount, 1u);
    ASSERT_TRUE(startup.initializationComplete.has_value());
    EXPECT_EQ(startup.initializationComplete->status, STATUS_SUCCESS);
    ASSERT_TRUE(startup.streamInfo.has_value());
    EXPECT_EQ(startup.streamInfo->completionCount, 1u);

    PHW_DEVICE_EXTENSION ext = ExtensionOf(adapter);
    EXPECT_EQ(ext->I2cAddress, 0x8Au);
    // The identity byte 0xE3 splits into its high four bits, part 14, and its low four bits,
    // revision 3.
    EXPECT_EQ(ext->PartId, 14);
    EXPECT_EQ(ext->PartRev, 3);
    EXPECT_EQ(ext->VideoPortId, 0xFFFFFFFFu);
    // The log must show exactly two identity reads in the whole bring-up, both answered with 0xE3.
    EXPECT_EQ(IdentityReads(BoardOf().Bus().Transactions()), (std::vector<uint8_t>{0xE3, 0xE3}));
    // The expected size holds for 32-bit builds; pointers of another width would change it.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(adapter.Configuration().StreamDescriptorSize, 440u);
    }

    std::vector<vexsim::host::RegisteredFilter> filters = adapter.Filters();
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_TRUE(SameGuid(filters[0].category, KSCATEGORY_CROSSBAR));
    EXPECT_TRUE(SameGuid(filters[1].category, KSCATEGORY_CAPTURE));
    // True marks an output pin. The crossbar's only output is pin 2 and the capture filter's only
    // input is pin 4, and these two must carry the board medium.
    const std::vector<bool> crossbarOutputs = {false, false, true};
    const std::vector<bool> captureOutputs = {true, true, true, true, false};
    // The sizes are asserted first because the loops index the pins by the expected lists.
    ASSERT_EQ(filters[0].pins.size(), crossbarOutputs.size());
    ASSERT_EQ(filters[1].pins.size(), captureOutputs.size());
    for (size_t i = 0; i < crossbarOutputs.size(); i++) {
        EXPECT_EQ(filters[0].pins[i].output, crossbarOutputs[i]) << "crossbar pin " << i;
        // Comparing with i == 2 checks both directions: pin 2 has the medium and the other pins do
        // not.
        EXPECT_EQ(SameGuid(filters[0].pins[i].medium.Set, kBoardMedium), i == 2);
    }
    for (size_t i = 0; i < captureOutputs.size(); i++) {
        EXPECT_EQ(filters[1].pins[i].output, captureOutputs[i]) << "capture pin " << i;
        EXPECT_EQ(SameGuid(filters[1].pins[i].medium.Set, kBoardMedium), i == 4);
    }

    // The adapter is removed before the count, since a running board still holds its blocks. The
    // adapter reference must not be used after this.
    driver_->RemoveAdapter(&adapter);
    EXPECT_EQ(vexsim::kernel::PoolBlocksOutstanding(kDriverTag), 0u);
}

// The address is checked for refused boards too and shows how far bring-up got: it is 0 when the
// address text was not accepted, but stays 0x8A when the part number was wrong.
struct BoardCase {
    const char* what;
    BoardSpec spec;
    NTSTATUS status;
    ULONG address;  // what the extension holds afterwards
    LONG partRev;   // checked when bring-up succeeds
};

// gtest finds this by argument-dependent lookup and prints the case's text instead of the raw
// bytes of the struct.
void PrintTo(const BoardCase& c, std::ostream* out)
{
    *out << c.what;
}

class BoardCases : public BringUp, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(BoardCases, InitialiseResult)
{
    const BoardCase& c = GetParam();
    Adapter& adapter = Start(c.spec);

    EXPECT_EQ(adapter.Startup().initialize.status, c.status) << c.what;
    // The completion of initialisation is expected exactly when initialisation succeeded; a
    // refused board must not get one.
    EXPECT_EQ(adapter.Startup().initializationComplete.has_value(), c.status == STATUS_SUCCESS);
    PHW_DEVICE_EXTENSION ext = ExtensionOf(adapter);
    EXPECT_EQ(ext->I2cAddress, c.address) << c.what;
    if (c.status == STATUS_SUCCESS)
        EXPECT_EQ(ext->PartRev, c.partRev) << c.what;
    else
        EXPECT_EQ(ext->BoardDevice, nullptr) << c.what;  // given back at once

    // Removal must leave no block behind after a refusal as well as after a success.
    driver_->RemoveAdapter(&adapter);
    EXPECT_EQ(vexsim::kernel::PoolBlocksOutstanding(kDriverTag), 0u) << c.what;
}

BoardSpec WithProvider(vexsim::board::ProviderMode mode)
{
    BoardSpec spec = Spec("0x8A");
    spec.config.provider = mode;
    return spec;
}

BoardSpec WithAccessRanges(ULONG count)
{
    BoardSpec spec = Spec("0x8A");
    spec.config.accessRanges = count;
    return spec;
}

// 149 characters and a terminator: 300 bytes, more than the board reads.
BoardSpec WithLongAddressValue()
{
    // The text begins with an address that is accepted on its own, so the refusal comes from the
    // length and not from the content.
    return Spec("0x8A" + std::string(145, ' '));
}

const NTSTATUS kNoDevice = STATUS_NO_SUCH_DEVICE;

// Parts 13 and 15 lie on either side of the accepted 14, so a range check in place of an exact
// match would fail. Revisions 3 and 4 are both accepted, which shows that the low four bits do not
// decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardCases,
    ::testing::Values(
        BoardCase{"upper-case address text", Spec("0X8A"), STATUS_SUCCESS, 0x8A, 3},
        BoardCase{"decoder at 0x88", Spec("0x88", 0x88), STATUS_SUCCESS, 0x88, 3},
        BoardCase{"revision 4", Spec("0x8A", 0x8A, 0xE4), STATUS_SUCCESS, 0x8A, 4},
        BoardCase{"provider answers later", WithProvider(vexsim::board::ProviderMode::Pending),
                  STATUS_SUCCESS, 0x8A, 3},
        BoardCase{"no address value", Spec(std::nullopt), kNoDevice, 0, 0},
        BoardCase{"unknown address", Spec("0x8b"), kNoDevice, 0, 0},
        BoardCase{"address value longer than the board reads", WithLongAddressValue(),
                  kNoDevice, 0, 0},
        BoardCase{"part 13", Spec("0x8A", 0x8A, 0xD3), kNoDevice, 0x8A, 0},
        BoardCase{"part 15", Spec("0x8A", 0x8A, 0xF3), kNoDevice, 0x8A, 0},
        BoardCase{"decoder not at the configured address", Spec("0x88", 0x8A), kNoDevice, 0x88,
                  0},
        BoardCase{"no I2C provider", WithProvider(vexsim::board::ProviderMode::Absent),
                  kNoDevice, 0, 0},
        BoardCase{"I/O access ranges", WithAccessRanges(1), kNoDevice, 0x8A, 0}),
    [](const ::testing::TestParamInfo<BoardCase>& info) {
        // gtest allows no spaces or punctuation in parameter names, so the descriptive text is
        // converted first.
        return vextest::CaseName(info.param.what);
    });

TEST_F(BringUp, UnreadableIdentityRefusesTheDevice)
{
    BoardSpec spec;
    spec.config.identity = 0xE3;
    auto built = vexsim::board::BuildBoard(spec.inf, spec.config);
    ASSERT_TRUE(built.errors.empty());
    // The board is built by hand because the chip must refuse reads before AddAdapter, which
    // already runs the initialisation.
    built.board->Chip().SetRefusesReads(true);
    vexsim::host::AdapterConfig config;
    config.physicalDeviceObject = built.board->PhysicalDeviceObject();
    Adapter* adapter = driver_->AddAdapter(config);
    ASSERT_NE(adapter, nullptr);

    EXPECT_EQ(adapter->Startup().initialize.status, STATUS_NO_SUCH_DEVICE);
    // After the refused read PartId is 15, a part number that the board cases show to be rejected,
    // so the device is refused in the same way.
    EXPECT_EQ(ExtensionOf(*adapter)->PartId, 15);
    driver_->RemoveAdapter(adapter);
}

// Every allocation bring-up makes, failed in turn. The Device, its address
// read and its three parts come first and the board cannot do without
// them; the configuration reads after them fall back to their defaults.
// Either way nothing stays allocated.
TEST_F(BringUp, EachFailedAllocationIsSurvivedCleanly)
{
    // One allocation for the Device, one for its address read and three for its parts.
    const uint64_t kEssential = 5;
    uint64_t before = vexsim::kernel::PoolAllocationCount(kDriverTag);
    // An undisturbed bring-up and removal comes first, to learn how many allocations there are to
    // fail. The assertion below keeps the loop from passing without having covered the essential
    // ones.
    driver_->RemoveAdapter(&Start());
    uint64_t points = vexsim::kernel::PoolAllocationCount(kDriverTag) - before;
    ASSERT_GE(points, kEssential);

    for (uint64_t k = 1; k <= points; k++) {
        // The fault is set just before Start, so k selects an allocation within this bring-up. Up
        // to 5 the device is refused; from 6 on it must still start.
        vexsim::kernel::FailNthAllocation(k, kDriverTag);
        Adapter& adapter = Start();
        EXPECT_EQ(adapter.Startup().initialize.status,
                  k <= kEssential ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS)
            << "allocation " << k;
        // The fault is cleared before the removal and the next round, so that each round has only
        // its own failure.
        vexsim::kernel::ClearPoolFaults();
        driver_->RemoveAdapter(&adapter);
        EXPECT_EQ(vexsim::kernel::PoolBlocksOutstanding(kDriverTag), 0u) << "allocation " << k;
    }
}

TEST_F(BringUp, BusyBusDuringBringUpIsWaitedFor)
{
    BoardSpec spec;
    auto built = vexsim::board::BuildBoard(spec.inf, spec.config);
    ASSERT_TRUE(built.errors.empty());
    // The busy answers are set up before the adapter is added, so bring-up itself meets them and
    // must still identify the part.
    built.board->Bus().AnswerBusy(3);
    vexsim::host::AdapterConfig config;
    config.physicalDeviceObject = built.board->PhysicalDeviceObject();
    Adapter* adapter = driver_->AddAdapter(config);
    ASSERT_NE(adapter, nullptr);

    EXPECT_EQ(adapter->Startup().initialize.status, STATUS_SUCCESS);
    EXPECT_EQ(ExtensionOf(*adapter)->PartId, 14);
    driver_->RemoveAdapter(adapter);
}

// Bring-up leaves the decoder's output off at the level the board's wiring
// gives "off": output-enable bit 7 of register 0x16 is the opposite of the
// configured polarity.
TEST_F(BringUp, OutputEndsOffForTheConfiguredPolarity)
{
    for (const char* polarity : {"0", "1"}) {
        BoardSpec spec;
        spec.inf = vexsim::board::InfWithValues(spec.inf, {{"OutputEnablePolarity", polarity}});
        Adapter& adapter = Start(spec);
        ASSERT_EQ(adapter.Startup().initialize.status, STATUS_SUCCESS);
        // With polarity "1" the enabled level is a set bit, so off means that bit 7 is clear. With
        // "0" it is the reverse, and bit 7 must be set.
        const bool enabledLevel = polarity[0] == '1';
        // Each pass starts another board, so the last index is the one that belongs to this
        // polarity.
        const bool bit7 = (BoardOf(BoardCount() - 1).Chip().Register(0x16) & 0x80) != 0;
        EXPECT_EQ(bit7, !enabledLevel) << "polarity " << polarity;
        driver_->RemoveAdapter(&adapter);
    }
}

}  // namespace

// The query-interface request to the board's physical device object.
#include <gtest/gtest.h>

#include "sim/board/board.h"
#include "tests/board/i2c_client.h"

namespace vexsim::board {
namespace {

using testing::InterfaceQuery;
using testing::QueryInterface;

// The mode goes in at construction, so the board already has it before its first query; the other
// settings keep their BoardConfig defaults.
BoardConfig WithProvider(ProviderMode mode)
{
    BoardConfig config;
    config.provider = mode;
    return config;
}

// Leaves the bus held: it acquires with TRUE and never releases, so a test that calls this can
// check the hold afterwards.
void ExpectUsableInterface(const InterfaceQuery& query, PDEVICE_OBJECT device)
{
    EXPECT_EQ(query.completed, STATUS_SUCCESS);
    EXPECT_EQ(query.i2c._vddInterface.Size, sizeof(I2CINTERFACE));
    EXPECT_EQ(query.i2c._vddInterface.Version, 1);
    // Both entry points must exist before one is called below. A failed ASSERT returns from this
    // helper only, and the calling test goes on.
    ASSERT_NE(query.i2c.OpenAccess, nullptr);
    ASSERT_NE(query.i2c.Access, nullptr);

    // The entry points reach this board's bus.
    I2CControl control{};
    EXPECT_EQ(query.i2c.OpenAccess(device, TRUE, &control), STATUS_SUCCESS);
    EXPECT_EQ(control.Status, I2C_STATUS_NOERROR);
    // The record started zeroed, so a nonzero cookie can only have been written by the call.
    EXPECT_NE(control.Cookie, 0u);
}

TEST(I2cProviderTest, AnswersTheQuerySynchronously)
{
    Board board;
    const InterfaceQuery query = QueryInterface(board.PhysicalDeviceObject());
    EXPECT_EQ(query.returned, STATUS_SUCCESS);
    ExpectUsableInterface(query, board.PhysicalDeviceObject());
    // The hold comes from the OpenAccess call inside ExpectUsableInterface.
    EXPECT_TRUE(board.Bus().IsHeld());
}

TEST(I2cProviderTest, PendingQueryIsCompletedFromAnotherThread)
{
    Board board(WithProvider(ProviderMode::Pending));
    const InterfaceQuery query = QueryInterface(board.PhysicalDeviceObject());
    // `returned` is what the request gave back at once, `completed` its final status; here they
    // differ, STATUS_PENDING first and STATUS_SUCCESS later.
    EXPECT_EQ(query.returned, STATUS_PENDING);
    ExpectUsableInterface(query, board.PhysicalDeviceObject());
}

TEST(I2cProviderTest, WithoutProviderTheQueryIsRefused)
{
    Board board(WithProvider(ProviderMode::Absent));
    InterfaceQuery query = QueryInterface(board.PhysicalDeviceObject());
    EXPECT_EQ(query.returned, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(query.completed, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(query.i2c.OpenAccess, nullptr);
    EXPECT_EQ(query.i2c.Access, nullptr);

    // The provider can also go away on a running board.
    board.Provider().SetMode(ProviderMode::Synchronous);
    // Each check sends a new query, because `query` still holds the answer from before the mode
    // changed.
    EXPECT_NE(QueryInterface(board.PhysicalDeviceObject()).i2c.Access, nullptr);
    board.Provider().SetMode(ProviderMode::Absent);
    EXPECT_EQ(QueryInterface(board.PhysicalDeviceObject()).i2c.Access, nullptr);
}

TEST(I2cProviderTest, OtherRequestsAreCompletedUntouched)
{
    static constexpr GUID kOtherInterface = {
        0x12345678, 0x1234, 0x5678, {0x90, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};
    struct Case {
        const char* what;
        const GUID* type;
        UCHAR minor;
        USHORT size;
    };
    // Each case differs from an answerable request in one respect only, so a refusal points to
    // that check. The last is a single byte short of the record.
    const Case cases[] = {
        {"another interface", &kOtherInterface, IRP_MN_QUERY_INTERFACE, sizeof(I2CINTERFACE)},
        {"another minor function", &GUID_I2C_INTERFACE, 0x07, sizeof(I2CINTERFACE)},
        {"a record too small", &GUID_I2C_INTERFACE, IRP_MN_QUERY_INTERFACE,
         sizeof(I2CINTERFACE) - 1},
    };
    Board board;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InterfaceQuery query = QueryInterface(board.PhysicalDeviceObject(), *c.type, c.minor,
                                                    c.size);
        EXPECT_EQ(query.returned, STATUS_NOT_SUPPORTED);
        EXPECT_EQ(query.completed, STATUS_NOT_SUPPORTED);
        EXPECT_EQ(query.i2c.OpenAccess, nullptr);
        // A zero size shows that the refusal wrote no part of the interface header, even where
        // most of the record would fit.
        EXPECT_EQ(query.i2c._vddInterface.Size, 0);
    }
}

TEST(I2cProviderTest, EntryPointsRefuseAnotherDeviceObject)
{
    Board board;
    Board other;
    const InterfaceQuery query = QueryInterface(board.PhysicalDeviceObject());
    ASSERT_NE(query.i2c.OpenAccess, nullptr);

    DEVICE_OBJECT stranger{};
    I2CControl control{};
    EXPECT_EQ(query.i2c.OpenAccess(&stranger, TRUE, &control), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(query.i2c.Access(nullptr, &control), STATUS_INVALID_PARAMETER);
    // Each board's device object leads to its own bus.
    EXPECT_EQ(query.i2c.OpenAccess(other.PhysicalDeviceObject(), TRUE, &control), STATUS_SUCCESS);
    // The entry points came from `board`, yet the device argument picks the bus. `board` staying
    // free also shows that the two refused calls took nothing.
    EXPECT_TRUE(other.Bus().IsHeld());
    EXPECT_FALSE(board.Bus().IsHeld());
}

}  // namespace
}  // namespace vexsim::board

// Loading, registration, adapter start-up and tear-down as the driver sees
// them.
#include <cstring>
#include <set>

#include "tests/host/host_fixture.h"

namespace vexsim::host::testing {
namespace {

// Checks what the host passes to the minidriver, and what it keeps from it, while loading,
// registering, starting and removing an adapter. The module's control block works in both
// directions: a test writes how the driver should behave, then reads back what the driver saw.
// Those settings have to be written before Load or Start, because DriverEntry runs inside the
// first and the start-up requests inside the second. The last tests look at per-request memory and
// power requests on a running adapter.
struct StartupCase {
    const char* name;
    NTSTATUS initializeStatus;
    std::vector<ULONG> atStart;
    // The whole log, start-up commands included, since nothing clears it before the removal.
    std::vector<ULONG> afterRemoval;
};

void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartupOrder : public HostTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupOrder, FollowsTheInitialiseResult)
{
    const StartupCase& c = GetParam();
    // Must come before Start, which sends the initialise request that returns this status.
    control_->InitializeStatus = c.initializeStatus;
    Adapter& adapter = Start();
    EXPECT_EQ(CommandsSeen(), c.atStart);
    EXPECT_EQ(adapter.Startup().initialize.status, c.initializeStatus);
    EXPECT_EQ(adapter.IsInitialized(), NT_SUCCESS(c.initializeStatus));
    // The initialization-complete result is optional: it is absent when initialise failed, because
    // that request is then never sent.
    EXPECT_EQ(adapter.Startup().initializationComplete.has_value(), NT_SUCCESS(c.initializeStatus));
    driver_->RemoveAdapter(&adapter);
    EXPECT_EQ(CommandsSeen(), c.afterRemoval);
}

// After a failed initialise the adapter object still exists, but it gets no further requests: the
// log holds the one SRB_INITIALIZE_DEVICE both before and after removal, with no uninitialise to
// match it.
INSTANTIATE_TEST_SUITE_P(
    Host, StartupOrder,
    ::testing::Values(
        StartupCase{"Succeeds", STATUS_SUCCESS,
                    {SRB_INITIALIZE_DEVICE, SRB_INITIALIZATION_COMPLETE, SRB_GET_STREAM_INFO},
                    {SRB_INITIALIZE_DEVICE, SRB_INITIALIZATION_COMPLETE, SRB_GET_STREAM_INFO,
                     SRB_UNINITIALIZE_DEVICE}},
        StartupCase{"Fails", STATUS_NO_SUCH_DEVICE, {SRB_INITIALIZE_DEVICE},
                    {SRB_INITIALIZE_DEVICE}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, InitialiseReceivesTheConfigurationRecord)
{
    // Start replaces the null device object with the fixture's board; the 2 is the number of
    // access ranges checked below.
    Adapter& adapter = Start(AdapterConfig{nullptr, 2});
    const PORT_CONFIGURATION_INFORMATION& seen = control_->ConfigSeen;
    EXPECT_EQ(seen.SizeOfThisPacket, sizeof(PORT_CONFIGURATION_INFORMATION));
    EXPECT_EQ(seen.HwDeviceExtension, adapter.DeviceExtension());
    EXPECT_EQ(seen.PhysicalDeviceObject, physical_);
    ASSERT_NE(seen.ClassDeviceObject, nullptr);
    // The class device belongs to the loaded driver, unlike the physical device, which hangs off
    // the board's driver object.
    EXPECT_EQ(seen.ClassDeviceObject->DriverObject, driver_->DriverObject());
    EXPECT_EQ(seen.NumberOfAccessRanges, 2u);
    ASSERT_NE(seen.AccessRanges, nullptr);
    // Reads the last of the two ranges, so the array must really hold as many entries as the count
    // says.
    EXPECT_EQ(seen.AccessRanges[1].RangeLength, 0u);
    // Still zero in the record as seen, although the fixture has the module ask for 120: the size
    // is the driver's to declare, not the host's.
    EXPECT_EQ(seen.StreamDescriptorSize, 0u);
    EXPECT_EQ(Seen(control_->DirtyExtension), 0) << "extension not zero-filled or not the record's";
}

TEST_F(HostTest, DriverEntryGetsItsServiceKey)
{
    Driver& driver = Load();
    const UNICODE_STRING& path = driver.RegistryPath();
    // Length counts bytes, not characters, hence the division; building the string from a length
    // also avoids relying on a terminator.
    const std::u16string text(path.Buffer, path.Length / sizeof(WCHAR));
    EXPECT_EQ(text, u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\host_test_minidriver");
    EXPECT_EQ(driver.EntryStatus(), STATUS_SUCCESS);
    EXPECT_EQ(driver.Registration().PerRequestExtensionSize, ULONG{TEST_REQUEST_AREA_SIZE});
}

TEST_F(HostTest, CatalogueComesBackFromAZeroedBufferOfTheDeclaredSize)
{
    // Differs from the fixture's 120, so a host that used a fixed size or a stale one would fail.
    control_->StreamDescriptorSize = 440;
    Adapter& adapter = Start();
    EXPECT_EQ(Seen(control_->DirtyCatalogueBuffer), 0);
    const std::vector<uint8_t>& catalogue = adapter.StreamCatalogue();
    ASSERT_EQ(catalogue.size(), 440u);
    // An ASSERT, so that a wrong catalogue stops at its first bad byte instead of printing
    // hundreds of failures.
    for (size_t i = 0; i < catalogue.size(); ++i)
        ASSERT_EQ(catalogue[i], TEST_CATALOGUE_BYTE(i)) << "byte " << i;
    EXPECT_EQ(adapter.Startup().streamInfo->actualBytesTransferred, 440u);
}

class FilterRegistration : public HostTest, public ::testing::WithParamInterface<NTSTATUS> {};

// Runs once with registration accepted and once refused. The driver must see the given status for
// both of its filters, while the host's record of filters and pins is the same either way.
TEST_P(FilterRegistration, IsRecordedPinByPin)
{
    // The third member is the status that the driver's filter registrations get back.
    Adapter& adapter = Start(AdapterConfig{nullptr, 0, GetParam()});
    EXPECT_EQ(control_->FilterStatus[0], GetParam());
    EXPECT_EQ(control_->FilterStatus[1], GetParam());
    const std::vector<RegisteredFilter> filters = adapter.Filters();
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(std::memcmp(&filters[0].category, &KSCATEGORY_CROSSBAR, sizeof(GUID)), 0);
    EXPECT_EQ(std::memcmp(&filters[1].category, &KSCATEGORY_CAPTURE, sizeof(GUID)), 0);

    ASSERT_EQ(filters[0].pins.size(), 3u);
    EXPECT_FALSE(filters[0].pins[0].output);
    EXPECT_FALSE(filters[0].pins[1].output);
    EXPECT_TRUE(filters[0].pins[2].output);
    EXPECT_EQ(filters[0].pins[2].medium.Set.Data1, 0x1A2B3C4Du);
    // Pin 1 has a zero medium beside pin 2's non-zero one, so mediums must be kept per pin.
    EXPECT_EQ(filters[0].pins[1].medium.Set.Data1, 0u);
    // A pin registered without a category stays without one; it is not given an empty GUID.
    EXPECT_FALSE(filters[0].pins[0].category.has_value());

    ASSERT_EQ(filters[1].pins.size(), 2u);
    EXPECT_TRUE(filters[1].pins[0].output);
    EXPECT_FALSE(filters[1].pins[1].output);
    EXPECT_EQ(filters[1].pins[1].medium.Id, 7u);
    ASSERT_TRUE(filters[1].pins[0].category.has_value());
    EXPECT_EQ(filters[1].pins[0].category->Data2, 0x0003);
}

INSTANTIATE_TEST_SUITE_P(Host, FilterRegistration,
                         ::testing::Values(STATUS_SUCCESS, STATUS_INSUFFICIENT_RESOURCES),
                         [](const ::testing::TestParamInfo<NTSTATUS>& info) {
                             return info.param == STATUS_SUCCESS ? "Registered"
                                                                 : "RefusedForWantOfPool";
                         });

struct RegistrationCase {
    const char* name;
    // Changes the registration record before the host sees it; null leaves it as the driver filled
    // it.
    TEST_EDIT_REGISTRATION edit;
    // Status the host is told to answer with. Where it is STATUS_SUCCESS, a failure in expected
    // comes from the host's own checks.
    NTSTATUS forced;
    NTSTATUS expected;
};

void PrintTo(const RegistrationCase& c, std::ostream* os)
{
    *os << c.name;
}

class Registration : public HostTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registration, IsCheckedBeforeTheHostKeepsIt)
{
    const RegistrationCase& c = GetParam();
    // Set before Load, because registration happens while DriverEntry runs.
    control_->EditRegistration = c.edit;
    LoadOptions options;
    options.registrationStatus = c.forced;
    // A Driver object comes back even when registration fails, which is what lets the status and
    // error text be examined.
    Driver& driver = Load(options);
    EXPECT_EQ(driver.EntryStatus(), c.expected);
    EXPECT_EQ(driver.IsRegistered(), NT_SUCCESS(c.expected));
    EXPECT_EQ(driver.RegistrationError().empty(), NT_SUCCESS(c.expected));
    if (!NT_SUCCESS(c.expected)) {
        // Calls AddAdapter directly because the fixture's Start expects an adapter and
        // dereferences the result, which is null here.
        EXPECT_EQ(driver.AddAdapter(AdapterConfig{physical_}), nullptr);
    }
}

// Each edit spoils one field of an otherwise good record. The sizes are 1 GiB for the device
// extension, 16 MiB for the stream extension and the largest ULONG for the request area, to which
// nothing can be added in 32 bits without wrapping. Asking for host synchronisation is a
// well-formed request, so it gets STATUS_NOT_SUPPORTED and not STATUS_INVALID_PARAMETER.
INSTANTIATE_TEST_SUITE_P(
    Host, Registration,
    ::testing::Values(
        RegistrationCase{"AsTheDriverFillsIt", nullptr, STATUS_SUCCESS, STATUS_SUCCESS},
        RegistrationCase{"RefusedByTheTest", nullptr, STATUS_INSUFFICIENT_RESOURCES,
                         STATUS_INSUFFICIENT_RESOURCES},
        RegistrationCase{"WrongRecordSize",
                         [](PHW_INITIALIZATION_DATA d) { d->HwInitializationDataSize -= 4; },
                         STATUS_SUCCESS, STATUS_INVALID_PARAMETER},
        RegistrationCase{"NoReceiveCallback",
                         [](PHW_INITIALIZATION_DATA d) { d->HwReceivePacket = nullptr; },
                         STATUS_SUCCESS, STATUS_INVALID_PARAMETER},
        RegistrationCase{"HugeDeviceExtension",
                         [](PHW_INITIALIZATION_DATA d) { d->DeviceExtensionSize = 0x40000000; },
                         STATUS_SUCCESS, STATUS_INVALID_PARAMETER},
        RegistrationCase{"HugeRequestArea",
                         [](PHW_INITIALIZATION_DATA d) { d->PerRequestExtensionSize = ~0u; },
                         STATUS_SUCCESS, STATUS_INVALID_PARAMETER},
        RegistrationCase{"HugeStreamExtension",
                         [](PHW_INITIALIZATION_DATA d) { d->PerStreamExtensionSize = 1u << 24; },
                         STATUS_SUCCESS, STATUS_INVALID_PARAMETER},
        RegistrationCase{"HostSynchronisation",
                         [](PHW_INITIALIZATION_DATA d) { d->TurnOffSynchronization = FALSE; },
                         STATUS_SUCCESS, STATUS_NOT_SUPPORTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, EveryRequestGetsItsOwnZeroedArea)
{
    Adapter& adapter = Start();
    // Keeps the 16 handles until the addresses have been compared, so that two requests sharing a
    // block or an area would make a set smaller than the vector.
    std::vector<Request> requests;
    for (int i = 0; i < 16; ++i)
        requests.push_back(adapter.SendAsync(kOrderCommand));
    std::set<PVOID> srbs;
    std::set<PVOID> areas;
    for (const Request& request : requests) {
        ASSERT_TRUE(request.Wait());
        srbs.insert(request.Srb());
        areas.insert(request.Srb()->SRBExtension);
        EXPECT_EQ(request.Srb()->HwDeviceExtension, adapter.DeviceExtension());
    }
    EXPECT_EQ(srbs.size(), requests.size());
    EXPECT_EQ(areas.size(), requests.size());
    // The module fills each area it is given; the next must come zeroed.
    EXPECT_EQ(Seen(control_->DirtyRequestAreas), 0);
}

TEST_F(HostTest, PowerStateReachesTheDriver)
{
    Adapter& adapter = Start();
    // D3 comes first and D0 second, so neither check can pass on a value left from before: the
    // control block starts zeroed, and zero is neither state.
    for (DEVICE_POWER_STATE state : {PowerDeviceD3, PowerDeviceD0}) {
        const RequestResult result = adapter.ChangePowerState(state);
        EXPECT_EQ(result.command, SRB_CHANGE_POWER_STATE);
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(control_->LastPowerState, state);
    }
}

}  // namespace
}  // namespace vexsim::host::testing

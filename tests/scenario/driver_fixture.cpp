/*
 * Surrounds each test with a freshly loaded driver on virtual time, with the verifier recording
 * instead of aborting. SetUp must succeed before Start can add an adapter, and Start pairs that
 * adapter with a board the fixture owns. TearDown unloads the driver, then demands an empty report
 * list, and only then drops the boards and restores the clock and the verifier mode.
 */
#include "tests/scenario/driver_fixture.h"

#include "sim/kernel/clock.h"
#include "sim/kernel/pool.h"
#include "sim/kernel/verifier.h"
#include "tests/support/module_under_test.h"

namespace vextest {

vexsim::board::BoardConfig BoardSpec::Decoder8A()
{
    vexsim::board::BoardConfig config;
    config.decoderAddress = 0x8A;
    return config;
}

void DriverTest::SetUp()
{
    vexsim::kernel::SetVerifierMode(vexsim::kernel::VerifierMode::Record);
    vexsim::kernel::UseVirtualTime();
    std::string error;
    driver_ = vexsim::host::Driver::Load(DriverModule(), {}, &error);
    ASSERT_NE(driver_, nullptr) << error;
    ASSERT_TRUE(driver_->IsRegistered()) << driver_->RegistrationError();
}

void DriverTest::TearDown()
{
    // Cleared first, so that faults a test left armed do not hit the unload below.
    vexsim::kernel::ClearPoolFaults();
    // Null when the test has already called Unload, or when the load in SetUp failed.
    if (driver_ != nullptr) {
        EXPECT_TRUE(Unload());
    }
    // Read after the unload, so reports raised while unloading count as well.
    EXPECT_EQ(TakeReports(), std::vector<std::string>{});
    // The adapters were configured with the boards' device objects, so the boards go after the
    // driver.
    boards_.clear();
    vexsim::kernel::UseRealTime();
    vexsim::kernel::SetVerifierMode(vexsim::kernel::VerifierMode::Abort);
}

vexsim::host::Adapter& DriverTest::Start(const BoardSpec& spec)
{
    auto built = vexsim::board::BuildBoard(spec.inf, spec.config);
    EXPECT_TRUE(built.errors.empty());
    boards_.push_back(std::move(built.board));
    vexsim::host::AdapterConfig config;
    config.physicalDeviceObject = boards_.back()->PhysicalDeviceObject();
    config.numberOfAccessRanges = spec.config.accessRanges;
    vexsim::host::Adapter* adapter = driver_->AddAdapter(config);
    EXPECT_NE(adapter, nullptr);
    return *adapter;
}

bool DriverTest::Unload()
{
    bool clean = driver_->Unload();
    driver_.reset();
    return clean;
}

std::vector<std::string> DriverTest::TakeReports()
{
    std::vector<std::string> reports;
    for (const auto& report : vexsim::kernel::TakeVerifierReports())
        reports.push_back(report.rule + ": " + report.detail);
    return reports;
}

}  // namespace vextest

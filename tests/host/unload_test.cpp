// The leak check when a driver's adapters are gone and at unload.
#include "sim/host/rules.h"
#include "sim/kernel/pool.h"
#include "sim/kernel/threads.h"
#include "tests/host/host_fixture.h"

namespace vexsim::host::testing {
namespace {

TEST_F(HostTest, CleanDriverUnloadsWithoutReports)
{
    RecordReports();
    Start();
    EXPECT_TRUE(driver_->Unload());
    EXPECT_EQ(TakeRules(), std::vector<std::string>{});
}

TEST_F(HostTest, UnloadNamesALeakedBlock)
{
    RecordReports();
    // DriverEntry reads this, so it must be set before Load.
    control_->LeakInDriverEntry = 40;
    Load();
    EXPECT_FALSE(driver_->Unload());
    // Takes whole reports rather than rule names, because the size, the tag and the caller are
    // checked as well.
    const auto reports = kernel::TakeVerifierReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rule, kernel::rules::PoolLeak);
    EXPECT_NE(reports[0].detail.find("40 bytes"), std::string::npos) << reports[0].detail;
    EXPECT_NE(reports[0].detail.find("'Wdm '"), std::string::npos) << reports[0].detail;
    EXPECT_NE(reports[0].caller.find("DriverEntry"), std::string::npos) << reports[0].caller;
    // The leak was deliberate; the test frees the block so that it does not outlive the test.
    ExFreePool(control_->LeakedBlock);
}

TEST_F(HostTest, LastAdapterRemovalChecksOnceForAllOfUnload)
{
    RecordReports();
    control_->LeakInDriverEntry = 8;
    Adapter& adapter = Start();
    // Removing the last adapter already runs the leak check. Unload still returns false for the
    // same block but must not report it twice.
    driver_->RemoveAdapter(&adapter);
    EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(kernel::rules::PoolLeak)});
    EXPECT_FALSE(driver_->Unload());
    EXPECT_EQ(TakeRules(), std::vector<std::string>{}) << "the driver did not run since";
    ExFreePool(control_->LeakedBlock);
}

TEST_F(HostTest, UnloadReportsAThreadLeftRunning)
{
    RecordReports();
    control_->StartLingeringThread = TRUE;
    control_->KeepThreadRunning = 1;
    LoadOptions options;
    // The thread will not end by itself, so a short grace period only saves waiting.
    options.threadExitGrace = std::chrono::milliseconds(50);
    Load(options);
    Start();
    EXPECT_FALSE(driver_->Unload());
    EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(kernel::rules::ThreadStillRunning)});
    // The thread polls this flag in the control block. It is cleared and the thread waited for, so
    // that it is gone before the test ends.
    __atomic_store_n(&control_->KeepThreadRunning, 0, __ATOMIC_SEQ_CST);
    EXPECT_TRUE(kernel::WaitForSystemThreads(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace vexsim::host::testing

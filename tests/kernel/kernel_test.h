// The fixture every kernel test runs in: the verifier records instead of
// aborting, and any report a test did not take for itself fails it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "sim/kernel/clock.h"
#include "sim/kernel/pool.h"
#include "sim/kernel/registry.h"
#include "sim/kernel/threads.h"
#include "sim/kernel/verifier.h"

namespace kerneltest {

using namespace vexsim::kernel;

// Bounds for things that must happen, not for how fast: only a broken
// kernel comes near them.
inline constexpr std::chrono::seconds kEventually{60};

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetVerifierMode(VerifierMode::Record);
        TakeVerifierReports();
    }

    void TearDown() override
    {
        for (const VerifierReport& report : TakeVerifierReports())
            ADD_FAILURE() << "verifier: " << report.rule << " at " << report.caller << " "
                          << report.detail;
        EXPECT_TRUE(WaitForSystemThreads(kEventually)) << "a system thread is still running";
        ClearPoolFaults();
        FailNthThreadCreation(0);
        AllowKeyOpens();
        UseRealTime();
        SetVerifierMode(VerifierMode::Abort);
    }

    // Rules of the reports recorded so far, which are taken.
    static std::vector<std::string> TakeRules()
    {
        std::vector<std::string> rules;
        for (const VerifierReport& report : TakeVerifierReports())
            rules.push_back(report.rule);
        return rules;
    }
};

// Waits until `condition` holds; false if it never does.
template <typename Condition>
bool Eventually(Condition condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + kEventually;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

inline LARGE_INTEGER Interval(LONGLONG units)
{
    LARGE_INTEGER interval;
    interval.QuadPart = units;
    return interval;
}

inline LONGLONG Now()
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart;
}

// The file name of this test program, the module the verifier names for
// calls made from the tests.
inline std::string TestModule()
{
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string full(path, length > 0 ? static_cast<size_t>(length) : 0);
    return full.substr(full.find_last_of('/') + 1);
}

}  // namespace kerneltest

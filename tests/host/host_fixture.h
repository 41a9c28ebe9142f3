// A host with the test minidriver loaded and a board device to start
// adapters on. The test reaches the module's control block directly: it
// maps the module itself, so the host's load finds the same image.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/host/driver.h"
#include "sim/kernel/objects.h"
#include "sim/kernel/verifier.h"
#include "tests/host/test_minidriver.h"

namespace vexsim::host::testing {

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = dlopen(TEST_MINIDRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        control_ = static_cast<TEST_CONTROL*>(dlsym(module_, "TestMinidriverControl"));
        ASSERT_NE(control_, nullptr);
        *control_ = TEST_CONTROL{};
        control_->InitializeStatus = STATUS_SUCCESS;
        control_->StreamDescriptorSize = 120;
        board_ = kernel::CreateDriverObject(u"\\Driver\\TestBoard");
        physical_ = kernel::CreateDeviceObject(board_, 0, 2);
    }

    void TearDown() override
    {
        driver_.reset();
        kernel::DeleteDriverObject(board_);
        EXPECT_EQ(TakeRules(), std::vector<std::string>{}) << "reports nobody looked at";
        kernel::SetVerifierMode(kernel::VerifierMode::Abort);
        if (module_ != nullptr)
            dlclose(module_);
    }

    Driver& Load(const LoadOptions& options = {})
    {
        std::string error;
        driver_ = Driver::Load(TEST_MINIDRIVER_PATH, options, &error);
        EXPECT_NE(driver_, nullptr) << error;
        return *driver_;
    }

    // Loads the module unless loaded, and starts an adapter on the board.
    Adapter& Start(AdapterConfig config = {})
    {
        if (driver_ == nullptr)
            Load();
        config.physicalDeviceObject = physical_;
        Adapter* adapter = driver_->AddAdapter(config);
        EXPECT_NE(adapter, nullptr);
        return *adapter;
    }

    static void RecordReports() { kernel::SetVerifierMode(kernel::VerifierMode::Record); }

    // The rules of the reports recorded so far, which are then cleared.
    static std::vector<std::string> TakeRules()
    {
        std::vector<std::string> rules;
        for (const auto& report : kernel::TakeVerifierReports())
            rules.push_back(report.rule);
        return rules;
    }

    std::vector<ULONG> CommandsSeen() const
    {
        const LONG count = Seen(control_->CommandCount);
        std::vector<ULONG> commands;
        for (LONG i = 0; i < count && i < TEST_COMMAND_LOG_SIZE; ++i)
            commands.push_back(__atomic_load_n(&control_->Commands[i], __ATOMIC_RELAXED));
        return commands;
    }

    LONG Seen(const LONG& counter) const { return __atomic_load_n(&counter, __ATOMIC_SEQ_CST); }

    static RequestParameters WithOrder(TEST_ORDER& order,
                                       ULONG timeoutSeconds = kDefaultTimeoutSeconds)
    {
        RequestParameters parameters;
        parameters.commandData.PropertyInfo = reinterpret_cast<PSTREAM_PROPERTY_DESCRIPTOR>(&order);
        parameters.timeoutSeconds = timeoutSeconds;
        return parameters;
    }

    // Waits in real time for something another thread does.
    template <class Condition>
    static bool Eventually(Condition condition)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void* module_ = nullptr;
    TEST_CONTROL* control_ = nullptr;
    PDRIVER_OBJECT board_ = nullptr;
    PDEVICE_OBJECT physical_ = nullptr;
    std::unique_ptr<Driver> driver_;
};

inline TEST_ORDER Order(TEST_COMPLETION how, NTSTATUS status = STATUS_SUCCESS, ULONG bytes = 0,
                        BOOLEAN leaveStatus = FALSE, BOOLEAN rearmOnTimeout = FALSE)
{
    return TEST_ORDER{how, status, bytes, leaveStatus, rearmOnTimeout};
}

// The request every order travels with.
inline constexpr SRB_COMMAND kOrderCommand = SRB_GET_DEVICE_PROPERTY;

}  // namespace vexsim::host::testing

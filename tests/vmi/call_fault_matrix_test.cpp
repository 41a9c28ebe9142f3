// Every system call vexmove makes, failed in turn: on each path (the load,
// each operation, the unload) a clean run counts the calls of each
// routine, then call k = 1..N of each fails. The load fails exactly when
// its open of the port service does, leaving no handle and no service; an
// operation whose request fails reports failure, sends the service
// nothing and the next one works; the unload whose close fails still
// unloads.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/vxd/port_service.h"
#include "sim/win32/call_faults.h"
#include "sim/win32/devices.h"
#include "tests/support/module_under_test.h"
#include "tests/vmi/vexmove_exports.h"

namespace {

namespace vxd = vexsim::vxd;
namespace win32 = vexsim::win32;
using win32::SystemCall;

const SystemCall kCalls[] = {SystemCall::CreateFile, SystemCall::CloseHandle,
                             SystemCall::DeviceIoControl, SystemCall::DisableThreadLibraryCalls};

const char *CallName(SystemCall call) {
    switch (call) {
    case SystemCall::CreateFile: return "CreateFileA";
    case SystemCall::CloseHandle: return "CloseHandle";
    case SystemCall::DeviceIoControl: return "DeviceIoControl";
    case SystemCall::DisableThreadLibraryCalls: return "DisableThreadLibraryCalls";
    }
    return "?";
}

// An operation of the library from the state `prepare` leaves the port
// service in: its result, and the one it gives when its request fails.
struct Operation {
    const char *name;
    std::function<void(const VexmoveExports &)> prepare;
    std::function<int(const VexmoveExports &)> call;
    int failed;
};

void Idle(const VexmoveExports &v) { v.dmaAbort(); }
void Started(const VexmoveExports &v) {
    v.dmaAbort();
    v.dmaStart(0x1000, 64);
}
void Paused(const VexmoveExports &v) {
    Started(v);
    v.dmaPause();
}

const Operation kOperations[] = {
    {"ReadVMIReg", Idle, [](const VexmoveExports &v) { DWORD value = 0; return v.readReg(5, &value); }, 0},
    {"WriteVMIReg", Idle, [](const VexmoveExports &v) { return v.writeReg(5, 0x1A); }, 0},
    {"QuillonVMI_Callback", Idle, [](const VexmoveExports &v) { return v.callback(1, 2, 3); }, 0},
    // A failed start answers 1, as the service's refusal does.
    {"VMI_DMAStart", Idle, [](const VexmoveExports &v) { return v.dmaStart(0x1000, 64); }, 1},
    {"VMI_DMAPause", Started, [](const VexmoveExports &v) { return v.dmaPause(); }, 0},
    {"VMI_DMAResume", Paused, [](const VexmoveExports &v) { return v.dmaResume(); }, 0},
    {"VMI_DMAAbort", Started, [](const VexmoveExports &v) { return v.dmaAbort(); }, 0},
    {"SetVMode", Idle, [](const VexmoveExports &v) { return v.setVMode(1, 2); }, 0},
    {"SetAMode", Idle, [](const VexmoveExports &v) { return v.setAMode(1, 2); }, 1},
};

class VmiCallFaults : public ::testing::Test {
protected:
    void SetUp() override { win32::ResetVxDDirectory(); }
    void TearDown() override {
        win32::ClearCallFaults();
        for (HANDLE left : win32::OpenHandles()) CloseHandle(left);
    }

    // Calls of each routine that `run` makes.
    static std::vector<uint64_t> Count(const std::function<void()> &run) {
        std::vector<uint64_t> before, counts;
        for (SystemCall call : kCalls) before.push_back(win32::CallCount(call));
        run();
        for (size_t i = 0; i < std::size(kCalls); i++)
            counts.push_back(win32::CallCount(kCalls[i]) - before[i]);
        return counts;
    }

    HMODULE Load() { return LoadLibraryA(vextest::VmiLibrary().c_str()); }
    long points_ = 0;
};

TEST_F(VmiCallFaults, EachCallOfTheLoadFails) {
    const std::vector<uint64_t> counts = Count([&] {
        HMODULE module = Load();
        ASSERT_NE(module, nullptr);
        EXPECT_TRUE(FreeLibrary(module));
    });
    ASSERT_GT(counts[0], 0u) << "the load opens the port service";
    for (size_t i = 0; i < std::size(kCalls); i++) {
        for (uint64_t k = 1; k <= counts[i]; k++) {
            SCOPED_TRACE(std::string(CallName(kCalls[i])) + " call " + std::to_string(k));
            points_++;
            win32::FailNthCall(kCalls[i], k);
            HMODULE module = nullptr;
            const std::vector<uint64_t> faulted = Count([&] { module = Load(); });
            win32::ClearCallFaults();
            if (kCalls[i] == SystemCall::CreateFile) {
                // Without the port service the library is of no use; the
                // detach that follows has no handle to close or ask.
                EXPECT_EQ(module, nullptr);
                EXPECT_EQ(faulted[1], 0u) << "CloseHandle called with nothing open";
                EXPECT_EQ(faulted[2], 0u) << "DeviceIoControl called with nothing open";
                EXPECT_EQ(win32::OpenHandleCount(), 0u);
                EXPECT_FALSE(win32::IsVxDLoaded(vxd::kPortServiceName));
                continue;
            }
            ASSERT_NE(module, nullptr) << "last error " << GetLastError();
            VexmoveExports vmi = {};
            ASSERT_TRUE(vmi.Resolve(module));
            DWORD value = 0;
            EXPECT_EQ(vmi.readReg(5, &value), 1);
            EXPECT_TRUE(FreeLibrary(module));
            EXPECT_EQ(win32::OpenHandleCount(), 0u);
        }
    }
    EXPECT_GT(points_, 0);
}

TEST_F(VmiCallFaults, EachCallOfEachOperationFails) {
    HMODULE module = Load();
    ASSERT_NE(module, nullptr);
    VexmoveExports vmi = {};
    ASSERT_TRUE(vmi.Resolve(module));
    vxd::PortService *service = vxd::FindPortService();
    ASSERT_NE(service, nullptr);

    for (const Operation &operation : kOperations) {
        SCOPED_TRACE(operation.name);
        int cleanResult = 0;
        operation.prepare(vmi);
        const std::vector<uint64_t> counts = Count([&] { cleanResult = operation.call(vmi); });
        for (size_t i = 0; i < std::size(kCalls); i++) {
            for (uint64_t k = 1; k <= counts[i]; k++) {
                SCOPED_TRACE(std::string(CallName(kCalls[i])) + " call " + std::to_string(k));
                points_++;
                operation.prepare(vmi);
                service->ClearRequests();
                win32::FailNthCall(kCalls[i], k);
                EXPECT_EQ(operation.call(vmi), operation.failed);
                win32::ClearCallFaults();
                EXPECT_TRUE(service->Requests().empty()) << "a failed request reached the service";
                operation.prepare(vmi);
                EXPECT_EQ(operation.call(vmi), cleanResult) << "the next request";
            }
        }
    }
    EXPECT_GT(points_, 0);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(VmiCallFaults, EachCallOfTheUnloadFails) {
    HMODULE module = Load();
    ASSERT_NE(module, nullptr);
    const std::vector<uint64_t> counts = Count([&] { EXPECT_TRUE(FreeLibrary(module)); });
    EXPECT_EQ(win32::OpenHandleCount(), 0u);
    for (size_t i = 0; i < std::size(kCalls); i++) {
        for (uint64_t k = 1; k <= counts[i]; k++) {
            SCOPED_TRACE(std::string(CallName(kCalls[i])) + " call " + std::to_string(k));
            points_++;
            module = Load();
            ASSERT_NE(module, nullptr);
            win32::FailNthCall(kCalls[i], k);
            // The library goes; the handle its close could not give back
            // is the platform's to reclaim.
            EXPECT_TRUE(FreeLibrary(module));
            win32::ClearCallFaults();
            for (HANDLE left : win32::OpenHandles()) EXPECT_TRUE(CloseHandle(left));
            EXPECT_FALSE(win32::IsVxDLoaded(vxd::kPortServiceName));
        }
    }
    EXPECT_GT(points_, 0);
}

}  // namespace

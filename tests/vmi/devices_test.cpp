// Opening VxDs through CreateFileA, device I/O control to them, and the
// VMI port service's handling of each control code.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/win32.h"
#include "sim/vxd/port_service.h"
#include "sim/win32/devices.h"

namespace {

using vexsim::vxd::DmaState;
using vexsim::vxd::FindPortService;
using vexsim::vxd::PortService;
namespace win32 = vexsim::win32;

// Opens the port VxD by device path, sends it requests through DeviceIoControl, and inspects the
// same service directly through FindPortService. VmiDevices resets the VxD directory before and
// after a test, then checks that no handle is left open and the VxD is gone. VmiPortService adds
// one open handle and a service pointer kept for the length of a test, and Send runs a request
// through that handle. FindPortService returns null once the last handle is closed, so the pointer
// is usable only while a handle is open.
const char kServicePath[] = "\\\\.\\VEXPORTD.VxD";

HANDLE OpenService(const char *path = kServicePath) {
    return CreateFileA(path, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

class VmiDevices : public ::testing::Test {
protected:
    void SetUp() override {
        win32::ResetVxDDirectory();
        win32::ClearFileOpens();
    }
    // A test has to close what it opened: a leaked handle shows up here as a nonzero count and a
    // VxD that is still loaded.
    void TearDown() override {
        win32::ResetVxDDirectory();
        EXPECT_EQ(win32::OpenHandleCount(), 0u);
        EXPECT_FALSE(win32::IsVxDLoaded("VEXPORTD"));
    }
};

TEST_F(VmiDevices, VxDStaysLoadedWhileAnyHandleIsOpen) {
    EXPECT_FALSE(win32::IsVxDLoaded("VEXPORTD"));
    HANDLE first = OpenService();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The extension differs in case from the first path, yet it must reach the same VxD.
    HANDLE second = OpenService("\\\\.\\VEXPORTD.vxd");
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_NE(first, second);
    PortService *service = FindPortService();
    ASSERT_NE(service, nullptr);

    // Marks this instance of the service, so the read below can tell whether closing the first
    // handle left it in place. A reload would give 0 here, as the end of the test shows.
    service->SetRegister(7, 0x5A);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(win32::IsVxDLoaded("VEXPORTD"));
    DWORD in = 7, value = 0;
    // The output size is 0 although a pointer is passed; the read request still stores a whole
    // DWORD there.
    EXPECT_TRUE(DeviceIoControl(second, vexsim::vxd::kReadRegisterCode, &in, 4, &value, 0,
                                nullptr, nullptr));
    EXPECT_EQ(value, 0x5Au);  // the same service behind both handles

    EXPECT_TRUE(CloseHandle(second));
    EXPECT_FALSE(win32::IsVxDLoaded("VEXPORTD"));
    EXPECT_EQ(FindPortService(), nullptr);

    // A new load starts from a fresh port.
    HANDLE again = OpenService();
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    ASSERT_NE(FindPortService(), nullptr);
    EXPECT_EQ(FindPortService()->Register(7), 0);
    EXPECT_TRUE(FindPortService()->Requests().empty());
    EXPECT_TRUE(CloseHandle(again));
}

TEST_F(VmiDevices, OpensThatFindNoVxDFail) {
    struct Case {
        const char *path;
        const char *directory;  // nullptr: the default
        DWORD error;
    };
    // The first two rows use a good path with a different directory. The other four keep the
    // default directory and vary the path: an unknown name, no extension, an empty name, and no
    // device prefix. A VxD that refuses to initialise passes its own error, ERROR_GEN_FAILURE, on
    // to the caller.
    const Case cases[] = {
        {kServicePath, EMPTY_VXD_DIR, ERROR_FILE_NOT_FOUND},
        {kServicePath, REFUSING_VXD_DIR, ERROR_GEN_FAILURE},
        {"\\\\.\\NOSUCHVX.VxD", nullptr, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\VEXPORTD", nullptr, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\.VxD", nullptr, ERROR_FILE_NOT_FOUND},
        {"C:\\VEXPORTD.VxD", nullptr, ERROR_FILE_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        SCOPED_TRACE(c.directory != nullptr ? c.directory : "default directory");
        if (c.directory != nullptr) {
            win32::SetVxDDirectory(c.directory);
        } else {
            // The directory setting outlasts a row, so default rows must undo what an earlier row
            // set.
            win32::ResetVxDDirectory();
        }
        // Cleared so that an error left by the previous row cannot satisfy the check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenService(c.path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(win32::IsVxDLoaded("VEXPORTD"));
    }
    // Failed opens are logged too, so six rows leave six entries after SetUp has emptied the log.
    EXPECT_EQ(win32::FileOpens().size(), std::size(cases));
}

TEST_F(VmiDevices, HandlesThatAreNotOpenAreRefused) {
    HANDLE handle = OpenService();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // A non-null OVERLAPPED pointer is refused before the service sees the request, which is why
    // the request log is expected to stay empty.
    OVERLAPPED overlapped = {};
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DeviceIoControl(handle, vexsim::vxd::kDmaAbortCode, nullptr, 0, nullptr, 0,
                                 nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(FindPortService()->Requests().empty());
    EXPECT_TRUE(CloseHandle(handle));

    // The closed handle must fare no better than null or INVALID_HANDLE_VALUE, both for closing
    // and for device control.
    for (HANDLE stale : {handle, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CloseHandle(stale));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(DeviceIoControl(stale, vexsim::vxd::kDmaAbortCode, nullptr, 0, nullptr, 0,
                                     nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// The port service checks every request's buffers before it acts.
class VmiPortService : public VmiDevices {
protected:
    void SetUp() override {
        VmiDevices::SetUp();
        // Opening loads the VxD, so it has to come before FindPortService and after the base class
        // has restored the default directory.
        handle_ = OpenService();
        ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
        service_ = FindPortService();
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        // This close must precede the base TearDown, which expects no open handles and an unloaded
        // VxD.
        EXPECT_TRUE(CloseHandle(handle_));
        VmiDevices::TearDown();
    }

    // Sends a request; returns 0 on success or the last error.
    DWORD Send(DWORD code, const std::vector<uint8_t> &input, bool withInput, void *output,
               DWORD outputSize, DWORD *bytesReturned = nullptr) {
        std::vector<uint8_t> copy = input;
        // Without withInput the pointer is null but the size is still sent, so a row can claim 12
        // bytes and supply no buffer.
        if (DeviceIoControl(handle_, code, withInput ? copy.data() : nullptr,
                            static_cast<DWORD>(copy.size()), output, outputSize, bytesReturned,
                            nullptr)) {
            return ERROR_SUCCESS;
        }
        return GetLastError();
    }

    HANDLE handle_ = nullptr;
    PortService *service_ = nullptr;
};

TEST_F(VmiPortService, RefusesRequestsWithTheWrongBuffers) {
    DWORD out = 0;
    struct Case {
        const char *what;
        DWORD code;
        std::vector<uint8_t> input;
        bool withInput;
        void *output;
        DWORD outputSize;
        DWORD error;
    };
    const std::vector<uint8_t> four(4), eight(8), twelve(12), none;
    // Input bytes are little-endian: {0, 1, 0, 0} is 256, a register number the service refuses. A
    // start request needs a 4-byte output, so a size of 3 or a missing pointer gives
    // ERROR_INSUFFICIENT_BUFFER rather than ERROR_INVALID_PARAMETER.
    const Case cases[] = {
        {"callback, 11 bytes", vexsim::vxd::kCallbackCode, std::vector<uint8_t>(11), true, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"callback, 13 bytes", vexsim::vxd::kCallbackCode, std::vector<uint8_t>(13), true, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"callback, no buffer", vexsim::vxd::kCallbackCode, twelve, false, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"callback, an output", vexsim::vxd::kCallbackCode, twelve, true, &out, 4, ERROR_INVALID_PARAMETER},
        {"read, 8 bytes", vexsim::vxd::kReadRegisterCode, eight, true, &out, 0, ERROR_INVALID_PARAMETER},
        {"read, no output", vexsim::vxd::kReadRegisterCode, four, true, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"read, register 256", vexsim::vxd::kReadRegisterCode, {0, 1, 0, 0}, true, &out, 0, ERROR_INVALID_PARAMETER},
        {"write, 4 bytes", vexsim::vxd::kWriteRegisterCode, four, true, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"write, register 256", vexsim::vxd::kWriteRegisterCode, {0, 1, 0, 0, 9, 0, 0, 0}, true, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"start, 3-byte output", vexsim::vxd::kDmaStartCode, {0, 0, 0, 0, 1, 0, 0, 0}, true, &out, 3, ERROR_INSUFFICIENT_BUFFER},
        {"start, no output", vexsim::vxd::kDmaStartCode, {0, 0, 0, 0, 1, 0, 0, 0}, true, nullptr, 4, ERROR_INSUFFICIENT_BUFFER},
        {"start, 12 bytes", vexsim::vxd::kDmaStartCode, twelve, true, &out, 4, ERROR_INVALID_PARAMETER},
        {"abort, 4 bytes", vexsim::vxd::kDmaAbortCode, four, true, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"abort, an output", vexsim::vxd::kDmaAbortCode, none, false, &out, 4, ERROR_INVALID_PARAMETER},
        {"unknown code", 0x10008, none, false, nullptr, 0, ERROR_NOT_SUPPORTED},
        {"code 0", 0, none, false, nullptr, 0, ERROR_NOT_SUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        service_->ClearRequests();
        // The rows hold the address of this variable, so refilling it lets the check below catch a
        // refused request that still wrote output.
        out = 0xCCCCCCCC;
        EXPECT_EQ(Send(c.code, c.input, c.withInput, c.output, c.outputSize), c.error);
        EXPECT_EQ(out, 0xCCCCCCCCu);
        // Refused requests are logged with their error as well, and the log was cleared above, so
        // entry 0 belongs to this row.
        ASSERT_EQ(service_->Requests().size(), 1u);
        EXPECT_EQ(service_->Requests()[0].error, c.error);
    }
    // None of them acted.
    EXPECT_EQ(service_->EngineState(), DmaState::Idle);
    // Register 256 cut down to a byte would be register 0, and the refused write carried the value
    // 9, so a 0 here rules that out.
    EXPECT_EQ(service_->Register(0), 0);
    EXPECT_TRUE(service_->Callbacks().empty());
}

TEST_F(VmiPortService, ReportsTheBytesItWrote) {
    DWORD out = 0xCCCCCCCC, bytes = 99;
    service_->SetRegister(3, 0x81);
    EXPECT_EQ(Send(vexsim::vxd::kReadRegisterCode, {3, 0, 0, 0}, true, &out, 0, &bytes),
              ERROR_SUCCESS);
    // The variable began as 0xCCCCCCCC, so 0x81 shows that the upper three bytes were written as
    // zeros too.
    EXPECT_EQ(out, 0x81u);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(Send(vexsim::vxd::kDmaStartCode, {0, 0x10, 0, 0, 0x40, 0, 0, 0}, true, &out, 4,
                   &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(out, vexsim::vxd::kDmaStarted);
    EXPECT_EQ(bytes, 4u);
    // The request bytes {0, 0x10, 0, 0} and {0x40, 0, 0, 0} decode to address 0x1000 and length
    // 0x40.
    EXPECT_EQ(service_->LastTransfer().address, 0x1000u);
    EXPECT_EQ(service_->LastTransfer().length, 0x40u);
    EXPECT_EQ(Send(vexsim::vxd::kDmaAbortCode, {}, false, nullptr, 0, &bytes), ERROR_SUCCESS);
    // A request without output sets the count to 0 instead of leaving the earlier 4.
    EXPECT_EQ(bytes, 0u);
}

}  // namespace

// The driver's side of DirectDraw, as the capture driver makes its calls:
// records zero-filled, then the fields set, through DxApi; buffers in
// driver memory with a real MDL and kernel event. The fixture records
// verifier reports (any a test does not take fails it) and leaves the
// interface reset.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "sim/ddraw/ddraw.h"
#include "sim/kernel/clock.h"
#include "sim/kernel/objects.h"
#include "sim/kernel/verifier.h"

namespace ddrawtest {

using namespace vexsim::ddraw;

inline constexpr DWORD kOk = DD_OK;

// A bound for what must happen, not for how fast.
inline constexpr std::chrono::seconds kEventually{60};

class DdrawTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Rules of the verifier reports so far, which are taken.
    static std::vector<std::string> TakeRules();
};

struct Opened {
    DWORD result = 0;
    HANDLE handle = nullptr;
};

// What a driver callback was called with.
struct CallbackCall {
    DWORD code = 0;
    DWORD param1 = 0;
    DWORD param2 = 0;
};

// A callback context that records its calls; the callback is Callback.
class CallbackRecorder {
public:
    static ULONG DDAPI Callback(DWORD code, PVOID context, DWORD param1, DWORD param2);
    std::vector<CallbackCall> Calls();
    std::vector<DWORD> Codes();

private:
    std::mutex lock_;
    std::vector<CallbackCall> calls_;
};

Opened OpenDirectDraw(DWORD userHandle, CallbackRecorder* closes = nullptr);
Opened OpenVideoPort(HANDLE directDraw, DWORD videoPortId, CallbackRecorder* closes = nullptr);
struct CaptureRequest {
    DWORD startLine = 10;
    DWORD endLine = 249;
    DWORD everyNFields = 1;
    DWORD flags = DDOPENCAPTURE_VIDEO;
};
Opened OpenCapture(HANDLE directDraw, HANDLE videoPort, const CaptureRequest& request = {},
                   CallbackRecorder* closes = nullptr);
DWORD CloseKernelHandle(HANDLE handle);
DWORD SetFieldNumber(HANDLE directDraw, HANDLE videoPort, DWORD fieldNumber);
DWORD RegisterEvent(HANDLE directDraw, DWORD event, CallbackRecorder* recorder,
                    ULONG_PTR param1 = 0, ULONG_PTR param2 = 0);
DWORD UnregisterEvent(HANDLE directDraw, DWORD event, CallbackRecorder* recorder);
DWORD Flush(HANDLE capture);

// A client's DirectDraw object with a video port, and the driver's kernel
// handles to both.
struct OpenPort {
    DWORD directDraw = 0;
    VideoPortRef port;
    HANDLE kernelDirectDraw = nullptr;
    HANDLE kernelVideoPort = nullptr;
};
OpenPort OpenClientPort(CallbackRecorder* closes = nullptr);

// A capture buffer in driver memory: its bytes (with a guard area behind
// them that nobody may write), MDL, synchronization event and capture
// information (filled with garbage until DirectDraw writes it).
class CaptureBuffer {
public:
    static constexpr uint8_t kGuard = 0xA5;
    static constexpr size_t kGuardBytes = 64;

    explicit CaptureBuffer(ULONG size = 4096, ULONG offset = 8);
    CaptureBuffer(const CaptureBuffer&) = delete;
    CaptureBuffer& operator=(const CaptureBuffer&) = delete;

    DWORD Add(HANDLE capture);
    bool Signalled();
    // Waits (kernel wait, real time) for the event; false on time-out.
    bool WaitFilledOrReturned();
    uint8_t* Data() { return memory_.data() + offset_; }
    ULONG Size() const { return size_; }
    bool GuardIntact() const;

    MDL mdl;
    KEVENT event;
    DDCAPBUFFINFO info;

private:
    std::vector<uint8_t> memory_;
    ULONG size_;
    ULONG offset_;
};

// How often the interface has set this event.
size_t ReturnsOf(const KEVENT& event);

}  // namespace ddrawtest

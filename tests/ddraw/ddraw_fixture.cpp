/*
 * Turns each driver request into a zero-filled record, sends it through DxApi and hands back the
 * result, so that a test reads as a list of driver calls. The opens share CallOpen and the other
 * requests CallForResult; both fill the output with garbage first, so a call that writes nothing
 * cannot pass for a success. CallbackRecorder travels as the context pointer of a registration and
 * collects, under its own lock, the calls that come back. CaptureBuffer owns the memory, MDL,
 * event and information record that a queued buffer points to, so it must live until DirectDraw
 * has given it back.
 */
#include "tests/ddraw/ddraw_fixture.h"

#include <algorithm>
#include <cstring>

namespace ddrawtest {

using namespace vexsim::kernel;

void DdrawTest::SetUp()
{
    // Recording starts first, and reports left from earlier are then dropped so that they are not
    // charged to this test.
    SetVerifierMode(VerifierMode::Record);
    TakeVerifierReports();
    Reset();
}

void DdrawTest::TearDown()
{
    // The reset comes before the reports are read, so a rule broken while the interface is torn
    // down still fails this test.
    Reset();
    for (const VerifierReport& report : TakeVerifierReports())
        ADD_FAILURE() << "verifier: " << report.rule << " at " << report.caller << " "
                      << report.detail;
    // Done whether or not the test switched to virtual time, so the next test does not inherit a
    // stopped clock.
    UseRealTime();
    SetVerifierMode(VerifierMode::Abort);
}

std::vector<std::string> DdrawTest::TakeRules()
{
    std::vector<std::string> rules;
    for (const VerifierReport& report : TakeVerifierReports())
        rules.push_back(report.rule);
    return rules;
}

ULONG DDAPI CallbackRecorder::Callback(DWORD code, PVOID context, DWORD param1, DWORD param2)
{
    // The helpers below pass the recorder itself as pContext, which makes this cast valid. The
    // lock is needed because notifications may arrive on another thread than the one reading the
    // calls.
    auto* self = static_cast<CallbackRecorder*>(context);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->calls_.push_back({code, param1, param2});
    return 0;
}

std::vector<CallbackCall> CallbackRecorder::Calls()
{
    // The result is a copy made under the lock, so the caller can walk it while more calls come
    // in.
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::vector<DWORD> CallbackRecorder::Codes()
{
    std::vector<DWORD> codes;
    // Goes through the copy from Calls() and does not take lock_ itself: std::mutex is not
    // recursive, so holding it here would deadlock.
    for (const CallbackCall& call : Calls())
        codes.push_back(call.code);
    return codes;
}

namespace {

// A null recorder gives a null callback, and the callers pass the same pointer as pContext, so
// both are set or both are null.
LPDD_NOTIFYCALLBACK CallbackOf(CallbackRecorder* recorder)
{
    return recorder ? &CallbackRecorder::Callback : nullptr;
}

// Each open has its own output record with its own name for the handle, so the caller names that
// field with a pointer to member; ddRVal is common to them.
template <typename In, typename Out>
Opened CallOpen(DWORD function, In& in, HANDLE Out::*opened)
{
    Out out;
    // ddRVal starts as 0xEEEEEEEE and the handle as non-null garbage. A test that sees a null
    // handle after a refusal therefore knows that the call wrote it.
    std::memset(&out, 0xEE, sizeof out);
    DxApi(function, &in, sizeof in, &out, sizeof out);
    return {out.ddRVal, out.*opened};
}

// The answer is read from the output record, not from DxApi's return value. In can be a record or,
// as in Flush, a bare handle.
template <typename In>
DWORD CallForResult(DWORD function, In& in)
{
    DWORD result = 0xEEEEEEEEu;
    DxApi(function, &in, sizeof in, &result, sizeof result);
    return result;
}

}  // namespace

Opened OpenDirectDraw(DWORD userHandle, CallbackRecorder* closes)
{
    DDOPENDIRECTDRAWIN in{};
    in.dwDirectDrawHandle = userHandle;
    in.pfnDirectDrawClose = CallbackOf(closes);
    in.pContext = closes;
    return CallOpen(DD_DXAPI_OPENDIRECTDRAW, in, &DDOPENDIRECTDRAWOUT::hDirectDraw);
}

Opened OpenVideoPort(HANDLE directDraw, DWORD videoPortId, CallbackRecorder* closes)
{
    DDOPENVIDEOPORTIN in{};
    in.hDirectDraw = directDraw;
    in.dwVideoPortHandle = videoPortId;
    in.pfnVideoPortClose = CallbackOf(closes);
    in.pContext = closes;
    return CallOpen(DD_DXAPI_OPENVIDEOPORT, in, &DDOPENVIDEOPORTOUT::hVideoPort);
}

Opened OpenCapture(HANDLE directDraw, HANDLE videoPort, const CaptureRequest& request,
                   CallbackRecorder* closes)
{
    DDOPENVPCAPTUREDEVICEIN in{};
    in.hDirectDraw = directDraw;
    in.hVideoPort = videoPort;
    // The request goes in unchecked, so tests can send line ranges and flags that must be refused.
    in.dwStartLine = request.startLine;
    in.dwEndLine = request.endLine;
    in.dwCaptureEveryNFields = request.everyNFields;
    in.pfnCaptureClose = CallbackOf(closes);
    in.pContext = closes;
    in.dwFlags = request.flags;
    return CallOpen(DD_DXAPI_OPENVPCAPTUREDEVICE, in, &DDOPENVPCAPTUREDEVICEOUT::hCapture);
}

DWORD CloseKernelHandle(HANDLE handle)
{
    DDCLOSEHANDLE in{};
    in.hHandle = handle;
    return CallForResult(DD_DXAPI_CLOSEHANDLE, in);
}

DWORD SetFieldNumber(HANDLE directDraw, HANDLE videoPort, DWORD fieldNumber)
{
    DDSETFIELDNUM in{};
    in.hDirectDraw = directDraw;
    in.hVideoPort = videoPort;
    in.dwFieldNum = fieldNumber;
    return CallForResult(DD_DXAPI_SET_VP_FIELD_NUMBER, in);
}

namespace {

DDREGISTERCALLBACK Registration(HANDLE directDraw, DWORD event, CallbackRecorder* recorder,
                                ULONG_PTR param1, ULONG_PTR param2)
{
    DDREGISTERCALLBACK in{};
    in.hDirectDraw = directDraw;
    in.dwEvents = event;
    in.pfnCallback = CallbackOf(recorder);
    in.dwParam1 = param1;
    in.dwParam2 = param2;
    in.pContext = recorder;
    return in;
}

}  // namespace

DWORD RegisterEvent(HANDLE directDraw, DWORD event, CallbackRecorder* recorder, ULONG_PTR param1,
                    ULONG_PTR param2)
{
    DDREGISTERCALLBACK in = Registration(directDraw, event, recorder, param1, param2);
    return CallForResult(DD_DXAPI_REGISTER_CALLBACK, in);
}

DWORD UnregisterEvent(HANDLE directDraw, DWORD event, CallbackRecorder* recorder)
{
    // The parameters go in as 0 because an entry is found without them:
    // RegisteringAgainChangesNothing registers with 1 and still unregisters through here.
    DDREGISTERCALLBACK in = Registration(directDraw, event, recorder, 0, 0);
    return CallForResult(DD_DXAPI_UNREGISTER_CALLBACK, in);
}

DWORD Flush(HANDLE capture)
{
    // The input is the handle itself with no record around it, so the size sent is sizeof(HANDLE).
    return CallForResult(DD_DXAPI_FLUSHVPCAPTUREBUFFERS, capture);
}

OpenPort OpenClientPort(CallbackRecorder* closes)
{
    // Each step needs the one before: the client's object, its port, a kernel handle to the
    // object, and a port handle opened on that kernel handle. The checks are EXPECT because ASSERT
    // needs a function returning void, so after a failed open the test goes on with the handles it
    // got.
    OpenPort open;
    open.directDraw = CreateDirectDraw();
    open.port = CreateVideoPort(open.directDraw);
    const Opened directDraw = OpenDirectDraw(open.directDraw, closes);
    const Opened videoPort = OpenVideoPort(directDraw.handle, open.port.id, closes);
    EXPECT_EQ(directDraw.result, static_cast<DWORD>(DD_OK));
    EXPECT_EQ(videoPort.result, static_cast<DWORD>(DD_OK));
    open.kernelDirectDraw = directDraw.handle;
    open.kernelVideoPort = videoPort.handle;
    return open;
}

// The data sits between two guarded stretches. With the defaults the block has 8 + 4096 + 64 =
// 4168 bytes and the data takes bytes 8 to 4103.
CaptureBuffer::CaptureBuffer(ULONG size, ULONG offset)
    : memory_(offset + size + kGuardBytes, kGuard), size_(size), offset_(offset)
{
    // The MDL describes an address inside memory_, and Add hands out the addresses of mdl, event
    // and info. The object must therefore stay where it is, and memory_ must not be resized.
    InitializeMdl(&mdl, Data(), size);
    // A synchronization event resets when a wait succeeds, so after WaitFilledOrReturned the event
    // reads as not signalled until it is set again.
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    std::memset(&info, 0xEE, sizeof info);
}

DWORD CaptureBuffer::Add(HANDLE capture)
{
    DDADDVPCAPTUREBUFF in{};
    in.hCapture = capture;
    in.dwFlags = DDADDBUFF_SYSTEMMEMORY;
    in.pMDL = &mdl;
    in.pKEvent = &event;
    in.lpBuffInfo = &info;
    return CallForResult(DD_DXAPI_ADDVPCAPTUREBUFFER, in);
}

bool CaptureBuffer::Signalled()
{
    // Reading the state does not reset the event, so this can be asked repeatedly.
    return KeReadStateEvent(&event) != 0;
}

bool CaptureBuffer::WaitFilledOrReturned()
{
    LARGE_INTEGER timeout;
    // A negative time-out is relative and counts 100 ns units: 60 s are 60,000,000,000 ns, which
    // gives -600,000,000.
    timeout.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(kEventually).count() / 100;
    return KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_WAIT_0;
}

bool CaptureBuffer::GuardIntact() const
{
    // Checks the offset_ bytes before the data as well as the guard behind it. With an offset of 0
    // the first range is empty and passes.
    return std::all_of(memory_.begin(), memory_.begin() + offset_,
                       [](uint8_t byte) { return byte == kGuard; }) &&
           std::all_of(memory_.begin() + offset_ + size_, memory_.end(),
                       [](uint8_t byte) { return byte == kGuard; });
}

size_t ReturnsOf(const KEVENT& event)
{
    // Counts recorded returns by the event's address. The event state could not show this, since
    // setting it twice before a wait looks the same as setting it once.
    const std::vector<BufferReturn> returns = BufferReturns();
    return static_cast<size_t>(std::count_if(returns.begin(), returns.end(),
                                             [&](const BufferReturn& r) { return r.event == &event; }));
}

}  // namespace ddrawtest

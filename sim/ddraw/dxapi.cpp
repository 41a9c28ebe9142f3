// The entry point: checks the records' sizes, lets an armed fault refuse
// the call, serves it and logs it.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "sim/ddraw/faults.h"
#include "sim/ddraw/state.h"
#include "sim/kernel/test_hook.h"
#include "sim/kernel/verifier.h"

namespace vexsim::ddraw::detail {
namespace {

// The key fields of each input record, for the call log.
void Describe(const DDCLOSEHANDLE& in, DxApiCall& call)
{
    call.handle = in.hHandle;
}
void Describe(const DDOPENDIRECTDRAWIN& in, DxApiCall& call)
{
    call.value = static_cast<DWORD>(in.dwDirectDrawHandle);
}
void Describe(const DDOPENVIDEOPORTIN& in, DxApiCall& call)
{
    call.handle = in.hDirectDraw;
    call.value = in.dwVideoPortHandle;
}
void Describe(const DDSETFIELDNUM& in, DxApiCall& call)
{
    call.handle = in.hVideoPort;
    call.value = in.dwFieldNum;
}
void Describe(const DDREGISTERCALLBACK& in, DxApiCall& call)
{
    call.handle = in.hDirectDraw;
    call.value = in.dwEvents;
}
void Describe(const DDOPENVPCAPTUREDEVICEIN& in, DxApiCall& call)
{
    call.handle = in.hVideoPort;
    call.value = in.dwFlags;
}
void Describe(const DDADDVPCAPTUREBUFF& in, DxApiCall& call)
{
    call.handle = in.hCapture;
    call.value = in.dwFlags;
}
// The flush call's input record is a bare HANDLE with no structure around it, so this overload
// takes the handle itself.
void Describe(const HANDLE& capture, DxApiCall& call)
{
    call.handle = capture;
}

using Server = Answer (*)(const void* input, DxApiCall& call, const void* caller);

// Room for the largest input record, for the call log.
constexpr size_t kLargestInput = LoggedCall::kLargestInput;

// Adapts one typed Serve function to the untyped Server signature that the table stores. It reads
// sizeof(In) bytes from input without a check, so it may run only after RecordsFit has accepted
// the call. The template arguments fix the record type at compile time, which keeps the table's
// sizes and the served type side by side in one row.
template <typename In, Answer (*Serve)(const In&, const void*)>
Answer Typed(const void* input, DxApiCall& call, const void* caller)
{
    static_assert(sizeof(In) <= kLargestInput, "the call log's copy of the input is too small");
    In record;
    // Copied rather than cast, so the caller's buffer needs no particular alignment and Serve
    // works on a record that cannot change under it.
    std::memcpy(&record, input, sizeof record);
    // Filled in before the fault check, so a call that a fault refuses is still logged with its
    // handle and value.
    Describe(record, call);
    Answer refused;
    // A refused call returns before Serve runs and so changes none of the objects; its Answer
    // carries just the fault's result.
    if (TakeCallFault(call.function, refused.result))
        return refused;
    return Serve(record, caller);
}

struct Function {
    DWORD code;
    const char* name;
    size_t inputSize;
    size_t outputSize;
    bool opens;  // the output is a result and a handle
    Server serve;
};

// One row for each function code served. A new call needs a row here, a Describe overload for its
// input type and a Serve function; registering and unregistering share one record type and so one
// overload.
const Function kFunctions[] = {
    {DD_DXAPI_CLOSEHANDLE, "DD_DXAPI_CLOSEHANDLE", sizeof(DDCLOSEHANDLE), sizeof(DWORD), false,
     Typed<DDCLOSEHANDLE, ServeCloseHandle>},
    {DD_DXAPI_OPENDIRECTDRAW, "DD_DXAPI_OPENDIRECTDRAW", sizeof(DDOPENDIRECTDRAWIN),
     sizeof(DDOPENDIRECTDRAWOUT), true, Typed<DDOPENDIRECTDRAWIN, ServeOpenDirectDraw>},
    {DD_DXAPI_OPENVIDEOPORT, "DD_DXAPI_OPENVIDEOPORT", sizeof(DDOPENVIDEOPORTIN),
     sizeof(DDOPENVIDEOPORTOUT), true, Typed<DDOPENVIDEOPORTIN, ServeOpenVideoPort>},
    {DD_DXAPI_SET_VP_FIELD_NUMBER, "DD_DXAPI_SET_VP_FIELD_NUMBER", sizeof(DDSETFIELDNUM),
     sizeof(DWORD), false, Typed<DDSETFIELDNUM, ServeSetFieldNumber>},
    {DD_DXAPI_REGISTER_CALLBACK, "DD_DXAPI_REGISTER_CALLBACK", sizeof(DDREGISTERCALLBACK),
     sizeof(DWORD), false, Typed<DDREGISTERCALLBACK, ServeRegister>},
    {DD_DXAPI_UNREGISTER_CALLBACK, "DD_DXAPI_UNREGISTER_CALLBACK", sizeof(DDREGISTERCALLBACK),
     sizeof(DWORD), false, Typed<DDREGISTERCALLBACK, ServeUnregister>},
    {DD_DXAPI_OPENVPCAPTUREDEVICE, "DD_DXAPI_OPENVPCAPTUREDEVICE",
     sizeof(DDOPENVPCAPTUREDEVICEIN), sizeof(DDOPENVPCAPTUREDEVICEOUT), true,
     Typed<DDOPENVPCAPTUREDEVICEIN, ServeOpenCapture>},
    {DD_DXAPI_ADDVPCAPTUREBUFFER, "DD_DXAPI_ADDVPCAPTUREBUFFER", sizeof(DDADDVPCAPTUREBUFF),
     sizeof(DWORD), false, Typed<DDADDVPCAPTUREBUFF, ServeAddBuffer>},
    {DD_DXAPI_FLUSHVPCAPTUREBUFFERS, "DD_DXAPI_FLUSHVPCAPTUREBUFFERS", sizeof(HANDLE),
     sizeof(DWORD), false, Typed<HANDLE, ServeFlush>},
};

// The three open outputs share one layout: the result, then the handle.
constexpr size_t kOpenedOffset = offsetof(DDOPENDIRECTDRAWOUT, hDirectDraw);
// DxApi writes the handle of every open at kOpenedOffset without knowing which output record it
// has, so a record whose layout differed must stop the build here.
static_assert(offsetof(DDOPENVIDEOPORTOUT, hVideoPort) == kOpenedOffset, "");
static_assert(offsetof(DDOPENVPCAPTUREDEVICEOUT, hCapture) == kOpenedOffset, "");
static_assert(sizeof(DDOPENVIDEOPORTOUT) == sizeof(DDOPENDIRECTDRAWOUT), "");
static_assert(sizeof(DDOPENVPCAPTUREDEVICEOUT) == sizeof(DDOPENDIRECTDRAWOUT), "");

const Function* FindFunction(DWORD code)
{
    for (const Function& function : kFunctions) {
        if (function.code == code)
            return &function;
    }
    return nullptr;
}

// Sizes must match exactly: a larger buffer is refused just as a smaller one is, and so is a null
// pointer with the right size.
bool RecordsFit(const Function& function, const void* input, DWORD inputSize, const void* output,
                DWORD outputSize)
{
    return input && inputSize == function.inputSize && output && outputSize == function.outputSize;
}

// Builds the violation's text with both records in it, whichever of them was wrong. A null output
// given with a size of 4 where 4 is expected reads "output (none) 4 bytes, 4 expected".
std::string SizeReport(const Function& function, const void* input, DWORD inputSize,
                       const void* output, DWORD outputSize)
{
    const auto part = [](const char* what, const void* record, DWORD size, size_t expected) {
        return std::string(what) + (record ? " " : " (none) ") + std::to_string(size) +
               " bytes, " + std::to_string(expected) + " expected";
    };
    return std::string(function.name) + ": " +
           part("input", input, inputSize, function.inputSize) + "; " +
           part("output", output, outputSize, function.outputSize);
}

// Created on first use and not deleted, so a thread that enters DxApi while the process is
// shutting down still finds the hook alive.
vexsim::kernel::TestHook<DWORD>& TheCallHook()
{
    static auto* hook = new vexsim::kernel::TestHook<DWORD>;
    return *hook;
}

// Fills the log's slot in place under the logs' lock. Just the first inputBytes bytes of input are
// meaningful, and inputBytes must not exceed kLargestInput; it is 0 for an unknown function or a
// null input.
void Log(const DxApiCall& call, const uint8_t* input, size_t inputBytes)
{
    Logs& logs = TheLogs();
    std::lock_guard guard(logs.lock);
    logs.calls.AddWith([&](LoggedCall& slot) {
        slot.function = call.function;
        slot.handle = call.handle;
        slot.value = call.value;
        slot.result = call.result;
        slot.opened = call.opened;
        slot.inputBytes = inputBytes;
        std::memcpy(slot.input, input, inputBytes);
    });
}

}  // namespace
}  // namespace vexsim::ddraw::detail

void vexsim::ddraw::SetCallHook(CallHook hook)
{
    detail::TheCallHook().Set(std::move(hook));
}

using namespace vexsim::ddraw;
using namespace vexsim::ddraw::detail;

// Every path, refused or served, runs through to the write of ddRVal and the log entry at the end.
// A call with an unknown code or wrong sizes doesn't reach Describe, so its log entry keeps the
// default handle and value.
extern "C" NTSYSAPI DWORD DDAPI DxApi(DWORD dwFunctionNum, LPVOID lpvInBuffer, DWORD cbInBuffer,
                                      LPVOID lpvOutBuffer, DWORD cbOutBuffer)
{
    // Has to be read here in the entry point: inside a helper it would give an address in this
    // function instead of the driver's code that made the call.
    const void* caller = __builtin_return_address(0);
    // Runs before the code is looked up, so the hook sees unknown functions too, and before any
    // lock is taken here, so a hook that blocks holds up its own thread alone.
    TheCallHook().Run(dwFunctionNum);
    DxApiCall call;  // its input goes straight into the log
    call.function = dwFunctionNum;
    Answer answer;
    const Function* function = FindFunction(dwFunctionNum);
    const bool fits = function && RecordsFit(*function, lpvInBuffer, cbInBuffer, lpvOutBuffer,
                                             cbOutBuffer);
    uint8_t input[kLargestInput];
    size_t inputBytes = 0;
    if (function && lpvInBuffer) {
        // Bounded by both sizes: a call that gives 2 bytes for a larger record logs those 2, and
        // one that gives too many logs the record's own size, which Typed's assertion keeps within
        // kLargestInput. The copy is made before serving, so the log shows the input as it was
        // passed.
        inputBytes = std::min<size_t>(cbInBuffer, function->inputSize);
        std::memcpy(input, lpvInBuffer, inputBytes);
    }
    if (!function) {
        answer.result = kNotServed;
    } else if (!fits) {
        vexsim::kernel::ReportViolation(
            rules::WrongRecordSize, caller,
            SizeReport(*function, lpvInBuffer, cbInBuffer, lpvOutBuffer, cbOutBuffer));
        answer.result = kBadRecord;
    } else {
        answer = function->serve(lpvInBuffer, call, caller);
    }

    // The output is cleared only when its size is known to be right; otherwise nothing beyond the
    // leading DWORD is written.
    if (fits) {
        std::memset(lpvOutBuffer, 0, function->outputSize);
        if (function->opens)
            std::memcpy(static_cast<uint8_t*>(lpvOutBuffer) + kOpenedOffset, &answer.opened,
                        sizeof answer.opened);
    }
    // Comes after the memset, which would wipe it. It also covers calls that failed the checks,
    // provided there is room: an output of 3 bytes is left untouched.
    if (lpvOutBuffer && cbOutBuffer >= sizeof(DWORD))
        std::memcpy(lpvOutBuffer, &answer.result, sizeof answer.result);

    call.result = answer.result;
    call.opened = answer.opened;
    // Logged once served, so the log is in order of completion: a DxApi call made from a callback
    // while this one is being served appears before it.
    Log(call, input, inputBytes);
    return answer.result;
}

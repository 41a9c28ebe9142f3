// Kernel handles through DxApi: opening and closing them, the objects they
// must name, the record sizes, and the call log.
#include <cstring>
#include <set>

#include "tests/ddraw/ddraw_fixture.h"

namespace ddrawtest {
namespace {

using DxHandlesTest = DdrawTest;

TEST_F(DxHandlesTest, OpensAndClosesEachKindOfHandle)
{
    const DWORD directDraw = CreateDirectDraw();
    const VideoPortRef port = CreateVideoPort(directDraw);

    // Each open needs the handle from the one before, so the test stops at the first that fails.
    const Opened kernelDirectDraw = OpenDirectDraw(directDraw);
    ASSERT_EQ(kernelDirectDraw.result, kOk);
    const Opened videoPort = OpenVideoPort(kernelDirectDraw.handle, port.id);
    ASSERT_EQ(videoPort.result, kOk);
    const Opened capture = OpenCapture(kernelDirectDraw.handle, videoPort.handle);
    ASSERT_EQ(capture.result, kOk);

    // A set drops duplicates, so a size of three shows that the handles differ across kinds as
    // well.
    const std::set<HANDLE> handles{kernelDirectDraw.handle, videoPort.handle, capture.handle};
    EXPECT_EQ(handles.size(), 3u);
    EXPECT_EQ(handles.count(nullptr), 0u);
    EXPECT_EQ(OpenKernelHandleCount(), 3u);

    // Closes the capture device first, then the port, then DirectDraw, so no handle loses the
    // object it was opened on before its own turn.
    for (HANDLE handle : {capture.handle, videoPort.handle, kernelDirectDraw.handle}) {
        EXPECT_EQ(CloseKernelHandle(handle), kOk);
        EXPECT_EQ(CloseKernelHandle(handle), kUnknownObject) << "closed twice";
    }
    EXPECT_EQ(OpenKernelHandleCount(), 0u);
}

TEST_F(DxHandlesTest, HandlesAreNeverGivenTwice)
{
    // Lives across both rounds, so handles from before the reset are compared with those after it:
    // 24 in all, 12 from each round.
    std::set<HANDLE> seen;
    for (int round = 0; round < 2; ++round) {
        const OpenPort open = OpenClientPort();
        for (int i = 0; i < 10; ++i) {
            const Opened capture = OpenCapture(open.kernelDirectDraw, open.kernelVideoPort);
            ASSERT_EQ(capture.result, kOk);
            EXPECT_TRUE(seen.insert(capture.handle).second);
            // Closed at once, so an interface that hands out freed values again would repeat
            // itself in the next pass.
            EXPECT_EQ(CloseKernelHandle(capture.handle), kOk);
        }
        EXPECT_TRUE(seen.insert(open.kernelDirectDraw).second);
        EXPECT_TRUE(seen.insert(open.kernelVideoPort).second);
        Reset();  // not even after a reset
    }
    EXPECT_EQ(seen.count(nullptr), 0u);
}

TEST_F(DxHandlesTest, OpensNameLiveObjectsOnly)
{
    const OpenPort open = OpenClientPort();
    // A second client with a port of its own, for the cases where both handles are live but do not
    // belong together.
    const OpenPort other = OpenClientPort();
    const DWORD gone = CreateDirectDraw();
    DestroyDirectDraw(gone);
    // A second kernel handle to an object that stays alive. Closing it makes only the handle
    // invalid, which the table tests apart from a destroyed object.
    const Opened closedDirectDraw = OpenDirectDraw(open.directDraw);
    ASSERT_EQ(CloseKernelHandle(closedDirectDraw.handle), kOk);

    struct Case {
        const char* what;
        Opened opened;
    };
    // The opens run while this table is being built, in row order; the loop below only looks at
    // their results.
    const Case cases[] = {
        {"no user-mode handle", OpenDirectDraw(0)},
        {"a destroyed DirectDraw object", OpenDirectDraw(gone)},
        {"a surface handle as DirectDraw handle", OpenDirectDraw(CreateSurface(open.directDraw))},
        {"a port ID the object does not have", OpenVideoPort(open.kernelDirectDraw, open.port.id + 1)},
        {"a closed DirectDraw handle", OpenVideoPort(closedDirectDraw.handle, open.port.id)},
        {"a video-port handle as DirectDraw handle",
         OpenVideoPort(open.kernelVideoPort, open.port.id)},
        {"a port of another DirectDraw object",
         OpenCapture(open.kernelDirectDraw, other.kernelVideoPort)},
        {"a DirectDraw handle as video-port handle",
         OpenCapture(open.kernelDirectDraw, open.kernelDirectDraw)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.opened.result, kUnknownObject) << c.what;
        EXPECT_EQ(c.opened.handle, nullptr) << c.what;
    }
    // These calls answer with a plain result and no handle, so they are checked outside the table.
    EXPECT_EQ(SetFieldNumber(open.kernelDirectDraw, other.kernelVideoPort, 4), kUnknownObject);
    EXPECT_EQ(Flush(open.kernelVideoPort), kUnknownObject);
    CaptureBuffer buffer;
    EXPECT_EQ(buffer.Add(open.kernelDirectDraw), kUnknownObject);
    // Two kernel handles for each client. The refused opens added none, and the extra DirectDraw
    // handle is closed.
    EXPECT_EQ(OpenKernelHandleCount(), 4u);
}

TEST_F(DxHandlesTest, CaptureDeviceNeedsOneKindALineRangeAndN)
{
    const OpenPort open = OpenClientPort();
    struct Case {
        const char* what;
        CaptureRequest request;
    };
    // The fields are start line, end line, N and flags. Each row breaks one rule and leaves the
    // other values valid.
    const Case cases[] = {
        {"no kind", {10, 20, 1, 0}},
        {"video and VBI", {10, 20, 1, DDOPENCAPTURE_VIDEO | DDOPENCAPTURE_VBI}},
        {"N of 0", {10, 20, 0, DDOPENCAPTURE_VBI}},
        {"lines upside down", {21, 20, 1, DDOPENCAPTURE_VIDEO}},
    };
    for (const Case& c : cases) {
        const Opened capture = OpenCapture(open.kernelDirectDraw, open.kernelVideoPort, c.request);
        EXPECT_EQ(capture.result, kBadRecord) << c.what;
        EXPECT_EQ(capture.handle, nullptr) << c.what;
    }
    // Start and end may be equal because the end line belongs to the range: 20 to 20 is one line.
    EXPECT_EQ(OpenCapture(open.kernelDirectDraw, open.kernelVideoPort, {20, 20, 1, DDOPENCAPTURE_VBI})
                  .result,
              kOk)
        << "a single line";
}

// A function with the exact input and output sizes it accepts; the test derives the wrong sizes
// from these.
struct SizeCase {
    const char* name;
    DWORD function;
    size_t inputSize;
    size_t outputSize;
};

class DxRecordSizeTest : public DdrawTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DxRecordSizeTest, WrongSizeAnswersAnErrorAndIsReported)
{
    const OpenPort open = OpenClientPort();
    // Compared at the end: whatever the function under test, a refused call must neither open nor
    // close a handle.
    const size_t handlesBefore = OpenKernelHandleCount();
    const SizeCase& size = GetParam();
    struct Wrong {
        size_t input;
        size_t output;
    };
    // Input one byte short, input four bytes too long, and output four bytes too long, each with
    // the other size correct. A result of one DWORD is thus offered 8 bytes instead of 4.
    const Wrong wrongs[] = {{size.inputSize - 1, size.outputSize},
                            {size.inputSize + 4, size.outputSize},
                            {size.inputSize, size.outputSize + 4}};
    for (const Wrong& wrong : wrongs) {
        // The close would close this handle, were the size right.
        uint8_t input[64] = {};
        std::memcpy(input, &open.kernelDirectDraw, sizeof(HANDLE));
        // These 64 bytes, like those of the input, must cover the largest record plus the 4 extra
        // bytes; a bigger record needs bigger arrays.
        DWORD output[16];
        std::memset(output, 0xEE, sizeof output);
        const DWORD result = DxApi(size.function, input, static_cast<DWORD>(wrong.input), output,
                                   static_cast<DWORD>(wrong.output));
        // The error has to arrive both ways, as the return value and in the first DWORD of the
        // output, where the driver looks for it.
        EXPECT_EQ(result, kBadRecord);
        EXPECT_EQ(output[0], kBadRecord);
        // Exactly one report for each wrong call. Taking it here also keeps it out of the next
        // pass and out of TearDown.
        EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(rules::WrongRecordSize)})
            << "input " << wrong.input << ", output " << wrong.output;
    }
    // No record at all, and an output with no room for the result.
    DWORD output = 0xEEEEEEEEu;
    // The size is correct but the pointer is null. There is room for the result, so it is still
    // written.
    EXPECT_EQ(DxApi(size.function, nullptr, static_cast<DWORD>(size.inputSize), &output,
                    sizeof output),
              kBadRecord);
    EXPECT_EQ(output, kBadRecord);
    uint8_t input[64] = {};
    // Two bytes cannot hold a DWORD, so the return value is the only answer, and the buffer must
    // keep its garbage.
    uint8_t small[2] = {0xEE, 0xEE};
    EXPECT_EQ(DxApi(size.function, input, static_cast<DWORD>(size.inputSize), small, sizeof small),
              kBadRecord);
    EXPECT_EQ(small[0], 0xEE);
    // One report from each of the last two calls; left untaken, they would fail the test in
    // TearDown.
    EXPECT_EQ(TakeRules().size(), 2u);
    EXPECT_EQ(OpenKernelHandleCount(), handlesBefore);
}

// The sizes come from sizeof and follow the records when those change. Flush has no record, so its
// input is the size of a bare handle.
INSTANTIATE_TEST_SUITE_P(
    EveryFunction, DxRecordSizeTest,
    ::testing::Values(
        SizeCase{"CloseHandle", DD_DXAPI_CLOSEHANDLE, sizeof(DDCLOSEHANDLE), sizeof(DWORD)},
        SizeCase{"OpenDirectDraw", DD_DXAPI_OPENDIRECTDRAW, sizeof(DDOPENDIRECTDRAWIN), sizeof(DDOPENDIRECTDRAWOUT)},
        SizeCase{"OpenVideoPort", DD_DXAPI_OPENVIDEOPORT, sizeof(DDOPENVIDEOPORTIN), sizeof(DDOPENVIDEOPORTOUT)},
        SizeCase{"SetFieldNumber", DD_DXAPI_SET_VP_FIELD_NUMBER, sizeof(DDSETFIELDNUM), sizeof(DWORD)},
        SizeCase{"Register", DD_DXAPI_REGISTER_CALLBACK, sizeof(DDREGISTERCALLBACK), sizeof(DWORD)},
        SizeCase{"Unregister", DD_DXAPI_UNREGISTER_CALLBACK, sizeof(DDREGISTERCALLBACK), sizeof(DWORD)},
        SizeCase{"OpenCapture", DD_DXAPI_OPENVPCAPTUREDEVICE, sizeof(DDOPENVPCAPTUREDEVICEIN),
                 sizeof(DDOPENVPCAPTUREDEVICEOUT)},
        SizeCase{"AddBuffer", DD_DXAPI_ADDVPCAPTUREBUFFER, sizeof(DDADDVPCAPTUREBUFF), sizeof(DWORD)},
        SizeCase{"Flush", DD_DXAPI_FLUSHVPCAPTUREBUFFERS, sizeof(HANDLE), sizeof(DWORD)}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST_F(DxHandlesTest, FunctionsNotServedAnswerAnError)
{
    // Three functions with a name and one number without; the interface must treat them alike.
    const DWORD functions[] = {DD_DXAPI_GETVERSIONNUMBER, DD_DXAPI_OPENSURFACE,
                               DD_DXAPI_GET_POLARITY, 0x9999};
    for (DWORD function : functions) {
        uint8_t input[64] = {};
        DWORD output[4] = {0xEEEEEEEEu};
        EXPECT_EQ(DxApi(function, input, 8, output, sizeof output), kNotServed) << function;
        EXPECT_EQ(output[0], kNotServed) << function;
    }
    // Calling a function that is not served breaks no verifier rule: the caller gets the error,
    // and nothing is reported.
    EXPECT_TRUE(TakeRules().empty());
}

TEST_F(DxHandlesTest, CallLogHoldsEachCallsKeyFields)
{
    // Puts the first two entries into the log. Creating the client's object and port does not go
    // through DxApi and leaves no entry, so the whole test comes to five.
    const OpenPort open = OpenClientPort();
    const Opened capture =
        OpenCapture(open.kernelDirectDraw, open.kernelVideoPort, {20, 31, 1, DDOPENCAPTURE_VBI});
    EXPECT_EQ(SetFieldNumber(open.kernelDirectDraw, open.kernelVideoPort, 42), kOk);
    EXPECT_EQ(CloseKernelHandle(capture.handle), kOk);

    const std::vector<DxApiCall> calls = CallLog();
    ASSERT_EQ(calls.size(), 5u);
    // What value holds depends on the function: the client's handle, the port ID, the capture
    // flags or the field number. opened is the new handle of an open.
    EXPECT_EQ(calls[0].function, DD_DXAPI_OPENDIRECTDRAW);
    EXPECT_EQ(calls[0].value, open.directDraw);
    EXPECT_EQ(calls[0].opened, open.kernelDirectDraw);
    EXPECT_EQ(calls[1].function, DD_DXAPI_OPENVIDEOPORT);
    EXPECT_EQ(calls[1].handle, open.kernelDirectDraw);
    EXPECT_EQ(calls[1].value, open.port.id);
    EXPECT_EQ(calls[2].function, DD_DXAPI_OPENVPCAPTUREDEVICE);
    // A capture open is logged under the video port's handle, not under the DirectDraw handle that
    // is also in its record.
    EXPECT_EQ(calls[2].handle, open.kernelVideoPort);
    EXPECT_EQ(calls[2].value, DWORD{DDOPENCAPTURE_VBI});
    EXPECT_EQ(calls[2].opened, capture.handle);
    DDOPENVPCAPTUREDEVICEIN in;
    // The entry keeps the input record, so fields without a place of their own in the log, such as
    // the line range, can still be read.
    ASSERT_TRUE(calls[2].Input(in));
    EXPECT_EQ(in.dwStartLine, 20u);
    EXPECT_EQ(in.dwEndLine, 31u);
    EXPECT_EQ(calls[3].function, DD_DXAPI_SET_VP_FIELD_NUMBER);
    EXPECT_EQ(calls[3].value, 42u);
    EXPECT_EQ(calls[4].function, DD_DXAPI_CLOSEHANDLE);
    EXPECT_EQ(calls[4].handle, capture.handle);
    for (const DxApiCall& call : calls)
        EXPECT_EQ(call.result, kOk);

    // A refused call is logged too, with its error. The log is asked for again because calls was
    // taken before this close.
    EXPECT_EQ(CloseKernelHandle(capture.handle), kUnknownObject);
    EXPECT_EQ(CallLog(DD_DXAPI_CLOSEHANDLE).back().result, kUnknownObject);
}

}  // namespace
}  // namespace ddrawtest

// Opening and closing streams: the format copy stays within the format,
// a failed open leaves nothing behind, the first open restores the board
// and the last close gives everything back.
#include <atomic>
#include <thread>

#include "sim/kernel/clock.h"
#include "sim/kernel/events.h"
#include "sim/kernel/handles.h"
#include "sim/kernel/threads.h"
#include "streams/stream_extension.h"
#include "tests/capture/capture_fixture.h"

namespace capturetest {
namespace {

using namespace vexsim;

class StreamOpen : public CaptureTest {};

// The brightness register, which the board's restore writes back.
constexpr uint8_t kBrightness = 0x0A;

TEST_F(StreamOpen, FirstOpenRestoresTheBoardEvenWhenItFails)
{
    board::DecoderChip& chip = BoardOf().Chip();
    const uint8_t saved = chip.Register(kBrightness);
    chip.SetRegister(kBrightness, saved ^ 0x55);
    EXPECT_EQ(TryOpen(5, DefaultFormat(STREAM_CAPTURE)).result.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(chip.Register(kBrightness), saved);

    // Nothing was opened, so the next open is a first one too.
    chip.SetRegister(kBrightness, saved ^ 0x55);
    Stream& analog = Open(STREAM_ANALOGVIDEOINPUT);
    EXPECT_EQ(chip.Register(kBrightness), saved);

    chip.SetRegister(kBrightness, saved ^ 0x55);
    Stream& vbi = Open(STREAM_VBI);
    EXPECT_EQ(chip.Register(kBrightness), saved ^ 0x55);
    Close(vbi);
    Close(analog);
}

struct RefusedFormat {
    const char* what;
    ULONG stream;
    size_t length;      // of the format given, whose FormatSize says the same
    ULONG biSize;       // 0: as the intersection made it
};

class RefusedFormats : public StreamOpen, public ::testing::WithParamInterface<RefusedFormat> {};

// A format too short for the info header it announces is refused with
// nothing left behind: no pool, and the stream opens afterwards.
TEST_P(RefusedFormats, LeaveNothingBehind)
{
    const RefusedFormat& refused = GetParam();
    std::vector<uint8_t> format = DefaultFormat(refused.stream);
    const std::vector<uint8_t> good = format;
    format.resize(refused.length);
    Patch(format, offsetof(KSDATAFORMAT, FormatSize), ULONG(refused.length));
    if (refused.biSize != 0)
        Patch(format, kBiSizeAt, refused.biSize);
    const size_t pool = DriverPool();

    EXPECT_EQ(TryOpen(refused.stream, format).result.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DriverPool(), pool);
    Stream& stream = Open(refused.stream, good);
    Close(stream);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RefusedFormats,
    ::testing::Values(RefusedFormat{"bitmap header past the format", STREAM_CAPTURE, 152, 41},
                      RefusedFormat{"bitmap header far past it", STREAM_CAPTURE, 152, 0xFFFFFFF0},
                      RefusedFormat{"bitmap header cut short", STREAM_CAPTURE, 152, 39},
                      RefusedFormat{"no whole video info header", STREAM_CAPTURE, 150, 0},
                      RefusedFormat{"no whole VBI info header", STREAM_VBI, 107, 0},
                      RefusedFormat{"only the format head", STREAM_VBI, 64, 0}),
    [](const ::testing::TestParamInfo<RefusedFormat>& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

TEST_F(StreamOpen, LongerBitmapHeaderIsCopiedWhole)
{
    // A bitmap header with 12 bytes of masks after it.
    std::vector<uint8_t> format = DefaultFormat(STREAM_CAPTURE);
    format.resize(format.size() + 12, 0xEE);
    Patch(format, offsetof(KSDATAFORMAT, FormatSize), ULONG(format.size()));
    Patch(format, kBiSizeAt, ULONG(40 + 12));
    const size_t pool = DriverPool();
    Stream& capture = Open(STREAM_CAPTURE, format);
    EXPECT_EQ(DriverPool(), pool + 48 + 52);
    Close(capture);
    EXPECT_EQ(DriverPool(), pool);
}

TEST_F(StreamOpen, HostRefusesAFormatShorterThanItsSize)
{
    std::vector<uint8_t> format = DefaultFormat(STREAM_CAPTURE);
    format.resize(100);
    const host::OpenedStream opened = TryOpen(STREAM_CAPTURE, format);
    EXPECT_EQ(opened.result.status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(opened.result.answeredByHost);
}

TEST_F(StreamOpen, FormatOfAnotherStreamIsRefused)
{
    EXPECT_EQ(TryOpen(STREAM_VIDEOPORT, DefaultFormat(STREAM_CAPTURE)).result.status,
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(TryOpen(STREAM_ANALOGVIDEOINPUT, DefaultFormat(STREAM_VBI)).result.status,
              STATUS_INVALID_PARAMETER);
}

// Without its thread the capture stream is not open: its format copy is
// gone and the adapter does not count it as the capture stream.
TEST_F(StreamOpen, CaptureStreamWithoutItsThreadIsForgotten)
{
    const size_t pool = DriverPool();
    kernel::FailNthThreadCreation(1);
    EXPECT_EQ(TryOpen(STREAM_CAPTURE, DefaultFormat(STREAM_CAPTURE)).result.status,
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(DriverPool(), pool);

    // A video port opened now finds no capture stream: it sets the default
    // picture size, and a display change flushes nobody's buffers.
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    EXPECT_EQ(FieldWidth(videoPort), 360u);
    ConnectVideoPort(videoPort);
    ddraw::FireDisplayModeChange();
    EXPECT_TRUE(ddraw::CallLog(DD_DXAPI_FLUSHVPCAPTUREBUFFERS).empty());
    Close(videoPort);
}

TEST_F(StreamOpen, VbiStreamWithoutItsThreadIsForgotten)
{
    const size_t pool = DriverPool();
    kernel::FailNthThreadCreation(1);
    EXPECT_EQ(TryOpen(STREAM_VBI, DefaultFormat(STREAM_VBI)).result.status,
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(DriverPool(), pool);

    // With no VBI stream open a tuner change is not held.
    Stream& analog = Open(STREAM_ANALOGVIDEOINPUT);
    Run(analog);
    host::DataParameters write;
    write.buffer.assign(sizeof(KS_TVTUNER_CHANGE_INFO), 0);
    EXPECT_EQ(analog.SendData(SRB_WRITE_DATA, write).status, STATUS_SUCCESS);
    Close(analog);
}

TEST_F(StreamOpen, VideoPortKeepsThePictureSizeOfTheCaptureStream)
{
    Stream& capture = Open(STREAM_CAPTURE);
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    EXPECT_EQ(FieldWidth(videoPort), 320u);
    Close(capture);
    Close(videoPort);

    Stream& alone = Open(STREAM_VIDEOPORT);
    EXPECT_EQ(FieldWidth(alone), 360u);
    Close(alone);
}

// The capture open tells a listening video-port client to renegotiate and
// gives it 200 ms; nobody listening, it neither signals nor waits.
TEST_F(StreamOpen, CaptureOpenAsksTheVideoPortClientToRenegotiate)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    LONGLONG before = kernel::SystemTime();
    Stream& first = Open(STREAM_CAPTURE);
    EXPECT_EQ(kernel::SystemTime(), before);
    Close(first);

    const host::StreamEvent formatChange =
        host::EnableStreamEvent(videoPort, MY_KSEVENTSETID_VPNOTIFY, 0);
    ASSERT_EQ(formatChange.EnableStatus(), STATUS_SUCCESS);
    before = kernel::SystemTime();
    Stream& second = Open(STREAM_CAPTURE);
    EXPECT_EQ(formatChange.SignalCount(), 1u);
    EXPECT_EQ(kernel::SystemTime() - before, 200 * kernel::kMillisecond);
    Close(second);
    Close(videoPort);
}

// Closing the VBI capture stream turns the VBI lines off, even for a
// video-port VBI stream still open; closing that one leaves them on.
TEST_F(StreamOpen, VbiOutputFollowsTheVbiCaptureStream)
{
    Stream& vbiPort = Open(STREAM_VPVBI);
    EXPECT_TRUE(VbiOutputOn(BoardOf()));
    Stream& vbi = Open(STREAM_VBI);
    Close(vbi);
    EXPECT_FALSE(VbiOutputOn(BoardOf()));
    Close(vbiPort);

    Stream& secondPort = Open(STREAM_VPVBI);
    EXPECT_TRUE(VbiOutputOn(BoardOf()));
    Close(secondPort);
    EXPECT_TRUE(VbiOutputOn(BoardOf()));
}

TEST_F(StreamOpen, VbiCloseCompletesTheHeldTunerChange)
{
    Stream& vbi = Open(STREAM_VBI);
    Stream& analog = Open(STREAM_ANALOGVIDEOINPUT);
    Run(analog);
    host::DataParameters write;
    write.buffer.assign(sizeof(KS_TVTUNER_CHANGE_INFO), 0);
    const Request held = analog.SendDataAsync(SRB_WRITE_DATA, write);
    EXPECT_FALSE(held.IsCompleted());
    EXPECT_EQ(Close(vbi).status, STATUS_SUCCESS);
    ASSERT_TRUE(held.IsCompleted());
    EXPECT_EQ(held.Result().status, STATUS_SUCCESS);
    Close(analog);
}

// The last close forgets the client's DirectDraw objects and the lost
// surfaces, even when DirectDraw keeps the kernel handles.
TEST_F(StreamOpen, LastCloseForgetsTheClientsDirectDraw)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    Stream& capture = Open(STREAM_CAPTURE);
    ddraw::FireDisplayModeChange();
    EXPECT_EQ(SetState(capture, KSSTATE_PAUSE).status, STATUS_UNSUCCESSFUL);
    Close(capture);
    ddraw::FailNthCall(DD_DXAPI_CLOSEHANDLE, 1);
    ddraw::FailNthCall(DD_DXAPI_CLOSEHANDLE, 2);
    EXPECT_EQ(Close(videoPort).status, STATUS_SUCCESS);
    EXPECT_EQ(ddraw::OpenKernelHandleCount(), 2u);

    // Surfaces count again, and a new client object is taken.
    const DWORD other = ddraw::CreateDirectDraw();
    Stream& reopened = Open(STREAM_VIDEOPORT);
    EXPECT_EQ(SetPortProperty(reopened, KSPROPERTY_VPCONFIG_DDRAWHANDLE, other), STATUS_SUCCESS);
    EXPECT_EQ(SetPortProperty(reopened, KSPROPERTY_VPCONFIG_VIDEOPORTID, port_.id),
              STATUS_SUCCESS);
    Stream& recapture = Open(STREAM_CAPTURE);
    EXPECT_EQ(SetState(recapture, KSSTATE_PAUSE).status, STATUS_SUCCESS);
    EXPECT_EQ(SetState(recapture, KSSTATE_STOP).status, STATUS_SUCCESS);
    Close(recapture);
    Close(reopened);
}

// Given back, the client's objects are forgotten: the next client's
// DirectDraw object and video port are opened anew.
TEST_F(StreamOpen, LastCloseGivesTheKernelHandlesBack)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    Stream& capture = Open(STREAM_CAPTURE);
    Run(capture);
    ASSERT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    Close(capture);
    EXPECT_EQ(ddraw::OpenKernelHandleCount(), 2u);
    Close(videoPort);
    EXPECT_EQ(ddraw::OpenKernelHandleCount(), 0u);
    EXPECT_TRUE(ddraw::Registrations().empty());

    const DWORD other = ddraw::CreateDirectDraw();
    const ddraw::VideoPortRef otherPort = ddraw::CreateVideoPort(other);
    Stream& reopened = Open(STREAM_VIDEOPORT);
    EXPECT_EQ(SetPortProperty(reopened, KSPROPERTY_VPCONFIG_DDRAWHANDLE, other), STATUS_SUCCESS);
    EXPECT_EQ(SetPortProperty(reopened, KSPROPERTY_VPCONFIG_VIDEOPORTID, otherPort.id),
              STATUS_SUCCESS);
    const std::vector<ddraw::DxApiCall> opens = ddraw::CallLog(DD_DXAPI_OPENDIRECTDRAW);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].value, other);
    EXPECT_EQ(opens[1].result, DWORD(DD_OK));
    const std::vector<ddraw::DxApiCall> ports = ddraw::CallLog(DD_DXAPI_OPENVIDEOPORT);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1].result, DWORD(DD_OK));
    Close(reopened);
}

// The capture thread acknowledges its terminate and still runs driver code
// before it ends: the close returns only once it has ended, so that an
// unload right after finds no driver thread, and lets the thread object go.
TEST_F(StreamOpen, CloseWaitsForTheCaptureThreadToEnd)
{
    for (const CaptureKind& kind : {kVideoCapture, kVbiCapture}) {
        Stream& stream = Open(kind.stream);
        const PVOID thread = static_cast<PSTREAM_EXTENSION>(stream.StreamExtension())->ThreadObject;
        ASSERT_NE(thread, nullptr) << kind.name;
        Gate ending;
        kernel::SetThreadEndHook([ending] { ending.Pass(); });
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            Close(stream);
            closed.store(true);
        });
        ASSERT_TRUE(ending.WaitUntilHeld());
        EXPECT_TRUE(
            Eventually([&] { return closed.load() || kernel::IsAwaited(thread); }));
        EXPECT_FALSE(closed.load()) << kind.name << ": the close returned before its thread ended";
        ending.Open();
        closer.join();
        kernel::SetThreadEndHook({});
        EXPECT_EQ(kernel::ObjectReferenceCount(), 0u) << kind.name;
    }
}

// The host cancels an open and a close while the driver carries them out
// (each waits for the capture thread): the cancel routine leaves their
// status alone, the open succeeds and the close does too.
TEST_F(StreamOpen, CancelLeavesOpenAndCloseAlone)
{
    std::vector<NTSTATUS> seen;
    kernel::SetEventResetHook([&](PRKEVENT, bool systemThread) {
        if (systemThread)
            return;
        for (const SRB_COMMAND command : {SRB_OPEN_STREAM, SRB_CLOSE_STREAM})
            for (const Request& request : adapter_->CancelPending(command))
                seen.push_back(request.Srb()->Status);
    });
    const vexsim::host::OpenedStream opened = TryOpen(STREAM_CAPTURE, DefaultFormat(STREAM_CAPTURE));
    ASSERT_EQ(opened.result.status, STATUS_SUCCESS);
    EXPECT_EQ(Close(*opened.stream).status, STATUS_SUCCESS);
    kernel::SetEventResetHook({});
    ASSERT_EQ(seen.size(), 2u) << "cancelled while the open and the close waited";
    for (const NTSTATUS status : seen)
        EXPECT_EQ(status, STATUS_SUCCESS);
}

}  // namespace
}  // namespace capturetest

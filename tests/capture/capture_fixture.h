// The driver in the host with a board, and a capture application's side of
// DirectDraw: a client DirectDraw object with a video port, stepped one
// field at a time by the test, and a surface. Streams open with the
// formats the data intersection makes of the catalogue's own ranges, as an
// application gets them. Virtual time moves one field period before each
// field, so every field has its own arrival time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ksmedia.h"
#include "sim/ddraw/ddraw.h"
#include "sim/host/events.h"
#include "sim/host/intersection.h"
#include "sim/host/master_clock.h"
#include "sim/host/properties.h"
#include "tests/scenario/driver_fixture.h"
#include "tests/support/records.h"

namespace capturetest {

using vextest::BytesOf;
using vextest::RecordOf;
using vexsim::host::Request;
using vexsim::host::RequestResult;
using vexsim::host::Stream;

// A bound for what must happen, not for how fast.
inline constexpr std::chrono::seconds kEventually{60};

// One field, in 100 ns units.
inline constexpr LONGLONG kFieldPeriod = 166833;

// Bytes of a 320 x 240 YUY2 frame and of a VBI frame.
inline constexpr ULONG kFrameBytes = 320 * 240 * 2;
inline constexpr ULONG kVbiBytes = 19200;

// A capture stream with its video port and what DirectDraw makes of it.
struct CaptureKind {
    const char* name;
    ULONG stream;
    ULONG port;
    DWORD device;  // the capture device's kind
    ULONG bytes;   // of one read
    DWORD fieldsPerFrame;
};

inline constexpr CaptureKind kVideoCapture{"video", 0, 1, DDOPENCAPTURE_VIDEO, kFrameBytes, 2};
inline constexpr CaptureKind kVbiCapture{"vbi", 2, 3, DDOPENCAPTURE_VBI, kVbiBytes, 1};

// A readable name for a case of a table over the capture streams.
inline std::string KindName(const ::testing::TestParamInfo<CaptureKind>& info)
{
    return info.param.name;
}

// Polls `condition` until it holds; false when kEventually passed first.
template <typename Condition>
bool Eventually(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + kEventually;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds the first thread that passes it until the test opens it. Copies
// share the one gate.
class Gate {
public:
    void Pass() const
    {
        std::unique_lock<std::mutex> guard(state_->mutex);
        if (state_->entered)
            return;
        state_->entered = true;
        state_->changed.notify_all();
        state_->changed.wait(guard, [&] { return state_->open; });
    }
    bool IsHeld() const
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        return state_->entered && !state_->open;
    }
    bool WaitUntilHeld() const
    {
        std::unique_lock<std::mutex> guard(state_->mutex);
        return state_->changed.wait_for(guard, kEventually, [&] { return state_->entered; });
    }
    void Open() const
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class CaptureTest : public vextest::DriverTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The data range the catalogue gives for the stream.
    std::vector<uint8_t> CatalogueRange(ULONG stream);
    // The format the data intersection makes of `range`.
    std::vector<uint8_t> Intersect(ULONG stream, const std::vector<uint8_t>& range);
    std::vector<uint8_t> DefaultFormat(ULONG stream);

    vexsim::host::OpenedStream TryOpen(ULONG stream, const std::vector<uint8_t>& format);
    Stream& Open(ULONG stream, const std::vector<uint8_t>& format);
    Stream& Open(ULONG stream) { return Open(stream, DefaultFormat(stream)); }
    RequestResult Close(Stream& stream);

    // A video-port configuration set (the VBI set on stream 3) with a
    // 32-bit value, or the value bytes given.
    NTSTATUS SetPortProperty(Stream& stream, ULONG id, const std::vector<uint8_t>& value);
    NTSTATUS SetPortProperty(Stream& stream, ULONG id, ULONG value)
    {
        return SetPortProperty(stream, id, BytesOf(value));
    }
    // The client's DirectDraw handle and video-port ID.
    void ConnectVideoPort(Stream& videoPort);

    RequestResult SetState(Stream& stream, KSSTATE state);
    // Through PAUSE to RUN, as the host steps a stream.
    void Run(Stream& stream);
    Request Read(Stream& stream, ULONG bytes);

    // The capture device of that kind opened last, as DirectDraw sees it.
    vexsim::ddraw::CaptureDeviceView Device(DWORD kind);
    // Waits until that device holds `count` buffers.
    bool WaitUntilHeld(DWORD kind, size_t count);

    // One field period passes and the next field arrives.
    void Fields(DWORD count = 1);
    // When the field of that number arrived, for those that did.
    std::map<DWORD, int64_t> fieldTimes_;

    vexsim::host::Adapter* adapter_ = nullptr;
    DWORD directDraw_ = 0;
    vexsim::ddraw::VideoPortRef port_;
    DWORD surface_ = 0;
};

// Overwrites the bytes of `value` at `offset`.
template <typename T>
void Patch(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Where the fields of a capture format are.
inline constexpr size_t kRcTargetAt = offsetof(KS_DATAFORMAT_VIDEOINFOHEADER, VideoInfoHeader.rcTarget);
inline constexpr size_t kAvgTimePerFrameAt =
    offsetof(KS_DATAFORMAT_VIDEOINFOHEADER, VideoInfoHeader.AvgTimePerFrame);
inline constexpr size_t kBiSizeAt =
    offsetof(KS_DATAFORMAT_VIDEOINFOHEADER, VideoInfoHeader.bmiHeader.biSize);
inline constexpr size_t kBiHeightAt =
    offsetof(KS_DATAFORMAT_VIDEOINFOHEADER, VideoInfoHeader.bmiHeader.biHeight);

// Pool the driver holds now.
size_t DriverPool();

// The decoder's field width as the video-port stream reports it.
DWORD FieldWidth(Stream& videoPort);

// The extended header after a completed read's stream header.
KS_FRAME_INFO VideoFrameInfo(const Request& read);
KS_VBI_FRAME_INFO VbiFrameInfo(const Request& read);

// The decoder's register 0x1B bit 4: VBI lines are sent.
bool VbiOutputOn(vexsim::board::Board& board);

}  // namespace capturetest

// The virtual board with the real driver on it, driven as a capture
// application drives it: the driver loaded into the host, a board from its
// installer text, a client DirectDraw object with a video port stepped one
// field at a time in virtual time, and the streams opened with formats
// the data intersection makes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ksmedia.h"
#include "sim/board/board.h"
#include "sim/board/default_inf.h"
#include "sim/board/renderer.h"
#include "sim/ddraw/ddraw.h"
#include "sim/host/driver.h"
#include "sim/host/events.h"
#include "sim/host/master_clock.h"
#include "sim/host/request.h"
#include "sim/host/stream.h"

namespace vexsim::tool {

struct EngineConfig {
    std::string driverPath;
    // The board's installer INF; by default the one the board ships with
    // (decoder at 0x8A, both inputs composite).
    std::string boardText = std::string(board::DefaultInf());
    int chipId = -1;  // the decoder's identity register, or the board's own
    // Bus faults armed before the driver starts: that many busy answers,
    // and the k-th transaction failing (0: none).
    unsigned i2cBusy = 0;
    uint64_t i2cFailAt = 0;
    // DirectDraw refusals armed before any stream opens: the next open of
    // the DirectDraw object, video port or capture device, and that many
    // capture buffers.
    bool refuseDirectDraw = false;
    bool refuseVideoPort = false;
    bool refuseCaptureDevice = false;
    uint64_t refuseBuffers = 0;
    // The first line of the client's video and VBI surfaces that the port
    // writes, as the client hands it to the driver.
    uint32_t videoSurfaceOrigin = 0;
    uint32_t vbiSurfaceOrigin = 0;
};

// One completed frame, as the client sees it.
struct Frame {
    std::vector<uint8_t> data;
    LONGLONG pictureNumber = 0;
    LONGLONG dropCount = 0;
    ULONG options = 0;
    ULONG vbiFlags = 0;
    LONGLONG presentation = 0;
    LONGLONG duration = 0;
    ULONG bytes = 0;
};

struct CaptureRequest {
    int width = 320;
    int height = 240;
    double fps = 29.97;
    int frames = 10;
    int buffers = 4;
    bool realtime = false;
    int skipAtFrame = -1;  // the port skips four fields before this frame
    // The display mode changes before this frame: the driver flushes and
    // asks for renegotiation, and the client hands it a new surface.
    int modeChangeAtFrame = -1;
    // Frame periods done so far and the frames completed, after each period.
    std::function<void(int periods, const std::vector<Frame>& frames)> progress;
};

class Engine {
public:
    // Empty on success, else a one-line reason.
    std::string Start(const EngineConfig& config);
    // Removes the adapter and unloads the driver.
    ~Engine();

    host::Adapter& Adapter() { return *adapter_; }
    board::Board& Board() { return *board_; }

    // Every read completed during the request's frame periods, in order:
    // YUY2 frames, and reads a flush gave back empty (bytes 0); the empty
    // ones the final stop gives back are left out. Empty string on success.
    std::string CaptureVideo(const CaptureRequest& request, std::vector<Frame>* frames);
    // VBI frames, one a field.
    std::string CaptureVbi(int fields, bool realtime, std::vector<Frame>* frames);

    // Step by step, as a script drives the board.
    struct OpenedStream {
        host::Stream* stream = nullptr;  // null when the open failed
        ULONG frameBytes = 0;            // what one read needs
    };
    // Opens stream `number` with the format the data intersection makes
    // (the capture stream at width x height); a video-port stream is then
    // handed DirectDraw, the port and the surface, a capture stream the
    // master clock.
    std::string OpenStream(ULONG number, int width, int height, OpenedStream* opened);
    // A new surface for the video-port stream, as after a display change.
    std::string NewSurface(host::Stream& port);
    // The port's field clock moves on `count` fields.
    void Fields(int count);
    // Waits up to `limit` until DirectDraw holds `count` buffers for the
    // capture device of that kind; the buffers it holds then.
    size_t WaitUntilHeld(DWORD kind, size_t count, std::chrono::milliseconds limit) const;
    // What the client sees of a completed read.
    static Frame Completed(const host::Request& read, bool vbi);

private:
    host::Stream* Open(ULONG stream, const std::vector<uint8_t>& format, std::string* error);
    std::string ConnectPort(host::Stream& port);
    std::string HandSurface(host::Stream& port);
    std::string ChangeDisplayMode(host::Stream& port, const host::StreamEvent& formatChange);
    void Field(bool realtime);

    std::unique_ptr<host::Driver> driver_;
    std::unique_ptr<board::Board> board_;
    host::Adapter* adapter_ = nullptr;
    DWORD directDraw_ = 0;
    ddraw::VideoPortRef port_;
    DWORD surface_ = 0;
    ULONG surfacePitch_[2] = {0, 0};  // video, VBI
    EngineConfig config_;
    host::MasterClock clock_;
    std::shared_ptr<board::Renderer> renderer_;
};

// The name of a status code the driver or host answers.
std::string StatusName(NTSTATUS status);

}  // namespace vexsim::tool

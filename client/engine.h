// The virtual board with the real driver on it, driven as a capture
// application drives it: the driver loaded into the host, a board from its
// installer text, a client DirectDraw object with a video port stepped one
// field at a time, and the streams opened with formats the data
// intersection makes.
//
// The kernel's clock runs in virtual time: each field moves it on by one
// field period, and after every step the engine waits until the platform
// has come to rest (sim/kernel/rest.h), so the driver's threads do the
// same work at the same field in every run. In real time the fields are
// also paced against the wall clock.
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
#include "client/names.h"
#include "client/pacer.h"
#include "client/y4m.h"

namespace vexsim::tool {

struct EngineConfig {
    std::string driverPath;
    // The board's installer INF; by default the one the board ships with
    // (decoder at 0x8A, both inputs composite).
    std::string boardText = std::string(board::DefaultInf());
    board::inf::Family family = board::inf::Family::Nt;  // whose installer installs it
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
    // What each input carries when not the INF's SourceN ("pattern:NAME" or
    // a video file), its caption file (.srt or .scc, else the board's own
    // caption), and whether a clip plays once (board_sources.h).
    std::string sources[board::kDecoderInputs];
    std::string captions[board::kDecoderInputs];
    bool sourceOnce = false;
};

// One completed read, as the client sees it. `data` points at the read's
// buffer and is valid only during the call that hands the frame over.
struct Frame {
    const uint8_t* data = nullptr;
    ULONG bytes = 0;  // DataUsed: 0 for a read a flush gave back
    LONGLONG pictureNumber = 0;
    LONGLONG dropCount = 0;
    ULONG options = 0;
    ULONG vbiFlags = 0;
    KS_VBIINFOHEADER vbiInfo{};  // VBI: meaningful with KS_VBI_FLAG_VBIINFOHEADER_CHANGE
    LONGLONG presentation = 0;  // 100 ns units
    LONGLONG duration = 0;
};

// What a capture asks for; the callbacks run on the calling thread.
struct CaptureRequest {
    int width = 320;
    int height = 240;
    unsigned fieldsPerFrame = 2;  // the frame rate: the port's fields a frame
    int frames = 10;  // frame periods the capture lasts; 0: until interrupted
    int buffers = 4;  // reads kept with the driver
    bool realtime = false;
    int skipAtFrame = -1;  // the port loses two frames' fields before this frame
    // The display mode changes before this frame: the driver flushes and
    // asks for renegotiation, and the client hands it a new surface.
    int modeChangeAtFrame = -1;

    // Once the streams run, before the first field: the frame's layout in
    // the buffers and the fields a frame spans. An error stops the capture.
    std::function<std::string(const FrameLayout&, unsigned fieldsPerFrame)> started;
    // Every read completed while the capture runs, in order; an error
    // stops the capture.
    std::function<std::string(const Frame&)> frame;
    // After each frame period.
    std::function<void(int periods)> progress;
    // Asked after every field: true ends the capture there.
    std::function<bool()> interrupted;
};

struct CaptureResult {
    std::string error;        // empty when the capture ran
    int periods = 0;          // frame periods (VBI: fields) run
    unsigned frames = 0;      // reads that came back with data
    unsigned emptyReads = 0;  // reads a flush gave back empty
    LONGLONG drops = 0;       // as the last frame counts them
    uint64_t refusedBuffers = 0;  // buffers DirectDraw refused meanwhile
    bool interrupted = false;
};

class Engine {
public:
    // Empty on success, else a one-line reason.
    std::string Start(const EngineConfig& config);
    // Removes the adapter and unloads the driver.
    ~Engine();

    host::Adapter& Adapter() { return *adapter_; }
    board::Board& Board() { return *board_; }
    // Whether Start failed on an input's source or caption file, and what
    // a caption file's reading changed.
    bool SourceRefused() const { return sourceRefused_; }
    const std::vector<std::string>& SourceWarnings() const { return sourceWarnings_; }
    // The board's picture source (null before Start).
    const board::Renderer* Renderer() const { return renderer_.get(); }

    // The video-port and capture streams through ACQUIRE, PAUSE and RUN,
    // `request.frames` frame periods of fields, then STOP and close; the
    // empty reads the final stop gives back are not handed over.
    CaptureResult CaptureVideo(const CaptureRequest& request);
    // The same for VBI: one VBI frame a field, `fields` fields.
    CaptureResult CaptureVbi(int fields, bool realtime,
                             const std::function<std::string(const Frame&)>& frame,
                             const std::function<void(int fields)>& progress,
                             const std::function<bool()>& interrupted);

    // Step by step, as a script drives the board.
    struct OpenedStream {
        host::Stream* stream = nullptr;  // null when the open failed
        ULONG frameBytes = 0;            // what one read needs
        std::vector<uint8_t> format;     // what the intersection made
    };
    // Opens stream `number` with the format the data intersection makes
    // (the capture stream at width x height and fps); a video-port stream
    // is then handed DirectDraw, the port and the surface, a capture stream
    // the master clock.
    std::string OpenStream(ULONG number, int width, int height, OpenedStream* opened,
                           double fps = 29.97);
    // The capture format the data intersection makes for that size and
    // rate, and a frame's layout and bytes in it.
    std::string CaptureFormatFor(int width, int height, double fps, std::vector<uint8_t>* format,
                                 FrameLayout* layout, ULONG* frameBytes);
    // A new surface for the video-port stream, as after a display change.
    std::string NewSurface(host::Stream& port);
    // The port's field clock moves on `count` fields, paced against the
    // wall clock when `realtime`.
    std::string Fields(int count, bool realtime = false);
    // The port loses `count` fields before its next one.
    void SkipFields(unsigned count) { ddraw::SkipFields(port_, count); }
    // The master clock the capture stream reads.
    host::MasterClock& Clock() { return clock_; }
    // Waits until the platform is at rest; empty, or why it never came.
    std::string Settle();
    // What the client sees of a completed read (data: the read's own).
    static Frame Completed(const host::Request& read, const uint8_t* data, bool vbi);

private:
    host::Stream* Open(ULONG stream, const std::vector<uint8_t>& format, std::string* error);
    std::string ConnectPort(host::Stream& port);
    std::string HandSurface(host::Stream& port);
    std::string ChangeDisplayMode(host::Stream& port, const host::StreamEvent& formatChange);
    std::string Field(bool realtime);
    std::string WhyPauseFailed() const;
    uint64_t TakeRefusedBuffers();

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
    bool sourceRefused_ = false;
    std::vector<std::string> sourceWarnings_;
    FieldPacer pacer_;
};

}  // namespace vexsim::tool

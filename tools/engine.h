// The virtual board with the real driver on it, driven as a capture
// application drives it: the driver loaded into the host, a board from its
// installer text, a client DirectDraw object with a video port stepped one
// field at a time in virtual time, and the streams opened with formats
// the data intersection makes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ksmedia.h"
#include "sim/board/board.h"
#include "sim/board/renderer.h"
#include "sim/ddraw/ddraw.h"
#include "sim/host/driver.h"
#include "sim/host/request.h"
#include "sim/host/stream.h"

namespace vexsim::tool {

// The board the tool builds when no installer text is given: decoder at
// 0x8A, both inputs composite.
extern const char kDefaultBoard[];

struct EngineConfig {
    std::string driverPath;
    std::string boardText = kDefaultBoard;
    int chipId = -1;  // the decoder's identity register, or the board's own
    // Bus faults armed before the driver starts: that many busy answers,
    // and the k-th transaction failing (0: none).
    unsigned i2cBusy = 0;
    uint64_t i2cFailAt = 0;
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
    std::function<void(int)> progress;  // frames done so far, after each
};

class Engine {
public:
    // Empty on success, else a one-line reason.
    std::string Start(const EngineConfig& config);
    // Removes the adapter and unloads the driver.
    ~Engine();

    host::Adapter& Adapter() { return *adapter_; }
    board::Board& Board() { return *board_; }

    // Video frames of the request, YUY2; empty string on success.
    std::string CaptureVideo(const CaptureRequest& request, std::vector<Frame>* frames);
    // VBI frames, one a field.
    std::string CaptureVbi(int fields, bool realtime, std::vector<Frame>* frames);

private:
    host::Stream* Open(ULONG stream, const std::vector<uint8_t>& format, std::string* error);
    std::string ConnectPort(host::Stream& port);
    void Field(bool realtime);

    std::unique_ptr<host::Driver> driver_;
    std::unique_ptr<board::Board> board_;
    host::Adapter* adapter_ = nullptr;
    DWORD directDraw_ = 0;
    ddraw::VideoPortRef port_;
    DWORD surface_ = 0;
    std::shared_ptr<board::Renderer> renderer_;
};

// The name of a status code the driver or host answers.
std::string StatusName(NTSTATUS status);

}  // namespace vexsim::tool

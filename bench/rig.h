// The benchmark rig: the real driver module in the host with one or more
// boards, each with a client DirectDraw object, video port and surface, and
// the capture streams opened the way a capture application opens them.
// Every step that fails aborts the run with a message: a figure is only
// reported when the path it measures worked.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/renderer.h"
#include "sim/ddraw/ddraw.h"
#include "sim/host/driver.h"
#include "sim/host/master_clock.h"
#include "sim/host/request.h"
#include "sim/host/stream.h"

namespace vexbench {

// One field, in 100 ns units.
inline constexpr long long kFieldPeriod = 166833;
inline constexpr unsigned kVbiBytes = 19200;

[[noreturn]] void Fail(const std::string& what);

// Monotonic time in ns, and the CPU time of the whole process in ns.
int64_t NowNs();
int64_t ProcessCpuNs();

// The whole process's CPU time and context switches (getrusage: every
// thread, the ended ones included).
struct Usage {
    int64_t cpuNs = 0;
    int64_t contextSwitches = 0;
};
Usage ProcessUsage();

// A read as its client saw it come back: the picture it carries and when
// the client's thread ran again after its wait.
struct ClientWake {
    LONGLONG picture = 0;
    int64_t atNs = 0;
};

// One adapter on its own board (decoder at 0x8A, both inputs composite),
// with its DirectDraw objects. The board's decoder renders the port's
// pictures (colour bars on input 0, or the video file `clip`, looped).
class Board {
public:
    explicit Board(vexsim::host::Driver& driver, const std::string& clip = {});
    ~Board();

    vexsim::host::Adapter& Adapter() { return *adapter_; }
    vexsim::board::Board& Hardware() { return *board_; }
    vexsim::ddraw::VideoPortRef Port() const { return port_; }
    const vexsim::board::Renderer& Renderer() const { return *renderer_; }

    // The streams, opened with the formats the data intersection makes:
    // the video-port stream (connected to the port) with the capture stream
    // at width x height YUY2, and, when asked, the VBI video-port and VBI
    // streams. All are walked to RUN.
    void OpenVideo(int width, int height);
    void OpenVbi();
    // The parts of OpenVideo, without the walk to RUN.
    void OpenVideoPort();
    void OpenCapture(int width, int height);
    vexsim::host::Stream& Capture() { return *capture_; }
    vexsim::host::Stream& Vbi() { return *vbi_; }
    unsigned FrameBytes() const { return frameBytes_; }

    // Stops and closes every stream opened.
    void CloseAll();

    // The open capture device of that kind on this board's port.
    vexsim::ddraw::CaptureDeviceView Device(DWORD kind) const;

private:
    vexsim::host::Stream* Open(unsigned stream, const std::vector<uint8_t>& format);
    void Connect(vexsim::host::Stream& port);
    std::vector<uint8_t> Format(unsigned stream, const std::vector<uint8_t>& range);
    std::vector<uint8_t> CatalogueRange(unsigned stream);

    vexsim::host::Driver& driver_;
    std::unique_ptr<vexsim::board::Board> board_;
    std::shared_ptr<vexsim::board::Renderer> renderer_;
    vexsim::host::Adapter* adapter_ = nullptr;
    DWORD directDraw_ = 0;
    vexsim::ddraw::VideoPortRef port_;
    DWORD surface_ = 0;
    vexsim::host::MasterClock clock_;
    std::vector<vexsim::host::Stream*> opened_;  // in the order opened
    vexsim::host::Stream* videoPort_ = nullptr;
    vexsim::host::Stream* capture_ = nullptr;
    vexsim::host::Stream* vbi_ = nullptr;
    unsigned frameBytes_ = 0;
};

// The driver loaded into the host, real time, and the boards on it.
class Rig {
public:
    explicit Rig(size_t boards = 1, const std::string& clip = {});
    ~Rig();

    Board& At(size_t index) { return *boards_.at(index); }
    size_t Count() const { return boards_.size(); }
    vexsim::host::Driver& Driver() { return *driver_; }

private:
    std::unique_ptr<vexsim::host::Driver> driver_;
    std::vector<std::unique_ptr<Board>> boards_;
};

// The reads of one stream in flight: sent, waited for oldest first, sent
// again. Like a capture application, the client owns its frame buffers and
// hands the host the same ones again; the host uses them in place.
class ReadQueue {
public:
    ReadQueue(vexsim::host::Stream& stream, unsigned bytes) : stream_(stream), bytes_(bytes) {}

    void Send(size_t count);
    const vexsim::host::Request& Oldest() const { return queue_.front(); }
    // Waits for the oldest read and notes when the thread ran again;
    // aborts when it fails or never comes.
    vexsim::host::Request WaitOldest();
    // The picture number the driver gave a completed read.
    LONGLONG PictureOf(const vexsim::host::Request& read) const;
    // Every read waited for, in order.
    const std::vector<ClientWake>& Wakes() const { return wakes_; }
    // The oldest read completed: it leaves the queue and a new one is sent.
    void Recycle();
    // Stops the stream: the reads still in flight come back.
    void StopAndWait();
    // The client's buffers of the reads in flight, oldest first.
    std::deque<std::vector<uint8_t>>& Buffers() { return buffers_; }

private:
    vexsim::host::Stream& stream_;
    unsigned bytes_;
    std::deque<vexsim::host::Request> queue_;
    std::deque<std::vector<uint8_t>> buffers_;  // of the reads in queue_, in order
    std::vector<ClientWake> wakes_;
    void SendWith(std::vector<uint8_t> buffer);
};

// Waits (polling) until the capture devices of that kind hold `count`
// buffers in all.
void WaitUntilHeld(DWORD kind, size_t count);

// Latencies in ns from DirectDraw setting a filled buffer's event to the
// client's thread running again with the read that carried it, matched
// within one stream: the device's buffers by field, the client's reads by
// the picture number the driver made of that field.
std::vector<int64_t> Latencies(const std::vector<vexsim::ddraw::BufferReturn>& returns,
                               const vexsim::ddraw::CaptureDeviceView& device,
                               const std::vector<ClientWake>& wakes);

// The q-quantile (0..1) of the values, sorted in place.
double Quantile(std::vector<int64_t>& values, double q);

}  // namespace vexbench

/*
 * Builds a complete capture path in one process and takes timings from it. A Rig loads the driver
 * and puts Boards on it; each Board starts an adapter, negotiates a format per stream, opens the
 * streams and walks them to RUN. A ReadQueue then cycles buffers through one stream and stamps
 * each wake-up, and Latencies joins those stamps to DirectDraw's log of returned buffers by
 * picture number. Teardown runs the other way: streams, renderer, adapter, driver. A failed check
 * ends in Fail, so later steps can rely on the earlier ones.
 */
#include "bench/rig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <unordered_map>
#include <thread>

#include "platform/ksmedia.h"
#include "sim/board/default_inf.h"
#include "sim/board/input_sources.h"
#include "sim/host/adapter.h"
#include "sim/host/intersection.h"
#include "sim/host/properties.h"
#include "sim/kernel/clock.h"
#include "streams/stream_extension.h"

namespace vexbench {

using namespace vexsim;

namespace {

// Bounds each wait on a read and the polling in WaitUntilHeld, so a stalled stream ends the run
// with a message instead of hanging it.
constexpr std::chrono::seconds kAnswerWithin{60};

// Raises the stream one state at a time, in the order ACQUIRE, PAUSE, RUN, and aborts at the first
// state it refuses.
void Walk(host::Stream& stream)
{
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        const NTSTATUS status = stream.SetState(state).status;
        if (status != STATUS_SUCCESS)
            Fail("stream " + std::to_string(stream.StreamNumber()) + " refused state " +
                 std::to_string(state));
    }
}

}  // namespace

// Ends in abort, which unwinds nothing: the destructors of Board and Rig don't run, so streams
// stay open and the driver stays loaded until the process is gone.
void Fail(const std::string& what)
{
    std::fprintf(stderr, "vexbench: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Uses the steady clock, so a change of wall time can't distort a difference. Latencies subtracts
// DirectDraw's event times from these values, which only works while both come from the same
// clock.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Usage ProcessUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& t) {
        // Widens to 64 bits before multiplying: 2 s and 500000 us give 2500000000 ns, more than 32
        // bits hold.
        return int64_t{t.tv_sec} * 1000000000 + int64_t{t.tv_usec} * 1000;
    };
    // CPU time is user plus system; switches are the voluntary ones (a thread blocked) plus the
    // involuntary ones (it was preempted).
    return {ns(usage.ru_utime) + ns(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
}

int64_t ProcessCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The order matters: the adapter needs the board's device object, the renderer needs the port, and
// the clip must be in the renderer's configuration before that is installed. An empty clip skips
// both the crossbar route and the source.
Board::Board(host::Driver& driver, const std::string& clip) : driver_(driver)
{
    board::BoardConfig config;
    config.decoderAddress = 0x8A;
    board::BuiltBoard built = board::BuildBoard(board::DefaultInf(), config);
    if (!built.board)
        Fail("the installer INF does not install");
    board_ = std::move(built.board);
    host::AdapterConfig adapterConfig;
    adapterConfig.physicalDeviceObject = board_->PhysicalDeviceObject();
    adapter_ = driver_.AddAdapter(adapterConfig);
    if (adapter_ == nullptr || adapter_->Startup().initialize.status != STATUS_SUCCESS)
        Fail("the adapter did not start");
    if (!clip.empty()) {
        // The clip's input through the crossbar, as a capture application routes it.
        KSPROPERTY_CROSSBAR_ROUTE_S route{};
        route.Property.Set = PROPSETID_VIDCAP_CROSSBAR;
        route.Property.Id = KSPROPERTY_CROSSBAR_ROUTE;
        route.Property.Flags = KSPROPERTY_TYPE_SET;
        route.IndexInputPin = 0;
        route.IndexOutputPin = 0;
        std::vector<uint8_t> bytes(sizeof route);
        std::memcpy(bytes.data(), &route, sizeof route);
        // The route structure is passed twice, once as the property record and once as its value,
        // because it holds the property header and the pin numbers together.
        if (host::SendDeviceProperty(*adapter_, bytes, bytes).result.status != STATUS_SUCCESS)
            Fail("the crossbar did not route input 0");
    }
    directDraw_ = ddraw::CreateDirectDraw();
    port_ = ddraw::CreateVideoPort(directDraw_);
    surface_ = ddraw::CreateSurface(directDraw_);
    board::RendererConfig renderer = board::ConfigFromBoard(*board_);
    // OpenSource reports failure through a non-empty string and otherwise fills in input 0 of the
    // configuration.
    if (!clip.empty())
        if (std::string error = board::OpenSource(clip, false, &renderer.inputs[0]); !error.empty())
            Fail("input 0: " + error);
    renderer_ = board::InstallRenderer(*board_, port_, renderer);
    clock_.SetTime(0);
}

Board::~Board()
{
    // Closing streams goes through adapter_, so it has to come before RemoveAdapter. board_ is a
    // member and is destroyed only after this body, so it outlasts the adapter started on its
    // device object.
    CloseAll();
    board::UninstallRenderer(port_);
    driver_.RemoveAdapter(adapter_);
}

// Matches the port as well as the kind, since with several boards there can be an open device of
// the same kind for each. The view is returned by value, so call again for fresh state.
ddraw::CaptureDeviceView Board::Device(DWORD kind) const
{
    for (const ddraw::CaptureDeviceView& view : ddraw::CaptureDevices())
        if (view.kind == kind && view.open && view.port == port_)
            return view;
    Fail("no open capture device on the board's port");
}

std::vector<uint8_t> Board::CatalogueRange(unsigned stream)
{
    const std::vector<uint8_t>& catalogue = adapter_->StreamCatalogue();
    HW_STREAM_INFORMATION entry;
    // The catalogue is one header followed by an array of entries, so stream 2 starts after the
    // header and two entries. The check below requires the whole entry to fit before it is copied
    // out.
    const size_t at = sizeof(HW_STREAM_HEADER) + stream * sizeof(HW_STREAM_INFORMATION);
    if (catalogue.size() < at + sizeof entry)
        Fail("the catalogue has no stream " + std::to_string(stream));
    std::memcpy(&entry, catalogue.data() + at, sizeof entry);
    // Takes the first format range only, with the length the range itself states. The caller gets
    // its own copy, which OpenCapture edits without touching the driver's table.
    const auto* range = reinterpret_cast<const uint8_t*>(entry.StreamFormatsArray[0]);
    return std::vector<uint8_t>(range, range + entry.StreamFormatsArray[0]->FormatSize);
}

std::vector<uint8_t> Board::Format(unsigned stream, const std::vector<uint8_t>& range)
{
    const host::IntersectionReply reply = host::SendDataIntersection(*adapter_, stream, range, 512);
    if (reply.result.status != STATUS_SUCCESS)
        Fail("no format for stream " + std::to_string(stream));
    std::vector<uint8_t> format = reply.format;
    // Cuts the reply to the bytes the driver reported, so the stream is opened with exactly the
    // format it produced.
    format.resize(reply.result.actualBytesTransferred);
    return format;
}

host::Stream* Board::Open(unsigned stream, const std::vector<uint8_t>& format)
{
    const host::OpenedStream opened = adapter_->OpenStream(stream, format);
    if (opened.result.status != STATUS_SUCCESS || opened.stream == nullptr)
        Fail("stream " + std::to_string(stream) + " did not open");
    // Every stream opened is recorded here; CloseAll finds them through this list, including the
    // VBI port stream that no member points to.
    opened_.push_back(opened.stream);
    return opened.stream;
}

// Hands the port stream the DirectDraw object, the video port and the surface, one property each.
// The VBI port takes the same three ids under its own property set.
void Board::Connect(host::Stream& port)
{
    const GUID& set = port.StreamNumber() == STREAM_VPVBI ? KSPROPSETID_VPVBIConfig
                                                          : KSPROPSETID_VPConfig;
    const struct {
        ULONG id;
        ULONG value;
    } handed[] = {{KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_},
                  {KSPROPERTY_VPCONFIG_VIDEOPORTID, port_.id},
                  {KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE, surface_}};
    for (const auto& item : handed) {
        std::vector<uint8_t> value(sizeof item.value);
        std::memcpy(value.data(), &item.value, sizeof item.value);
        if (host::SendStreamProperty(port, host::PropertyRecord(set, item.id, KSPROPERTY_TYPE_SET),
                                     value)
                .result.status != STATUS_SUCCESS)
            Fail("the video-port stream refused property " + std::to_string(item.id));
    }
}

void Board::OpenVideoPort()
{
    videoPort_ = Open(STREAM_VIDEOPORT, Format(STREAM_VIDEOPORT, CatalogueRange(STREAM_VIDEOPORT)));
    Connect(*videoPort_);
}

void Board::OpenCapture(int width, int height)
{
    std::vector<uint8_t> range = CatalogueRange(STREAM_CAPTURE);
    KS_DATARANGE_VIDEO video;
    // Copies the fixed part out, edits it and writes it back, leaving any bytes of the range
    // beyond it as they were.
    std::memcpy(&video, range.data(), sizeof video);
    video.VideoInfoHeader.bmiHeader.biWidth = width;
    video.VideoInfoHeader.bmiHeader.biHeight = height;
    video.VideoInfoHeader.AvgTimePerFrame = 333667;  // 29.97 frames a second
    std::memcpy(range.data(), &video, sizeof video);
    const std::vector<uint8_t> format = Format(STREAM_CAPTURE, range);
    KS_DATAFORMAT_VIDEOINFOHEADER chosen;
    std::memcpy(&chosen, format.data(), sizeof chosen);
    frameBytes_ = chosen.VideoInfoHeader.bmiHeader.biSizeImage;
    // YUY2 takes two bytes a pixel, so 720 x 480 must give 691200. Reads are sized from this
    // value, so a different choice by the driver aborts here.
    if (frameBytes_ != static_cast<unsigned>(width * height * 2))
        Fail("the intersection chose another frame size");
    capture_ = Open(STREAM_CAPTURE, format);
    // The stream is given the address of clock_, a member, so the Board must stay in place while
    // the stream is open.
    if (capture_->IndicateMasterClock(&clock_).status != STATUS_SUCCESS)
        Fail("the capture stream refused the master clock");
}

void Board::OpenVideo(int width, int height)
{
    // Both streams are open before either is started, and the port stream reaches RUN before the
    // capture stream that it feeds.
    OpenVideoPort();
    OpenCapture(width, height);
    Walk(*videoPort_);
    Walk(*capture_);
}

void Board::OpenVbi()
{
    host::Stream* vbiPort = Open(STREAM_VPVBI, Format(STREAM_VPVBI, CatalogueRange(STREAM_VPVBI)));
    Connect(*vbiPort);
    vbi_ = Open(STREAM_VBI, Format(STREAM_VBI, CatalogueRange(STREAM_VBI)));
    Walk(*vbiPort);
    Walk(*vbi_);
}

void Board::CloseAll()
{
    // Data streams first, then the video-port streams, each stopped first.
    std::vector<host::Stream*> order;
    for (host::Stream* stream : opened_)
        if (stream == capture_ || stream == vbi_)
            order.push_back(stream);
    for (host::Stream* stream : opened_)
        if (stream != capture_ && stream != vbi_)
            order.push_back(stream);
    for (host::Stream* stream : order) {
        stream->SetState(KSSTATE_STOP);
        adapter_->CloseStream(stream);
    }
    // Emptying the list makes a second call harmless, as happens when a caller closes the streams
    // before the destructor does.
    opened_.clear();
    videoPort_ = capture_ = vbi_ = nullptr;
}

Rig::Rig(size_t boards, const std::string& clip)
{
    kernel::UseRealTime();
    ddraw::Reset();
    // Latency pairs every buffer a run returns with the client's wake-up:
    // the returns of a whole run stay in the log.
    ddraw::LogLimits limits;
    limits.returnsPerDevice = size_t{1} << 24;
    ddraw::SetLogLimits(limits);
    std::string error;
    driver_ = host::Driver::Load(VEXCAP_MODULE_PATH, {}, &error);
    if (!driver_ || !driver_->IsRegistered())
        Fail("cannot load the driver: " + error);
    for (size_t i = 0; i < boards; ++i)
        boards_.push_back(std::make_unique<Board>(*driver_, clip));
}

Rig::~Rig()
{
    // Boards refer to the driver and remove their adapters from it, so they go before Unload,
    // whose result then shows whether everything was given back.
    boards_.clear();
    if (!driver_->Unload())
        Fail("the driver left pool or a thread behind");
    driver_.reset();
    ddraw::Reset();
}

void ReadQueue::Send(size_t count)
{
    for (size_t i = 0; i < count; ++i)
        SendWith(std::vector<uint8_t>(bytes_));
}

void ReadQueue::SendWith(std::vector<uint8_t> buffer)
{
    host::DataParameters data;
    data.clientMemory = buffer.data();
    data.clientBytes = static_cast<ULONG>(buffer.size());
    // Moving the vector keeps its heap block, so the address stored in data above stays valid
    // while the read is in flight. buffers_ and queue_ grow together to stay paired by position.
    buffers_.push_back(std::move(buffer));
    queue_.push_back(stream_.SendDataAsync(SRB_READ_DATA, data));
}

// Needs a read in the queue. The read stays at the front until Recycle, so each wait should be
// followed by one; a second wait would record the same read twice.
host::Request ReadQueue::WaitOldest()
{
    const host::Request& oldest = queue_.front();
    if (!oldest.Wait(kAnswerWithin))
        Fail("a read never completed");
    // The time is taken straight after the wait, before the status check and the header copy, so
    // neither adds to the latency. The picture number is filled in afterwards.
    wakes_.push_back({0, NowNs()});
    if (oldest.Result().status != STATUS_SUCCESS)
        Fail("a read failed");
    wakes_.back().picture = PictureOf(oldest);
    return oldest;
}

LONGLONG ReadQueue::PictureOf(const host::Request& read) const
{
    // The picture number sits at the same place in both frame records.
    KS_FRAME_INFO info;
    std::memcpy(&info, read.StreamHeader() + 1, sizeof info);
    return info.PictureNumber;
}

void ReadQueue::Recycle()
{
    queue_.pop_front();
    // The buffer is moved out before its slot is popped, then sent again at the back, so the
    // number in flight stays the same and no frame memory is allocated.
    std::vector<uint8_t> buffer = std::move(buffers_.front());
    buffers_.pop_front();
    SendWith(std::move(buffer));
}

void ReadQueue::StopAndWait()
{
    stream_.SetState(KSSTATE_STOP);
    // The host writes into the buffers in place, so each read must be back before they are freed.
    // Its status isn't checked, as a stop may end a read without a frame.
    for (const host::Request& read : queue_)
        if (!read.Wait(kAnswerWithin))
            Fail("a read never came back at the stop");
    queue_.clear();
    buffers_.clear();
}

void WaitUntilHeld(DWORD kind, size_t count)
{
    const auto end = std::chrono::steady_clock::now() + kAnswerWithin;
    for (;;) {
        size_t held = 0;
        for (const ddraw::CaptureDeviceView& device : ddraw::CaptureDevices())
            if (device.kind == kind && device.open)
                held += device.held.size();
        // The sum runs over every open device of the kind, across boards: two boards with 4
        // buffers each need a count of 8. Only an exact match ends the wait.
        if (held == count)
            return;
        if (std::chrono::steady_clock::now() > end)
            Fail("DirectDraw never held the buffers");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::vector<int64_t> Latencies(const std::vector<ddraw::BufferReturn>& returns,
                               const ddraw::CaptureDeviceView& device,
                               const std::vector<ClientWake>& wakes)
{
    // The driver numbers a picture by its field over the fields a picture
    // takes; a device fills one buffer a field at most.
    if (ddraw::DroppedFromLogs().returns > 0)
        Fail("DirectDraw's log dropped buffer returns the latency needs");
    // Integer division maps fields to pictures: with everyNFields at 2, field 7 becomes picture 3.
    // A value of 0 is treated as 1, which also avoids dividing by zero.
    const int64_t fieldsPerPicture = device.everyNFields > 0 ? device.everyNFields : 1;
    std::unordered_map<int64_t, int64_t> setAt;
    for (const ddraw::BufferReturn& back : returns)
        if (back.capture == device.handle && back.result == DD_OK)
            setAt[back.fieldNumber / fieldsPerPicture] = back.eventSetNs;
    std::vector<int64_t> latencies;
    latencies.reserve(wakes.size());
    for (const ClientWake& wake : wakes) {
        // A wake with no matching return is skipped, so the result can be shorter than wakes.
        const auto found = setAt.find(wake.picture);
        if (found != setAt.end())
            latencies.push_back(wake.atNs - found->second);
    }
    return latencies;
}

double Quantile(std::vector<int64_t>& values, double q)
{
    // Must come first: size() - 1 below would wrap around on an empty vector.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Picks the nearest rank without interpolating: for 10 values and q 0.95, 0.95 * 9 + 0.5 is
    // 9.05, so index 9, the largest. The min keeps the index inside the vector.
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * (values.size() - 1) + 0.5));
    return static_cast<double>(values[at]);
}

}  // namespace vexbench

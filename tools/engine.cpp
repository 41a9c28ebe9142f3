/*
 * Runs the driver against a simulated board, DirectDraw and virtual clock, and collects the video
 * or VBI frames it delivers. Start must succeed first, because it sets the adapter, video port and
 * surface that the other methods use. A capture then agrees formats by data intersection, connects
 * the video-port side, opens the stream that is read and walks the streams to RUN. From there a
 * queue of reads is kept full while Field advances time and the port together, and each finished
 * read becomes a Frame. Failures travel as text, with an empty string for success. OpenStream,
 * NewSurface, Fields and WaitUntilHeld offer the same steps singly to callers that drive their own
 * sequence.
 */
#include "tools/engine.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>
#include <thread>

#include "sim/host/adapter.h"
#include "sim/host/intersection.h"
#include "sim/host/master_clock.h"
#include "sim/host/properties.h"
#include "sim/kernel/clock.h"
#include "streams/stream_extension.h"
#include "tools/refusal_cause.h"

namespace vexsim::tool {

namespace {

// One field, in 100 ns units.
constexpr LONGLONG kFieldPeriod = 166833;
// The size of each VBI read, and the frameBytes that OpenStream reports for streams other than
// capture.
constexpr ULONG kVbiBytes = 19200;
// WaitUntilHeld measures this on the steady clock, so the wait ends even though virtual time
// stands still meanwhile.
constexpr std::chrono::seconds kAnswerWithin{60};
// How long the client lets the driver retry buffers DirectDraw refuses.
constexpr std::chrono::milliseconds kWhileRefused{20};

std::string Hex(ULONG value)
{
    // "0x", eight digits and the terminator take 11 bytes, so the text always fits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

std::string StatusName(NTSTATUS status)
{
    switch (status) {
// The # operator quotes the argument before it is expanded, so the text is the constant's name and
// not its number.
#define NAME(code) \
    case code:     \
        return #code;
        NAME(STATUS_SUCCESS)
        NAME(STATUS_TIMEOUT)
        NAME(STATUS_PENDING)
        NAME(STATUS_BUFFER_OVERFLOW)
        NAME(STATUS_NO_DATA_DETECTED)
        NAME(STATUS_UNSUCCESSFUL)
        NAME(STATUS_NOT_IMPLEMENTED)
        NAME(STATUS_INVALID_HANDLE)
        NAME(STATUS_INVALID_PARAMETER)
        NAME(STATUS_NO_SUCH_DEVICE)
        NAME(STATUS_INVALID_DEVICE_REQUEST)
        NAME(STATUS_MORE_PROCESSING_REQUIRED)
        NAME(STATUS_BUFFER_TOO_SMALL)
        NAME(STATUS_OBJECT_NAME_NOT_FOUND)
        NAME(STATUS_INSUFFICIENT_RESOURCES)
        NAME(STATUS_NOT_SUPPORTED)
        NAME(STATUS_CANCELLED)
        NAME(STATUS_NO_MATCH)
#undef NAME
    case host::kStatusNotFound:
        // Written out because NAME would quote the host:: qualifier along with the constant.
        return "STATUS_NOT_FOUND";
    default:
        return Hex(static_cast<ULONG>(status));
    }
}

std::string Engine::Start(const EngineConfig& config)
{
    // These two calls take no engine: the state they set belongs to the process, and the
    // destructor puts it back. They come first so that the board and the driver start on virtual
    // time with a fresh DirectDraw.
    kernel::UseVirtualTime();
    ddraw::Reset();
    board::BoardConfig boardConfig;
    boardConfig.decoderAddress = 0x8A;
    // A negative chipId keeps the BoardConfig default. Otherwise the low eight bits count, so
    // 0x122 would become 0x22.
    if (config.chipId >= 0)
        boardConfig.identity = static_cast<uint8_t>(config.chipId);
    board::BuiltBoard built = board::BuildBoard(config.boardText, boardConfig);
    if (!built.board) {
        std::ostringstream error;
        // Only the first error is spelled out: three errors give the first one and "(and 2 more)".
        // This relies on BuildBoard reporting at least one error whenever it returns no board.
        error << "the board's INF does not install: " << built.errors.front();
        if (built.errors.size() > 1)
            error << " (and " << built.errors.size() - 1 << " more)";
        return error.str();
    }
    board_ = std::move(built.board);
    // Both bus faults are set before the driver loads, so that any bus traffic during Startup
    // already meets them. Zero or less leaves the bus alone.
    if (config.i2cBusy > 0)
        board_->Bus().AnswerBusy(config.i2cBusy);
    if (config.i2cFailAt > 0)
        board_->Bus().FailTransaction(config.i2cFailAt);

    std::string error;
    driver_ = host::Driver::Load(config.driverPath, {}, &error);
    if (!driver_)
        return "cannot load the driver: " + error;
    // Loading and registering fail separately: a driver can be loaded here and still have an error
    // to report. It stays in driver_, so the destructor unloads it.
    if (!driver_->IsRegistered())
        return "the driver did not register: " + driver_->RegistrationError();
    host::AdapterConfig adapterConfig;
    adapterConfig.physicalDeviceObject = board_->PhysicalDeviceObject();
    adapter_ = driver_->AddAdapter(adapterConfig);
    if (adapter_ == nullptr)
        return "the host did not add the adapter";
    const NTSTATUS status = adapter_->Startup().initialize.status;
    // Anything but STATUS_SUCCESS ends the start, including codes such as STATUS_PENDING that are
    // not errors by their severity.
    if (status != STATUS_SUCCESS)
        return "the adapter refused the board: " + StatusName(status) + ": " +
               RefusalCause(*board_, config.boardText);

    // Kept for later calls: HandSurface reads the surface origins from it, and CaptureVideo reads
    // refuseBuffers.
    config_ = config;
    clock_.SetTime(0);
    directDraw_ = ddraw::CreateDirectDraw();
    port_ = ddraw::CreateVideoPort(directDraw_);
    surface_ = ddraw::CreateSurface(directDraw_);
    board::RendererConfig renderer = board::ConfigFromBoard(*board_);
    // The renderer gets the same origins that HandSurface later gives the driver, so both sides
    // describe one placement on the surface.
    renderer.videoSurfaceOrigin = config.videoSurfaceOrigin;
    renderer.vbiSurfaceOrigin = config.vbiSurfaceOrigin;
    renderer_ = board::InstallRenderer(*board_, port_, renderer);
    // The refusals are armed last, after the engine has made its own DirectDraw, port and surface,
    // and so apply to what is opened or handed over after Start.
    if (config.refuseDirectDraw)
        ddraw::RefuseNextOpen(ddraw::OpenKind::DirectDraw);
    if (config.refuseVideoPort)
        ddraw::RefuseNextOpen(ddraw::OpenKind::VideoPort);
    if (config.refuseCaptureDevice)
        ddraw::RefuseNextOpen(ddraw::OpenKind::CaptureDevice);
    if (config.refuseBuffers > 0)
        ddraw::RefuseBuffers(config.refuseBuffers);
    return {};
}

// Start may have stopped part way, hence the tests. The renderer comes off while its port still
// exists, and the driver unloads before DirectDraw is reset, so that anything it releases on the
// way out still has its counterpart. Real time returns last.
Engine::~Engine()
{
    if (renderer_)
        board::UninstallRenderer(port_);
    if (driver_)
        driver_->Unload();
    driver_.reset();
    ddraw::Reset();
    kernel::UseRealTime();
}

// Returns null exactly when it has written an error, which lets callers test either one. A success
// status without a stream counts as a failure too. The stream is closed through the adapter, not
// deleted by the caller.
host::Stream* Engine::Open(ULONG stream, const std::vector<uint8_t>& format, std::string* error)
{
    const host::OpenedStream opened = adapter_->OpenStream(stream, format);
    if (opened.result.status != STATUS_SUCCESS || opened.stream == nullptr) {
        *error = "stream " + std::to_string(stream) +
                 " did not open: " + StatusName(opened.result.status);
        return nullptr;
    }
    return opened.stream;
}

namespace {

const char* PortPropertyName(ULONG id)
{
    switch (id) {
    case KSPROPERTY_VPCONFIG_VPDATAINFO:
        return "the data info (KSPROPERTY_VPCONFIG_VPDATAINFO)";
    case KSPROPERTY_VPCONFIG_SETCONNECTINFO:
        return "the connection (KSPROPERTY_VPCONFIG_SETCONNECTINFO)";
    case KSPROPERTY_VPCONFIG_SETVIDEOFORMAT:
        return "the pixel format (KSPROPERTY_VPCONFIG_SETVIDEOFORMAT)";
    case KSPROPERTY_VPCONFIG_DDRAWHANDLE:
        return "the DirectDraw handle (KSPROPERTY_VPCONFIG_DDRAWHANDLE)";
    case KSPROPERTY_VPCONFIG_VIDEOPORTID:
        return "the video-port ID (KSPROPERTY_VPCONFIG_VIDEOPORTID)";
    case KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE:
        return "the surface handle (KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE)";
    case KSPROPERTY_VPCONFIG_SURFACEPARAMS:
        return "the surface parameters (KSPROPERTY_VPCONFIG_SURFACEPARAMS)";
    default:
        return "a video-port property";
    }
}

// The two video-port streams share property IDs but not the property set. Any stream other than
// STREAM_VPVBI is taken for the video one.
const GUID& PortSet(const host::Stream& port)
{
    return port.StreamNumber() == STREAM_VPVBI ? KSPROPSETID_VPVBIConfig : KSPROPSETID_VPConfig;
}

// Sends the raw bytes of the value, so T must be trivially copyable and have exactly the size and
// layout the property expects. A plain integer literal would go out as an int, which is why
// callers pass a ULONG or a KS structure.
template <typename T>
std::string SetPortProperty(host::Stream& port, ULONG id, const T& value)
{
    std::vector<uint8_t> data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    const NTSTATUS status =
        host::SendStreamProperty(port, host::PropertyRecord(PortSet(port), id, KSPROPERTY_TYPE_SET),
                                 data)
            .result.status;
    if (status != STATUS_SUCCESS)
        return std::string("the video-port stream refused ") + PortPropertyName(id) + ": " +
               StatusName(status);
    return {};
}

}  // namespace

// As a video-port client: learn the port's data layout, pick its one
// connection and pixel format, then hand over DirectDraw, the port and the
// surface with where the port writes into it.
std::string Engine::ConnectPort(host::Stream& port)
{
    const host::PropertyReply info = host::SendStreamProperty(
        port, host::PropertyRecord(PortSet(port), KSPROPERTY_VPCONFIG_VPDATAINFO,
                                   KSPROPERTY_TYPE_GET),
        std::vector<uint8_t>(sizeof(KS_AMVPDATAINFO)));
    // A reply shorter than the structure counts as a refusal, so the copy below never reads past
    // its end.
    if (info.result.status != STATUS_SUCCESS || info.data.size() < sizeof(KS_AMVPDATAINFO))
        return std::string("the video-port stream refused ") +
               PortPropertyName(KSPROPERTY_VPCONFIG_VPDATAINFO) + ": " +
               StatusName(info.result.status);
    KS_AMVPDATAINFO dataInfo;
    std::memcpy(&dataInfo, info.data.data(), sizeof dataInfo);
    const bool vbi = port.StreamNumber() == STREAM_VPVBI;
    // The connection and the pixel format are both chosen by index, and this is the index used for
    // each.
    const ULONG first = 0;
    const struct {
        ULONG id;
        ULONG value;
    } handed[] = {{KSPROPERTY_VPCONFIG_SETCONNECTINFO, first},
                  {KSPROPERTY_VPCONFIG_SETVIDEOFORMAT, first},
                  {KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_},
                  {KSPROPERTY_VPCONFIG_VIDEOPORTID, port_.id}};
    // Sent in table order, stopping at the first refusal. The surface is left for HandSurface
    // because its parameters need the pitch worked out below.
    for (const auto& item : handed)
        if (std::string error = SetPortProperty(port, item.id, item.value); !error.empty())
            return error;
    // The bool serves as index: 0 for video, 1 for VBI. YUY2 takes two bytes a pixel, so a field
    // 720 pixels wide gives a pitch of 1440, while a VBI sample takes one byte. The pitch is
    // stored so that a replacement surface can be handed over without asking the driver again.
    surfacePitch_[vbi] = vbi ? dataInfo.amvpDimInfo.dwVBIWidth
                             : dataInfo.amvpDimInfo.dwFieldWidth * 2;  // YUY2
    return HandSurface(port);
}

// The surface the port writes into and its placement: pitch in bytes,
// first column and first line.
std::string Engine::HandSurface(host::Stream& port)
{
    const bool vbi = port.StreamNumber() == STREAM_VPVBI;
    if (std::string error = SetPortProperty(port, KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE,
                                            ULONG{surface_});
        !error.empty())
        return error;
    KSVPSURFACEPARAMS params{};
    // Set by ConnectPort, which must therefore have run for this port before any new surface is
    // handed over.
    params.dwPitch = surfacePitch_[vbi];
    params.dwXOrigin = 0;
    // Both ports write into the same surface, and the first line is what can set their areas
    // apart.
    params.dwYOrigin = vbi ? config_.vbiSurfaceOrigin : config_.videoSurfaceOrigin;
    return SetPortProperty(port, KSPROPERTY_VPCONFIG_SURFACEPARAMS, params);
}

// The display mode changes: the driver flushes what DirectDraw holds and,
// after the change, asks for renegotiation through the format-change
// event; the client answers with a new surface.
std::string Engine::ChangeDisplayMode(host::Stream& port, const host::StreamEvent& formatChange)
{
    // Counted before the change, since the driver may signal while FireDisplayModeChange is still
    // running. There is no wait afterwards: a signal that has not come by the time the call
    // returns is reported as missing.
    const uint64_t signals = formatChange.SignalCount();
    ddraw::FireDisplayModeChange();
    if (formatChange.SignalCount() == signals)
        return "the display mode changed and the driver asked for no renegotiation";
    surface_ = ddraw::CreateSurface(directDraw_);
    return HandSurface(port);
}

namespace {

std::string Walk(host::Stream& stream, const char* name)
{
    // One state at a time, in the order kernel streaming defines between STOP and RUN. A refusal
    // ends the walk and leaves the stream in the last state it accepted.
    const struct {
        KSSTATE state;
        const char* name;
    } states[] = {{KSSTATE_ACQUIRE, "ACQUIRE"}, {KSSTATE_PAUSE, "PAUSE"}, {KSSTATE_RUN, "RUN"}};
    for (const auto& step : states) {
        const NTSTATUS status = stream.SetState(step.state).status;
        if (status != STATUS_SUCCESS)
            return std::string(name) + " refused " + step.name + ": " + StatusName(status);
    }
    return {};
}

// The result is dropped, so a refused stop cannot replace the error a capture is already carrying.
void Stop(host::Stream& stream)
{
    stream.SetState(KSSTATE_STOP);
}

// Returns without waiting for the data. The request is the handle by which the caller later waits
// and reads the buffer, so it has to be kept until then.
host::Request Read(host::Stream& stream, ULONG bytes)
{
    host::DataParameters data;
    data.buffer.assign(bytes, 0);
    return stream.SendDataAsync(SRB_READ_DATA, data);
}

std::vector<uint8_t> CatalogueRange(host::Adapter& adapter, ULONG stream)
{
    const std::vector<uint8_t>& catalogue = adapter.StreamCatalogue();
    HW_STREAM_INFORMATION entry;
    // The catalogue is one header followed by an array of entries, so stream 2 starts two entries
    // past the header. A stream beyond the end gives an empty range.
    const size_t at = sizeof(HW_STREAM_HEADER) + stream * sizeof(HW_STREAM_INFORMATION);
    if (catalogue.size() < at + sizeof entry)
        return {};
    std::memcpy(&entry, catalogue.data() + at, sizeof entry);
    // The entry holds a pointer to the range, not the range itself, so the driver must still be
    // loaded here. Only the first range is used, and its own FormatSize gives its length.
    const auto* range = reinterpret_cast<const uint8_t*>(entry.StreamFormatsArray[0]);
    return std::vector<uint8_t>(range, range + entry.StreamFormatsArray[0]->FormatSize);
}

std::string Intersect(host::Adapter& adapter, ULONG stream, const std::vector<uint8_t>& range,
                      std::vector<uint8_t>* format)
{
    const host::IntersectionReply reply = host::SendDataIntersection(adapter, stream, range, 512);
    if (reply.result.status != STATUS_SUCCESS)
        return "no format for stream " + std::to_string(stream) + ": " +
               StatusName(reply.result.status);
    *format = reply.format;
    // Cuts the reply to the bytes the driver reported, so the format later passed to Open carries
    // no trailing filler.
    format->resize(reply.result.actualBytesTransferred);
    return {};
}

// The buffers the capture device of that kind opened last holds.
size_t Held(DWORD kind)
{
    size_t held = 0;
    for (const ddraw::CaptureDeviceView& device : ddraw::CaptureDevices())
        if (device.kind == kind)
            held = device.held.size();
    return held;
}

// Waits up to `limit` until that device holds `count` buffers, the driver
// handing reads to DirectDraw on its own thread; the buffers it holds then.
size_t WaitUntilHeld(DWORD kind, size_t count,
                     std::chrono::steady_clock::duration limit = kAnswerWithin)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The count is read before the time is checked, so even a zero limit looks once. On a
        // timeout the smaller count comes back, and the caller compares it with what it asked for.
        const size_t held = Held(kind);
        if (held >= count || std::chrono::steady_clock::now() > end)
            return held;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void Engine::Field(bool realtime)
{
    // Time moves first, so the driver handles the field with the clock already one period on.
    kernel::AdvanceVirtualTime(kFieldPeriod);
    ddraw::Step(port_, 1);
    // The period is in 100 ns units, so a tenth of it is microseconds: 166833 becomes 16683, about
    // 16.7 ms. The sleep comes on top of the work, so a field takes at least that long.
    if (realtime)
        std::this_thread::sleep_for(std::chrono::microseconds(kFieldPeriod / 10));
}

namespace {

// Expects a completed read. The flag must match the stream the read came from, because it decides
// which structure the bytes after the header are read as.
Frame Completed(const host::Request& read, bool vbi)
{
    Frame frame;
    const KSSTREAM_HEADER& header = *read.StreamHeader();
    frame.bytes = header.DataUsed;
    frame.data = read.Data();
    // Bytes past DataUsed are not picture data. A buffer given back empty becomes a frame of zero
    // bytes.
    frame.data.resize(header.DataUsed);
    frame.options = header.OptionsFlags;
    frame.presentation = header.PresentationTime.Time;
    frame.duration = header.Duration;
    if (vbi) {
        KS_VBI_FRAME_INFO info;
        // The frame information lies directly behind the stream header, and adding 1 steps over
        // exactly one header.
        std::memcpy(&info, read.StreamHeader() + 1, sizeof info);
        frame.pictureNumber = info.PictureNumber;
        frame.dropCount = info.DropCount;
        frame.vbiFlags = info.dwFrameFlags;
    } else {
        KS_FRAME_INFO info;
        std::memcpy(&info, read.StreamHeader() + 1, sizeof info);
        frame.pictureNumber = info.PictureNumber;
        frame.dropCount = info.DropCount;
    }
    return frame;
}

}  // namespace

namespace {

// The capture format the data intersection makes for that size and rate.
std::string CaptureFormat(host::Adapter& adapter, int width, int height, double fps,
                          std::vector<uint8_t>* format, ULONG* frameBytes)
{
    std::vector<uint8_t> range = CatalogueRange(adapter, STREAM_CAPTURE);
    if (range.size() < sizeof(KS_DATARANGE_VIDEO))
        return "the driver's catalogue has no capture range";
    KS_DATARANGE_VIDEO video;
    // Copied out, edited and copied back, so any bytes of the range beyond this structure stay as
    // the driver gave them.
    std::memcpy(&video, range.data(), sizeof video);
    video.VideoInfoHeader.bmiHeader.biWidth = width;
    video.VideoInfoHeader.bmiHeader.biHeight = height;
    // Converts a rate to 100 ns units, rounded to nearest: 29.97 gives 333667 and 25 gives 400000.
    // The rate must not be zero.
    video.VideoInfoHeader.AvgTimePerFrame = static_cast<LONGLONG>(10000000.0 / fps + 0.5);
    std::memcpy(range.data(), &video, sizeof video);
    if (std::string error = Intersect(adapter, STREAM_CAPTURE, range, format); !error.empty())
        return error;
    // The read size comes from the format the driver chose, not from the requested width and
    // height.
    KS_DATAFORMAT_VIDEOINFOHEADER chosen;
    std::memcpy(&chosen, format->data(), sizeof chosen);
    *frameBytes = chosen.VideoInfoHeader.bmiHeader.biSizeImage;
    return {};
}

}  // namespace

std::string Engine::OpenStream(ULONG number, int width, int height, OpenedStream* opened)
{
    std::vector<uint8_t> format;
    std::string error;
    opened->frameBytes = kVbiBytes;
    if (number == STREAM_CAPTURE)
        error = CaptureFormat(*adapter_, width, height, 29.97, &format, &opened->frameBytes);
    else
        error = Intersect(*adapter_, number, CatalogueRange(*adapter_, number), &format);
    if (!error.empty())
        return error;
    // Stored in opened before the port is connected or the clock is set. If one of those steps
    // fails, the caller gets an error and also an open stream to close.
    opened->stream = Open(number, format, &error);
    if (opened->stream == nullptr)
        return error;
    if (number == STREAM_VIDEOPORT || number == STREAM_VPVBI)
        return ConnectPort(*opened->stream);
    if (number == STREAM_CAPTURE && opened->stream->IndicateMasterClock(&clock_).status !=
                                        STATUS_SUCCESS)
        return "the capture stream refused the master clock";
    return {};
}

// Replaces the surface as ChangeDisplayMode does, but fires no mode change and expects no event.
// The port must have been connected before.
std::string Engine::NewSurface(host::Stream& port)
{
    surface_ = ddraw::CreateSurface(directDraw_);
    return HandSurface(port);
}

void Engine::Fields(int count)
{
    for (int i = 0; i < count; i++)
        Field(false);
}

size_t Engine::WaitUntilHeld(DWORD kind, size_t count, std::chrono::milliseconds limit) const
{
    // The qualifier selects the free function. Without it the name would find this member, which
    // would call itself without end.
    return tool::WaitUntilHeld(kind, count, limit);
}

Frame Engine::Completed(const host::Request& read, bool vbi)
{
    return tool::Completed(read, vbi);
}

std::string Engine::CaptureVideo(const CaptureRequest& request, std::vector<Frame>* frames)
{
    // Both formats are settled before any stream is opened, so these early returns have nothing to
    // close.
    std::vector<uint8_t> format;
    ULONG frameBytes = 0;
    std::string error =
        CaptureFormat(*adapter_, request.width, request.height, request.fps, &format, &frameBytes);
    if (!error.empty())
        return error;

    std::vector<uint8_t> portFormat;
    error = Intersect(*adapter_, STREAM_VIDEOPORT, CatalogueRange(*adapter_, STREAM_VIDEOPORT),
                      &portFormat);
    if (!error.empty())
        return error;
    host::Stream* port = Open(STREAM_VIDEOPORT, portFormat, &error);
    if (port == nullptr)
        return error;
    // The port is open from here on, so failures are kept in error and fall through to the
    // teardown at the end instead of returning.
    host::Stream* capture = nullptr;
    if (error = ConnectPort(*port); error.empty())
        capture = Open(STREAM_CAPTURE, format, &error);
    if (capture != nullptr && capture->IndicateMasterClock(&clock_).status != STATUS_SUCCESS)
        error = "the capture stream refused the master clock";
    if (error.empty())
        error = Walk(*port, "the video-port stream");
    // An empty error means capture is not null, because Open writes an error whenever it returns
    // null. The port already runs when the capture stream starts.
    if (error.empty())
        error = Walk(*capture, "the capture stream");

    host::StreamEvent formatChange;
    if (error.empty() && request.modeChangeAtFrame >= 0) {
        formatChange = host::EnableStreamEvent(*port, KSEVENTSETID_VPNotify,
                                               KSEVENT_VPNOTIFY_FORMATCHANGE);
        if (formatChange.EnableStatus() != STATUS_SUCCESS)
            error = "the video-port stream refused the format-change event: " +
                    StatusName(formatChange.EnableStatus());
    }

    // Each period is one frame's two fields. Before it the client lets the
    // driver hand its reads to DirectDraw (briefly when DirectDraw refuses
    // buffers: the driver then retries on its own); the oldest buffer
    // DirectDraw holds takes the frame.
    std::deque<host::Request> queued;
    const bool refusing = config_.refuseBuffers > 0;
    // Takes the oldest reads in order and replaces each one at the back, so the queue keeps its
    // length: reads 1 2 3 4 become 2 3 4 5 after one take. A failed read stays at the front, where
    // the teardown waits for it with the rest. With an error already set it does nothing.
    const auto take = [&](size_t count) {
        for (size_t i = 0; i < count && error.empty(); i++) {
            if (!queued.front().Wait(kAnswerWithin)) {
                error = "no frame arrived";
                break;
            }
            const NTSTATUS status = queued.front().Result().status;
            if (status != STATUS_SUCCESS) {
                error = "a read failed: " + StatusName(status);
                break;
            }
            frames->push_back(Completed(queued.front(), false));
            queued.pop_front();
            queued.push_back(Read(*capture, frameBytes));
        }
    };
    // Reads the driver completed on its own, after a late hand-over.
    const auto takeCompleted = [&] {
        while (error.empty() && !queued.empty() && queued.front().IsCompleted())
            take(1);
    };
    if (error.empty()) {
        for (int i = 0; i < request.buffers; i++)
            queued.push_back(Read(*capture, frameBytes));
    }
    const auto settle = [&] {
        takeCompleted();
        const size_t held = Held(DDOPENCAPTURE_VIDEO);
        // Waits only when some queued reads have not reached DirectDraw. While buffers are being
        // refused it gives up after the short limit and returns what is held, possibly nothing.
        return held < queued.size() ? WaitUntilHeld(DDOPENCAPTURE_VIDEO, queued.size(),
                                                    refusing ? kWhileRefused : kAnswerWithin)
                                    : held;
    };
    for (int period = 0; period < request.frames && error.empty(); period++) {
        size_t held = settle();
        if (period == request.modeChangeAtFrame) {
            // The count in held was taken before the change, as that is how many reads the flush
            // completes. If the change fails, take sees the error and does nothing.
            error = ChangeDisplayMode(*port, formatChange);
            take(held);  // the flush gives them back empty
            if (!error.empty())
                break;
            // The flushed reads were replaced by new ones, which DirectDraw must hold before the
            // fields below can fill them.
            held = settle();
        }
        if (held == 0 && !refusing) {
            error = "DirectDraw never held the capture buffers";
            break;
        }
        // Four fields are two frame periods, skipped ahead of this period's own two.
        if (period == request.skipAtFrame)
            ddraw::SkipFields(port_, 4);
        Field(request.realtime);
        Field(request.realtime);
        // With nothing held, no buffer was there for this frame, and taking one could wait out the
        // whole limit and end the capture. A read the driver hands over late is picked up by
        // takeCompleted instead.
        if (held > 0)
            take(1);
        takeCompleted();
        // Reports periods gone by, which can differ from the number of frames after a refusal or a
        // flush.
        if (request.progress)
            request.progress(period + 1, *frames);
    }
    if (capture != nullptr) {
        // The stop gives back what DirectDraw holds, empty; a frame filled
        // in the last period may still be on its way.
        Stop(*capture);
        // Every outstanding read is waited for before the stream closes. Only filled ones are
        // kept, and only if the capture had no error, unlike the empty frames a mode change leaves
        // in the result.
        for (const host::Request& read : queued) {
            read.Wait(kAnswerWithin);
            if (error.empty() && read.Result().status == STATUS_SUCCESS &&
                read.StreamHeader()->DataUsed > 0)
                frames->push_back(Completed(read, false));
        }
        adapter_->CloseStream(capture);
    }
    // The port goes last, the reverse of the order in which the streams were opened.
    Stop(*port);
    adapter_->CloseStream(port);
    return error;
}

std::string Engine::CaptureVbi(int fields, bool realtime, std::vector<Frame>* frames)
{
    std::string error;
    std::vector<uint8_t> portFormat;
    std::vector<uint8_t> vbiPortFormat;
    std::vector<uint8_t> vbiFormat;
    error = Intersect(*adapter_, STREAM_VIDEOPORT, CatalogueRange(*adapter_, STREAM_VIDEOPORT),
                      &portFormat);
    // All three formats are agreed before the first stream opens, so a failure up to that point
    // needs no teardown.
    if (error.empty())
        error = Intersect(*adapter_, STREAM_VPVBI, CatalogueRange(*adapter_, STREAM_VPVBI),
                          &vbiPortFormat);
    if (error.empty())
        error = Intersect(*adapter_, STREAM_VBI, CatalogueRange(*adapter_, STREAM_VBI), &vbiFormat);
    if (!error.empty())
        return error;
    // The video-port stream's RUN turns the decoder's output on.
    host::Stream* port = Open(STREAM_VIDEOPORT, portFormat, &error);
    if (port == nullptr)
        return error;
    host::Stream* vbiPort = nullptr;
    host::Stream* vbi = nullptr;
    if (error = ConnectPort(*port); error.empty())
        vbiPort = Open(STREAM_VPVBI, vbiPortFormat, &error);
    // A null vbiPort already has its reason in error. The assignment runs only when the VBI port
    // opened, so it cannot wipe that reason out.
    if (vbiPort != nullptr && (error = ConnectPort(*vbiPort)).empty())
        vbi = Open(STREAM_VBI, vbiFormat, &error);
    if (error.empty())
        error = Walk(*port, "the video-port stream");
    if (error.empty())
        error = Walk(*vbiPort, "the VBI video-port stream");
    if (error.empty())
        error = Walk(*vbi, "the VBI stream");

    std::deque<host::Request> queued;
    if (error.empty()) {
        for (int i = 0; i < 4; i++)
            queued.push_back(Read(*vbi, kVbiBytes));
        // All four reads must be with DirectDraw before the first field, or that field would have
        // no buffer to land in.
        if (tool::WaitUntilHeld(DDOPENCAPTURE_VBI, queued.size()) < queued.size())
            error = "DirectDraw never held the VBI buffers";
        for (int field = 0; field < fields && error.empty(); field++) {
            // One field makes one VBI frame, whereas CaptureVideo advances two for each picture.
            Field(realtime);
            if (!queued.front().Wait(kAnswerWithin)) {
                error = "no VBI frame arrived";
                break;
            }
            if (queued.front().Result().status != STATUS_SUCCESS) {
                error = "a VBI read failed: " + StatusName(queued.front().Result().status);
                break;
            }
            frames->push_back(Completed(queued.front(), true));
            queued.pop_front();
            queued.push_back(Read(*vbi, kVbiBytes));
        }
    }
    if (vbi != nullptr) {
        Stop(*vbi);
        // The remaining reads are waited for and dropped, so the result never grows by more than
        // the requested number of fields.
        for (const host::Request& read : queued)
            read.Wait(kAnswerWithin);
        adapter_->CloseStream(vbi);
    }
    // Closed in reverse order of opening, each stream only if it was opened.
    if (vbiPort != nullptr) {
        Stop(*vbiPort);
        adapter_->CloseStream(vbiPort);
    }
    Stop(*port);
    adapter_->CloseStream(port);
    return error;
}

}  // namespace vexsim::tool

#include "tools/engine.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "sim/host/adapter.h"
#include "sim/host/intersection.h"
#include "sim/host/master_clock.h"
#include "sim/host/properties.h"
#include "sim/kernel/clock.h"
#include "streams/stream_extension.h"

namespace vexsim::tool {

const char kDefaultBoard[] =
    "[VexCap.AddReg]\n"
    "HKR,,I2cAddress,,\"0x8A\"\n"
    "HKR,,MUX0,,\"composite\"\n"
    "HKR,,MUX1,,\"composite\"\n";

namespace {

// One field, in 100 ns units.
constexpr LONGLONG kFieldPeriod = 166833;
constexpr ULONG kVbiBytes = 19200;
constexpr std::chrono::seconds kAnswerWithin{60};

std::string Hex(ULONG value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

std::string StatusName(NTSTATUS status)
{
    switch (status) {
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
        return "STATUS_NOT_FOUND";
    default:
        return Hex(static_cast<ULONG>(status));
    }
}

std::string Engine::Start(const EngineConfig& config)
{
    kernel::UseVirtualTime();
    ddraw::Reset();
    board::BoardConfig boardConfig;
    boardConfig.decoderAddress = 0x8A;
    if (config.chipId >= 0)
        boardConfig.identity = static_cast<uint8_t>(config.chipId);
    board::BuiltBoard built = board::BuildBoard(config.boardText, boardConfig);
    if (!built.board)
        return "the board text has " + std::to_string(built.errors.size()) + " malformed line(s)";
    board_ = std::move(built.board);
    if (config.i2cBusy > 0)
        board_->Bus().AnswerBusy(config.i2cBusy);
    if (config.i2cFailAt > 0)
        board_->Bus().FailTransaction(config.i2cFailAt);

    std::string error;
    driver_ = host::Driver::Load(config.driverPath, {}, &error);
    if (!driver_)
        return "cannot load the driver: " + error;
    if (!driver_->IsRegistered())
        return "the driver did not register: " + driver_->RegistrationError();
    host::AdapterConfig adapterConfig;
    adapterConfig.physicalDeviceObject = board_->PhysicalDeviceObject();
    adapter_ = driver_->AddAdapter(adapterConfig);
    if (adapter_ == nullptr)
        return "the host did not add the adapter";
    const NTSTATUS status = adapter_->Startup().initialize.status;
    if (status != STATUS_SUCCESS)
        return "the adapter refused the board: " + StatusName(status);

    directDraw_ = ddraw::CreateDirectDraw();
    port_ = ddraw::CreateVideoPort(directDraw_);
    surface_ = ddraw::CreateSurface(directDraw_);
    renderer_ = board::InstallRenderer(*board_, port_, board::ConfigFromBoard(*board_));
    return {};
}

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

std::string Engine::ConnectPort(host::Stream& port)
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
        const NTSTATUS status =
            host::SendStreamProperty(port, host::PropertyRecord(set, item.id, KSPROPERTY_TYPE_SET),
                                     value)
                .result.status;
        if (status != STATUS_SUCCESS)
            return "the video port refused property " + std::to_string(item.id) + ": " +
                   StatusName(status);
    }
    return {};
}

namespace {

std::string Walk(host::Stream& stream, const char* name)
{
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        const NTSTATUS status = stream.SetState(state).status;
        if (status != STATUS_SUCCESS)
            return std::string(name) + " refused state " + std::to_string(state) + ": " +
                   StatusName(status);
    }
    return {};
}

void Stop(host::Stream& stream)
{
    stream.SetState(KSSTATE_STOP);
}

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
    const size_t at = sizeof(HW_STREAM_HEADER) + stream * sizeof(HW_STREAM_INFORMATION);
    if (catalogue.size() < at + sizeof entry)
        return {};
    std::memcpy(&entry, catalogue.data() + at, sizeof entry);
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
    format->resize(reply.result.actualBytesTransferred);
    return {};
}

// Waits until the capture device of that kind opened last holds `count`
// buffers: the driver hands reads to DirectDraw on its own thread.
bool WaitUntilHeld(DWORD kind, size_t count)
{
    const auto end = std::chrono::steady_clock::now() + kAnswerWithin;
    for (;;) {
        size_t held = 0;
        for (const ddraw::CaptureDeviceView& device : ddraw::CaptureDevices())
            if (device.kind == kind)
                held = device.held.size();
        if (held == count)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void Engine::Field(bool realtime)
{
    kernel::AdvanceVirtualTime(kFieldPeriod);
    ddraw::Step(port_, 1);
    if (realtime)
        std::this_thread::sleep_for(std::chrono::microseconds(kFieldPeriod / 10));
}

namespace {

Frame Completed(const host::Request& read, bool vbi)
{
    Frame frame;
    const KSSTREAM_HEADER& header = *read.StreamHeader();
    frame.bytes = header.DataUsed;
    frame.data = read.Data();
    frame.data.resize(header.DataUsed);
    frame.options = header.OptionsFlags;
    frame.presentation = header.PresentationTime.Time;
    frame.duration = header.Duration;
    if (vbi) {
        KS_VBI_FRAME_INFO info;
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

std::string Engine::CaptureVideo(const CaptureRequest& request, std::vector<Frame>* frames)
{
    std::vector<uint8_t> range = CatalogueRange(*adapter_, STREAM_CAPTURE);
    if (range.size() < sizeof(KS_DATARANGE_VIDEO))
        return "the driver's catalogue has no capture range";
    KS_DATARANGE_VIDEO video;
    std::memcpy(&video, range.data(), sizeof video);
    video.VideoInfoHeader.bmiHeader.biWidth = request.width;
    video.VideoInfoHeader.bmiHeader.biHeight = request.height;
    video.VideoInfoHeader.AvgTimePerFrame = static_cast<LONGLONG>(10000000.0 / request.fps + 0.5);
    std::memcpy(range.data(), &video, sizeof video);
    std::vector<uint8_t> format;
    std::string error = Intersect(*adapter_, STREAM_CAPTURE, range, &format);
    if (!error.empty())
        return error;
    KS_DATAFORMAT_VIDEOINFOHEADER chosen;
    std::memcpy(&chosen, format.data(), sizeof chosen);
    const ULONG frameBytes = chosen.VideoInfoHeader.bmiHeader.biSizeImage;

    std::vector<uint8_t> portFormat;
    error = Intersect(*adapter_, STREAM_VIDEOPORT, CatalogueRange(*adapter_, STREAM_VIDEOPORT),
                      &portFormat);
    if (!error.empty())
        return error;
    host::Stream* port = Open(STREAM_VIDEOPORT, portFormat, &error);
    if (port == nullptr)
        return error;
    host::Stream* capture = nullptr;
    host::MasterClock clock;
    clock.SetTime(0);
    if (error = ConnectPort(*port); error.empty())
        capture = Open(STREAM_CAPTURE, format, &error);
    if (capture != nullptr && capture->IndicateMasterClock(&clock).status != STATUS_SUCCESS)
        error = "the capture stream refused the master clock";
    if (error.empty())
        error = Walk(*port, "the video-port stream");
    if (error.empty())
        error = Walk(*capture, "the capture stream");

    std::deque<host::Request> queued;
    if (error.empty()) {
        for (int i = 0; i < request.buffers; i++)
            queued.push_back(Read(*capture, frameBytes));
        if (!WaitUntilHeld(DDOPENCAPTURE_VIDEO, queued.size()))
            error = "DirectDraw never held the capture buffers";
        for (int frame = 0; frame < request.frames && error.empty(); frame++) {
            if (frame == request.skipAtFrame)
                ddraw::SkipFields(port_, 4);
            // Two fields a frame; the oldest read takes it.
            Field(request.realtime);
            Field(request.realtime);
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
            if (request.progress)
                request.progress(static_cast<int>(frames->size()));
            queued.pop_front();
            queued.push_back(Read(*capture, frameBytes));
        }
    }
    if (capture != nullptr) {
        Stop(*capture);
        for (const host::Request& read : queued)
            read.Wait(kAnswerWithin);
        adapter_->CloseStream(capture);
    }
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
        if (!WaitUntilHeld(DDOPENCAPTURE_VBI, queued.size()))
            error = "DirectDraw never held the VBI buffers";
        for (int field = 0; field < fields && error.empty(); field++) {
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
        for (const host::Request& read : queued)
            read.Wait(kAnswerWithin);
        adapter_->CloseStream(vbi);
    }
    if (vbiPort != nullptr) {
        Stop(*vbiPort);
        adapter_->CloseStream(vbiPort);
    }
    Stop(*port);
    adapter_->CloseStream(port);
    return error;
}

}  // namespace vexsim::tool

/*
 * Runs the driver from end to end as its host and streaming client, on a simulated board and
 * DirectDraw under virtual time. Start builds the board and loads the driver, and has to succeed
 * before the other calls, which use the adapter, port and surface it sets up. A capture obtains
 * formats from the driver, connects the video port, walks the streams to RUN, then advances time
 * field by field while completed reads are handed over and sent again. Settle brings the driver to
 * rest between steps. Errors travel as text, empty meaning success.
 */
#include "client/engine.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>

#include "sim/host/adapter.h"
#include "sim/host/intersection.h"
#include "sim/host/properties.h"
#include "sim/kernel/clock.h"
#include "sim/kernel/rest.h"
#include "streams/stream_extension.h"
#include "client/board_sources.h"
#include "client/catalogue.h"
#include "client/refusal_cause.h"

namespace vexsim::tool {

namespace {

// One field, in 100 ns units.
constexpr LONGLONG kFieldPeriod = 166833;
constexpr ULONG kVbiBytes = 19200;
// Reads kept with the VBI stream at once; a completed one is sent again with the same memory.
constexpr size_t kVbiReads = 4;
// How long the platform may take to come to rest after a step, in real
// time: far longer than any step takes.
constexpr std::chrono::seconds kRestWithin{60};

}  // namespace

std::string Engine::Start(const EngineConfig& config)
{
    // Time is made virtual and DirectDraw emptied before anything is built, so that board, driver
    // and renderer all start on them. The destructor undoes both.
    kernel::UseVirtualTime();
    ddraw::Reset();
    board::BoardConfig boardConfig;
    boardConfig.decoderAddress = 0x8A;
    boardConfig.family = config.family;
    // A negative ID keeps the identity the board configuration already has, while zero counts as a
    // chosen ID.
    if (config.chipId >= 0)
        boardConfig.identity = static_cast<uint8_t>(config.chipId);
    board::BuiltBoard built = board::BuildBoard(config.boardText, boardConfig);
    if (!built.board) {
        std::ostringstream error;
        error << "the board's INF does not install: " << built.errors.front();
        if (built.errors.size() > 1)
            error << " (and " << built.errors.size() - 1 << " more)";
        return error.str();
    }
    board_ = std::move(built.board);
    board::RendererConfig renderer = board::ConfigFromBoard(*board_);
    if (std::string error =
            OpenSources(config, board_->PhysicalDeviceObject(), &renderer, &sourceWarnings_);
        !error.empty()) {
        // Tells a source or caption file that could not be used from the other failures of Start,
        // which return their text the same way.
        sourceRefused_ = true;
        return error;
    }
    // The bus faults are set before the driver loads, so that transactions during Startup are
    // already subject to them.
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
        return "the adapter refused the board: " + StatusName(status) + ": " +
               RefusalCause(*board_, config.boardText);

    // Kept only once the adapter has accepted the board. HandSurface reads the surface origins
    // from this copy, so the port cannot be connected before this point.
    config_ = config;
    clock_.SetTime(0);
    directDraw_ = ddraw::CreateDirectDraw();
    port_ = ddraw::CreateVideoPort(directDraw_);
    surface_ = ddraw::CreateSurface(directDraw_);
    renderer.videoSurfaceOrigin = config.videoSurfaceOrigin;
    renderer.vbiSurfaceOrigin = config.vbiSurfaceOrigin;
    renderer_ = board::InstallRenderer(*board_, port_, renderer);
    // The refusals are armed last, after the client's own DirectDraw objects exist and the adapter
    // has started, so they fall on what is opened or added later.
    if (config.refuseDirectDraw)
        ddraw::RefuseNextOpen(ddraw::OpenKind::DirectDraw);
    if (config.refuseVideoPort)
        ddraw::RefuseNextOpen(ddraw::OpenKind::VideoPort);
    if (config.refuseCaptureDevice)
        ddraw::RefuseNextOpen(ddraw::OpenKind::CaptureDevice);
    if (config.refuseBuffers > 0)
        ddraw::RefuseBuffers(config.refuseBuffers);
    return Settle();
}

Engine::~Engine()
{
    // Start can return at any of its steps, so renderer and driver are taken down only if they
    // were made. The renderer leaves the port while DirectDraw's state still exists, and real time
    // returns after the driver has unloaded.
    if (renderer_)
        board::UninstallRenderer(port_);
    if (driver_)
        driver_->Unload();
    driver_.reset();
    ddraw::Reset();
    kernel::UseRealTime();
}

std::string Engine::Settle()
{
    // The limit is in real time because virtual time moves only when Field advances it; a driver
    // that never came to rest would otherwise hang the run.
    if (!kernel::WaitUntilAtRest(kRestWithin))
        return "the platform did not come to rest within " +
               std::to_string(kRestWithin.count()) + " s";
    return {};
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

const GUID& PortSet(const host::Stream& port)
{
    // The VBI port answers to its own property set, but the property IDs are the same in both, so
    // one client routine serves either port.
    return port.StreamNumber() == STREAM_VPVBI ? KSPROPSETID_VPVBIConfig : KSPROPSETID_VPConfig;
}

template <typename T>
std::string SetPortProperty(host::Stream& port, ULONG id, const T& value)
{
    // The value goes over as its raw bytes, so T has to be trivially copyable and exactly the type
    // the property expects: a ULONG for the handles and indexes, KSVPSURFACEPARAMS for the
    // placement.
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
    // The reply buffer is sized for exactly one KS_AMVPDATAINFO. A successful status with fewer
    // bytes is refused as well, since the copy below reads the full record.
    const host::PropertyReply info = host::SendStreamProperty(
        port, host::PropertyRecord(PortSet(port), KSPROPERTY_VPCONFIG_VPDATAINFO,
                                   KSPROPERTY_TYPE_GET),
        std::vector<uint8_t>(sizeof(KS_AMVPDATAINFO)));
    if (info.result.status != STATUS_SUCCESS || info.data.size() < sizeof(KS_AMVPDATAINFO))
        return std::string("the video-port stream refused ") +
               PortPropertyName(KSPROPERTY_VPCONFIG_VPDATAINFO) + ": " +
               StatusName(info.result.status);
    KS_AMVPDATAINFO dataInfo;
    std::memcpy(&dataInfo, info.data.data(), sizeof dataInfo);
    const bool vbi = port.StreamNumber() == STREAM_VPVBI;
    const ULONG first = 0;
    // Sent in this order, and the first refusal ends the connection. The connection and the format
    // are picked by index, so zero takes the first of each.
    const struct {
        ULONG id;
        ULONG value;
    } handed[] = {{KSPROPERTY_VPCONFIG_SETCONNECTINFO, first},
                  {KSPROPERTY_VPCONFIG_SETVIDEOFORMAT, first},
                  {KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_},
                  {KSPROPERTY_VPCONFIG_VIDEOPORTID, port_.id}};
    for (const auto& item : handed)
        if (std::string error = SetPortProperty(port, item.id, item.value); !error.empty())
            return error;
    // Index 0 holds the video port's pitch and index 1 the VBI port's. YUY2 takes two bytes a
    // pixel, so a field 720 wide has a pitch of 1440, while the VBI width is used as it is. The
    // pitch is kept so that HandSurface can later hand over a new surface without asking the port
    // again.
    surfacePitch_[vbi] = vbi ? dataInfo.amvpDimInfo.dwVBIWidth
                             : dataInfo.amvpDimInfo.dwFieldWidth * 2;  // YUY2
    return HandSurface(port);
}

// The surface the port writes into and its placement: pitch in bytes,
// first column and first line.
std::string Engine::HandSurface(host::Stream& port)
{
    const bool vbi = port.StreamNumber() == STREAM_VPVBI;
    // The braces make the argument a ULONG whatever the handle's own type, which fixes the number
    // of bytes the property carries.
    if (std::string error = SetPortProperty(port, KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE,
                                            ULONG{surface_});
        !error.empty())
        return error;
    KSVPSURFACEPARAMS params{};
    params.dwPitch = surfacePitch_[vbi];
    params.dwXOrigin = 0;
    params.dwYOrigin = vbi ? config_.vbiSurfaceOrigin : config_.videoSurfaceOrigin;
    return SetPortProperty(port, KSPROPERTY_VPCONFIG_SURFACEPARAMS, params);
}

// The display mode changes: the driver flushes what DirectDraw holds and,
// after the change, asks for renegotiation through the format-change
// event; the client answers with a new surface.
std::string Engine::ChangeDisplayMode(host::Stream& port, const host::StreamEvent& formatChange)
{
    // The count is taken before the change, because the event may have been signalled earlier;
    // only a signal beyond this count answers this change. Settle comes between so that the driver
    // has finished reacting before the counts are compared.
    const uint64_t signals = formatChange.SignalCount();
    ddraw::FireDisplayModeChange();
    if (std::string error = Settle(); !error.empty())
        return error;
    if (formatChange.SignalCount() == signals)
        return "the display mode changed and the driver asked for no renegotiation";
    surface_ = ddraw::CreateSurface(directDraw_);
    return HandSurface(port);
}

// What DirectDraw said to the capture device the stream asked for on its
// way to PAUSE, when it refused it.
std::string Engine::WhyPauseFailed() const
{
    // Looks at the latest open alone, and gives an empty text when there was none or it succeeded,
    // so a refusal with another cause gets no misleading explanation. TakeRefusedBuffers clears
    // the call log, so this has to be asked before that runs.
    const std::vector<ddraw::DxApiCall> opens = ddraw::CallLog(DD_DXAPI_OPENVPCAPTUREDEVICE);
    DDOPENVPCAPTUREDEVICEIN in;
    if (opens.empty() || opens.back().result == DD_OK || !opens.back().Input(in))
        return {};
    char result[16];
    std::snprintf(result, sizeof result, "0x%08X", opens.back().result);
    std::string why = "DirectDraw refused the capture device for surface lines " +
                      std::to_string(in.dwStartLine) + " to " + std::to_string(in.dwEndLine) +
                      " (" + result + ")";
    if (in.dwStartLine > in.dwEndLine)
        why += ": the range ends before it begins (the surface origin " +
               std::to_string(in.dwStartLine) + " leaves no room for the picture)";
    return why;
}

namespace {

std::string Walk(host::Stream& stream, const char* name, const std::function<std::string()>& why)
{
    const struct {
        KSSTATE state;
        const char* name;
    } states[] = {{KSSTATE_ACQUIRE, "ACQUIRE"}, {KSSTATE_PAUSE, "PAUSE"}, {KSSTATE_RUN, "RUN"}};
    // The states are taken one at a time, upwards, and the first refusal ends the walk with the
    // stream left where it was. The optional callback runs right then, while DirectDraw's log
    // still ends with the calls of the failed step.
    for (const auto& step : states) {
        const NTSTATUS status = stream.SetState(step.state).status;
        if (status != STATUS_SUCCESS) {
            std::string error =
                std::string(name) + " refused " + step.name + ": " + StatusName(status);
            const std::string cause = why ? why() : std::string();
            return cause.empty() ? error : error + ": " + cause;
        }
    }
    return {};
}

std::vector<uint8_t> CatalogueRange(host::Adapter& adapter, ULONG stream)
{
    const Catalogue catalogue = ReadCatalogue(adapter);
    // A stream that is absent or has no range gives an empty vector, so callers that read a record
    // from it check the size first.
    if (catalogue.streams.size() <= stream || catalogue.streams[stream].ranges.empty())
        return {};
    return catalogue.streams[stream].ranges[0];
}

std::string Intersect(host::Adapter& adapter, ULONG stream, const std::vector<uint8_t>& range,
                      std::vector<uint8_t>* format)
{
    const host::IntersectionReply reply = host::SendDataIntersection(adapter, stream, range, 512);
    if (reply.result.status != STATUS_SUCCESS)
        return "no format for stream " + std::to_string(stream) + ": " +
               StatusName(reply.result.status);
    *format = reply.format;
    // The reply may be up to 512 bytes long; the format is cut to what the driver says it wrote,
    // because the whole vector is later passed on to open the stream.
    format->resize(reply.result.actualBytesTransferred);
    return {};
}

// A frame rate's frame interval, in 100 ns units.
LONGLONG IntervalOf(double fps)
{
    // The half rounds to the nearest unit: 60 frames a second is 166666.67 units and becomes
    // 166667, where plain truncation would give 166666.
    return static_cast<LONGLONG>(1e7 / fps + 0.5);
}

// The capture format the data intersection makes for that size and rate,
// and the layout of a frame in it: the image size over the lines gives
// the bytes of a line.
std::string CaptureFormat(host::Adapter& adapter, int width, int height, LONGLONG frameInterval,
                          std::vector<uint8_t>* format, FrameLayout* layout, ULONG* frameBytes)
{
    std::vector<uint8_t> range = CatalogueRange(adapter, STREAM_CAPTURE);
    if (range.size() < sizeof(KS_DATARANGE_VIDEO))
        return "the driver's catalogue has no capture range";
    KS_DATARANGE_VIDEO video;
    // The catalogue's own range serves as the request: size and frame interval are changed in a
    // copy of the record, which then goes back over the same bytes. Anything after the record
    // stays as the driver published it.
    std::memcpy(&video, range.data(), sizeof video);
    video.VideoInfoHeader.bmiHeader.biWidth = width;
    video.VideoInfoHeader.bmiHeader.biHeight = height;
    video.VideoInfoHeader.AvgTimePerFrame = frameInterval;
    std::memcpy(range.data(), &video, sizeof video);
    if (std::string error = Intersect(adapter, STREAM_CAPTURE, range, format); !error.empty())
        return error;
    KS_DATAFORMAT_VIDEOINFOHEADER chosen;
    if (format->size() < sizeof chosen)
        return "the capture format the driver made is too short";
    std::memcpy(&chosen, format->data(), sizeof chosen);
    const KS_BITMAPINFOHEADER& bitmap = chosen.VideoInfoHeader.bmiHeader;
    // A negative height marks a top-down bitmap, so the line count is its absolute value.
    const int lines = bitmap.biHeight < 0 ? -bitmap.biHeight : bitmap.biHeight;
    layout->width = bitmap.biWidth;
    layout->height = lines;
    // A 640x480 image of 614400 bytes has lines of 1280 bytes. Zero lines give a stride of zero,
    // which the check below refuses for any positive width.
    layout->stride = lines > 0 ? bitmap.biSizeImage / static_cast<ULONG>(lines) : 0;
    // YUY2 stores pixels in pairs of four bytes, so an odd width is rounded up: 641 pixels need
    // 321 pairs, or 1284 bytes.
    if (layout->stride < static_cast<size_t>((layout->width + 1) / 2) * 4)
        return "the capture format's lines (" + std::to_string(layout->stride) +
               " bytes) do not hold " + std::to_string(layout->width) + " pixels";
    *frameBytes = bitmap.biSizeImage;
    return {};
}

// The fields a frame spans on the capture device the driver opened last.
unsigned FieldsPerFrame(DWORD kind)
{
    unsigned fields = 0;
    // A later device of the same kind overrides an earlier one. Zero means that no such device was
    // opened.
    for (const ddraw::CaptureDeviceView& device : ddraw::CaptureDevices())
        if (device.kind == kind)
            fields = device.everyNFields;
    return fields;
}

// A read in flight and the client's memory it fills.
struct InFlight {
    host::Request read;
    // The host writes through a raw pointer into this vector, so it has to live, and keep its
    // size, until the read completes. Holding it here moves request and memory through the queue
    // together.
    std::unique_ptr<std::vector<uint8_t>> memory;
};

InFlight Read(host::Stream& stream, std::unique_ptr<std::vector<uint8_t>> memory)
{
    host::DataParameters data;
    // The pointer is taken before the vector changes hands; moving the unique_ptr does not move
    // the bytes.
    data.clientMemory = memory->data();
    data.clientBytes = static_cast<ULONG>(memory->size());
    InFlight read;
    read.read = stream.SendDataAsync(SRB_READ_DATA, data);
    read.memory = std::move(memory);
    return read;
}

}  // namespace

std::string Engine::Field(bool realtime)
{
    // Only the pace differs: without realtime the fields follow each other as fast as the driver
    // settles, and virtual time advances by the same 16.6833 ms a field either way.
    if (realtime)
        pacer_.WaitForNextField();
    // The time comes first, then the field: what the driver does when the
    // time has come (a retry) is done before the field arrives.
    kernel::AdvanceVirtualTime(kFieldPeriod);
    if (std::string error = Settle(); !error.empty())
        return error;
    ddraw::Step(port_, 1);
    return Settle();
}

uint64_t Engine::TakeRefusedBuffers()
{
    // Counts what was refused since the last call, as the log is emptied below; callers therefore
    // add the result to a running total.
    uint64_t refused = 0;
    for (const ddraw::DxApiCall& call : ddraw::CallLog(DD_DXAPI_ADDVPCAPTUREBUFFER))
        refused += call.result != DD_OK ? 1 : 0;
    // The logs would grow with every buffer of a long capture.
    ddraw::ClearCallLog();
    ddraw::ClearBufferReturns();
    return refused;
}

Frame Engine::Completed(const host::Request& read, const uint8_t* data, bool vbi)
{
    Frame frame;
    // The frame information lies directly behind the stream header, and its type depends on the
    // stream, so the vbi flag has to match the stream the read was sent to. Frame keeps a bare
    // pointer to the data, valid only until the memory goes out with another read.
    const KSSTREAM_HEADER& header = *read.StreamHeader();
    frame.data = data;
    frame.bytes = header.DataUsed;
    frame.options = header.OptionsFlags;
    frame.presentation = header.PresentationTime.Time;
    frame.duration = header.Duration;
    if (vbi) {
        KS_VBI_FRAME_INFO info;
        std::memcpy(&info, read.StreamHeader() + 1, sizeof info);
        frame.pictureNumber = info.PictureNumber;
        frame.dropCount = info.DropCount;
        frame.vbiFlags = info.dwFrameFlags;
        frame.vbiInfo = info.VBIInfoHeader;
    } else {
        KS_FRAME_INFO info;
        std::memcpy(&info, read.StreamHeader() + 1, sizeof info);
        frame.pictureNumber = info.PictureNumber;
        frame.dropCount = info.DropCount;
    }
    return frame;
}

std::string Engine::CaptureFormatFor(int width, int height, double fps,
                                     std::vector<uint8_t>* format, FrameLayout* layout,
                                     ULONG* frameBytes)
{
    return CaptureFormat(*adapter_, width, height, IntervalOf(fps), format, layout, frameBytes);
}

std::string Engine::OpenStream(ULONG number, int width, int height, OpenedStream* opened,
                               double fps)
{
    std::vector<uint8_t> format;
    std::string error;
    // Holds for the streams other than capture, whose branch replaces it with the image size of
    // the chosen format.
    opened->frameBytes = kVbiBytes;
    FrameLayout layout;
    if (number == STREAM_CAPTURE)
        error = CaptureFormat(*adapter_, width, height, IntervalOf(fps), &format, &layout,
                              &opened->frameBytes);
    else
        error = Intersect(*adapter_, number, CatalogueRange(*adapter_, number), &format);
    if (!error.empty())
        return error;
    // The stream is stored before it is connected or given a clock, so it can be set even when an
    // error is returned. It has not been moved towards RUN; that is left to the caller.
    opened->format = format;
    opened->stream = Open(number, format, &error);
    if (opened->stream == nullptr)
        return error;
    if (number == STREAM_VIDEOPORT || number == STREAM_VPVBI)
        error = ConnectPort(*opened->stream);
    else if (number == STREAM_CAPTURE &&
             opened->stream->IndicateMasterClock(&clock_).status != STATUS_SUCCESS)
        error = "the capture stream refused the master clock";
    return error.empty() ? Settle() : error;
}

std::string Engine::NewSurface(host::Stream& port)
{
    surface_ = ddraw::CreateSurface(directDraw_);
    const std::string error = HandSurface(port);
    // The pitch comes from the earlier ConnectPort, so the port must have been connected once.
    // Unlike ChangeDisplayMode, this neither fires a mode change nor expects an event.
    return error.empty() ? Settle() : error;
}

std::string Engine::Fields(int count, bool realtime)
{
    for (int i = 0; i < count; i++)
        if (std::string error = Field(realtime); !error.empty())
            return error;
    return {};
}

CaptureResult Engine::CaptureVideo(const CaptureRequest& request)
{
    CaptureResult result;
    std::vector<uint8_t> format;
    FrameLayout layout;
    ULONG frameBytes = 0;
    // The interval is a whole multiple of the field period, so two fields a frame ask for 333666
    // units. Both formats are obtained before a stream is opened, which lets these early errors
    // return with nothing to close.
    result.error = CaptureFormat(*adapter_, request.width, request.height,
                                 request.fieldsPerFrame * kFieldPeriod, &format, &layout,
                                 &frameBytes);
    if (!result.error.empty())
        return result;

    std::vector<uint8_t> portFormat;
    result.error = Intersect(*adapter_, STREAM_VIDEOPORT,
                             CatalogueRange(*adapter_, STREAM_VIDEOPORT), &portFormat);
    if (!result.error.empty())
        return result;
    // An alias, so whatever is assigned to error below is already in the result. Once the port is
    // open there are no more early returns: later steps are skipped on an error and control falls
    // through to the closing code.
    std::string& error = result.error;
    host::Stream* port = Open(STREAM_VIDEOPORT, portFormat, &error);
    if (port == nullptr)
        return result;
    host::Stream* capture = nullptr;
    if (error = ConnectPort(*port); error.empty())
        capture = Open(STREAM_CAPTURE, format, &error);
    if (capture != nullptr && capture->IndicateMasterClock(&clock_).status != STATUS_SUCCESS)
        error = "the capture stream refused the master clock";
    // The port reaches RUN before the capture stream begins its walk, and the end of the function
    // goes the other way, capture first.
    if (error.empty())
        error = Walk(*port, "the video-port stream", {});
    if (error.empty())
        error = Walk(*capture, "the capture stream", [this] { return WhyPauseFailed(); });

    host::StreamEvent formatChange;
    // A negative frame number means no mode change, and no event is then enabled. The event is
    // declared outside this block because ChangeDisplayMode reads its count during the loop.
    if (error.empty() && request.modeChangeAtFrame >= 0) {
        formatChange = host::EnableStreamEvent(*port, KSEVENTSETID_VPNotify,
                                               KSEVENT_VPNOTIFY_FORMATCHANGE);
        if (formatChange.EnableStatus() != STATUS_SUCCESS)
            error = "the video-port stream refused the format-change event: " +
                    StatusName(formatChange.EnableStatus());
    }
    const unsigned fieldsPerFrame = FieldsPerFrame(DDOPENCAPTURE_VIDEO);
    // Checks that the driver carried the requested interval through to DirectDraw. A mismatch
    // would make the loop below step the wrong number of fields per period.
    if (error.empty() && fieldsPerFrame != request.fieldsPerFrame)
        error = "the driver asked DirectDraw for frames of " + std::to_string(fieldsPerFrame) +
                " fields, not the " + std::to_string(request.fieldsPerFrame) +
                " its format's frame interval gives";
    if (error.empty())
        error = Settle();
    // Called before the first read is sent, so the client knows the frame layout before any frame
    // reaches it, and can still stop the capture by returning an error.
    if (error.empty() && request.started)
        error = request.started(layout, fieldsPerFrame);

    // Each read is sent once the driver has done with the one before, so
    // that it sees every read on its own, as it does in every run.
    std::deque<InFlight> queued;
    for (int i = 0; error.empty() && i < request.buffers; i++) {
        queued.push_back(Read(*capture, std::make_unique<std::vector<uint8_t>>(frameBytes)));
        error = Settle();
    }
    result.refusedBuffers += TakeRefusedBuffers();

    // Hands over the reads the driver has completed, oldest first, each
    // sent again with the same memory.
    const auto takeCompleted = [&] {
        // Only the front of the queue is tested: a later read that is already complete waits for
        // the ones before it, which keeps the frames in the order they were asked for.
        while (error.empty() && !queued.empty() && queued.front().read.IsCompleted()) {
            InFlight done = std::move(queued.front());
            queued.pop_front();
            const NTSTATUS status = done.read.Result().status;
            if (status != STATUS_SUCCESS) {
                error = "a read failed: " + StatusName(status);
                // The failed read has left the queue and is not sent again; the ones still queued
                // are waited for at the stop.
                break;
            }
            const Frame frame = Completed(done.read, done.memory->data(), false);
            if (frame.bytes > 0) {
                result.frames++;
                // The count is taken from the latest frame with data, not summed over the frames.
                result.drops = frame.dropCount;
            } else {
                result.emptyReads++;
            }
            // Empty reads reach the callback too, with zero bytes. It has to finish with the data
            // before it returns, since the next statement gives the same memory back to the
            // driver.
            if (request.frame)
                error = request.frame(frame);
            queued.push_back(Read(*capture, std::move(done.memory)));
            if (error.empty())
                error = Settle();
        }
    };

    // With no capture device found, two fields a period keep time moving; a period of zero fields
    // would go by without any.
    const unsigned fields = fieldsPerFrame == 0 ? 2 : fieldsPerFrame;
    // Zero frames means no limit: the capture then ends by interruption or error. Periods are
    // counted, not delivered frames, so dropped frames do not lengthen the run.
    for (int period = 0; error.empty() && (request.frames == 0 || period < request.frames);
         period++) {
        if (period == request.modeChangeAtFrame) {
            error = ChangeDisplayMode(*port, formatChange);
            takeCompleted();  // the flush gave them back empty
        }
        // Twice the period is lost, so at two fields a frame four fields go by, the time of two
        // frames.
        if (period == request.skipAtFrame)
            ddraw::SkipFields(port_, 2 * fields);
        for (unsigned field = 0; error.empty() && field < fields; field++) {
            error = Field(request.realtime);
            takeCompleted();
            result.refusedBuffers += TakeRefusedBuffers();
            // Asked after every field, so an interruption takes effect in the middle of a frame.
            // The period it cuts short is not added to result.periods.
            if (request.interrupted && request.interrupted()) {
                result.interrupted = true;
                break;
            }
        }
        if (result.interrupted)
            break;
        result.periods = period + 1;
        if (request.progress)
            request.progress(result.periods);
    }
    if (capture != nullptr) {
        // The stop gives back what DirectDraw holds, empty.
        capture->SetState(KSSTATE_STOP);
        // The queue owns the memory these reads write into and frees it when the function returns,
        // so they must be finished first. They are not added to result.emptyReads.
        for (const InFlight& read : queued)
            read.read.Wait(kRestWithin);
        adapter_->CloseStream(capture);
    }
    port->SetState(KSSTATE_STOP);
    adapter_->CloseStream(port);
    return result;
}

CaptureResult Engine::CaptureVbi(int fields, bool realtime,
                                 const std::function<std::string(const Frame&)>& frame,
                                 const std::function<void(int fields)>& progress,
                                 const std::function<bool()>& interrupted)
{
    CaptureResult result;
    std::string& error = result.error;
    std::vector<uint8_t> portFormat;
    std::vector<uint8_t> vbiPortFormat;
    std::vector<uint8_t> vbiFormat;
    // All three formats are settled before the first stream opens, so a refusal here leaves
    // nothing to close.
    error = Intersect(*adapter_, STREAM_VIDEOPORT, CatalogueRange(*adapter_, STREAM_VIDEOPORT),
                      &portFormat);
    if (error.empty())
        error = Intersect(*adapter_, STREAM_VPVBI, CatalogueRange(*adapter_, STREAM_VPVBI),
                          &vbiPortFormat);
    if (error.empty())
        error = Intersect(*adapter_, STREAM_VBI, CatalogueRange(*adapter_, STREAM_VBI), &vbiFormat);
    if (!error.empty())
        return result;
    // The video-port stream's RUN turns the decoder's output on.
    host::Stream* port = Open(STREAM_VIDEOPORT, portFormat, &error);
    if (port == nullptr)
        return result;
    host::Stream* vbiPort = nullptr;
    host::Stream* vbi = nullptr;
    // The streams open in a chain, each only after the port before it is connected. A break in the
    // chain leaves the later pointers null and the error set, which the walks and the closing code
    // below rely on.
    if (error = ConnectPort(*port); error.empty())
        vbiPort = Open(STREAM_VPVBI, vbiPortFormat, &error);
    if (vbiPort != nullptr && (error = ConnectPort(*vbiPort)).empty())
        vbi = Open(STREAM_VBI, vbiFormat, &error);
    // The clock gives each VBI field its time, as a caption decoder needs.
    if (vbi != nullptr && vbi->IndicateMasterClock(&clock_).status != STATUS_SUCCESS)
        error = "the VBI stream refused the master clock";
    if (error.empty())
        error = Walk(*port, "the video-port stream", {});
    if (error.empty())
        error = Walk(*vbiPort, "the VBI video-port stream", {});
    // Last of the three, after both ports are running. Its PAUSE opens a capture device, so a
    // refusal is explained as in CaptureVideo.
    if (error.empty())
        error = Walk(*vbi, "the VBI stream", [this] { return WhyPauseFailed(); });

    std::deque<InFlight> queued;
    // Each read is settled before the next is sent, so the driver takes them one by one, in the
    // order the loop below expects them back.
    for (size_t i = 0; error.empty() && i < kVbiReads; i++) {
        queued.push_back(Read(*vbi, std::make_unique<std::vector<uint8_t>>(kVbiBytes)));
        error = Settle();
    }
    result.refusedBuffers += TakeRefusedBuffers();
    // The field count is a firm limit here: zero captures nothing, unlike the zero frame count of
    // CaptureVideo.
    for (int field = 0; error.empty() && field < fields; field++) {
        error = Field(realtime);
        while (error.empty() && !queued.empty() && queued.front().read.IsCompleted()) {
            InFlight done = std::move(queued.front());
            queued.pop_front();
            if (done.read.Result().status != STATUS_SUCCESS) {
                error = "a VBI read failed: " + StatusName(done.read.Result().status);
                break;
            }
            // The flag selects the VBI layout behind the stream header, which supplies the VBI
            // flags and info along with the counters.
            const Frame completed = Completed(done.read, done.memory->data(), true);
            if (completed.bytes > 0)
                result.frames++;
            else
                result.emptyReads++;
            if (frame)
                error = frame(completed);
            // Sent again even when the callback has returned an error; the stop below then gives
            // it back, and the callback's error is kept.
            queued.push_back(Read(*vbi, std::move(done.memory)));
            if (error.empty())
                error = Settle();
        }
        result.refusedBuffers += TakeRefusedBuffers();
        // A field that has been stepped when the interruption is seen stays out of result.periods,
        // though its reads are already counted.
        if (interrupted && interrupted()) {
            result.interrupted = true;
            break;
        }
        result.periods = field + 1;
        if (progress)
            progress(result.periods);
    }
    // Closing runs against the order of opening: the VBI stream and its reads first, then its
    // port, then the video port. The two null checks cover a chain that broke early; the video
    // port is known to be open.
    if (vbi != nullptr) {
        vbi->SetState(KSSTATE_STOP);
        for (const InFlight& read : queued)
            read.read.Wait(kRestWithin);
        adapter_->CloseStream(vbi);
    }
    if (vbiPort != nullptr) {
        vbiPort->SetState(KSSTATE_STOP);
        adapter_->CloseStream(vbiPort);
    }
    port->SetState(KSSTATE_STOP);
    adapter_->CloseStream(port);
    return result;
}

}  // namespace vexsim::tool

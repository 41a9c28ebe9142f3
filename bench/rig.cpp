#include "bench/rig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "platform/ksmedia.h"
#include "sim/board/default_inf.h"
#include "sim/host/adapter.h"
#include "sim/host/intersection.h"
#include "sim/host/properties.h"
#include "sim/kernel/clock.h"
#include "streams/stream_extension.h"

namespace vexbench {

using namespace vexsim;

namespace {

constexpr std::chrono::seconds kAnswerWithin{60};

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

void Fail(const std::string& what)
{
    std::fprintf(stderr, "vexbench: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t ProcessCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

Board::Board(host::Driver& driver) : driver_(driver)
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
    directDraw_ = ddraw::CreateDirectDraw();
    port_ = ddraw::CreateVideoPort(directDraw_);
    surface_ = ddraw::CreateSurface(directDraw_);
    clock_.SetTime(0);

    auto lock = stampsLock_;
    auto stamps = stamps_;
    adapter_->SetCompletionHook([lock, stamps](const host::CompletionNotice& notice) {
        if (notice.command != SRB_READ_DATA || notice.srb->Irp == nullptr)
            return;
        const CompletionStamp stamp{notice.srb->Irp->MdlAddress, NowNs()};
        std::lock_guard<std::mutex> guard(*lock);
        stamps->push_back(stamp);
    });
}

Board::~Board()
{
    CloseAll();
    adapter_->SetCompletionHook({});
    driver_.RemoveAdapter(adapter_);
}

std::vector<uint8_t> Board::CatalogueRange(unsigned stream)
{
    const std::vector<uint8_t>& catalogue = adapter_->StreamCatalogue();
    HW_STREAM_INFORMATION entry;
    const size_t at = sizeof(HW_STREAM_HEADER) + stream * sizeof(HW_STREAM_INFORMATION);
    if (catalogue.size() < at + sizeof entry)
        Fail("the catalogue has no stream " + std::to_string(stream));
    std::memcpy(&entry, catalogue.data() + at, sizeof entry);
    const auto* range = reinterpret_cast<const uint8_t*>(entry.StreamFormatsArray[0]);
    return std::vector<uint8_t>(range, range + entry.StreamFormatsArray[0]->FormatSize);
}

std::vector<uint8_t> Board::Format(unsigned stream, const std::vector<uint8_t>& range)
{
    const host::IntersectionReply reply = host::SendDataIntersection(*adapter_, stream, range, 512);
    if (reply.result.status != STATUS_SUCCESS)
        Fail("no format for stream " + std::to_string(stream));
    std::vector<uint8_t> format = reply.format;
    format.resize(reply.result.actualBytesTransferred);
    return format;
}

host::Stream* Board::Open(unsigned stream, const std::vector<uint8_t>& format)
{
    const host::OpenedStream opened = adapter_->OpenStream(stream, format);
    if (opened.result.status != STATUS_SUCCESS || opened.stream == nullptr)
        Fail("stream " + std::to_string(stream) + " did not open");
    opened_.push_back(opened.stream);
    return opened.stream;
}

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
    std::memcpy(&video, range.data(), sizeof video);
    video.VideoInfoHeader.bmiHeader.biWidth = width;
    video.VideoInfoHeader.bmiHeader.biHeight = height;
    video.VideoInfoHeader.AvgTimePerFrame = 333667;  // 29.97 frames a second
    std::memcpy(range.data(), &video, sizeof video);
    const std::vector<uint8_t> format = Format(STREAM_CAPTURE, range);
    KS_DATAFORMAT_VIDEOINFOHEADER chosen;
    std::memcpy(&chosen, format.data(), sizeof chosen);
    frameBytes_ = chosen.VideoInfoHeader.bmiHeader.biSizeImage;
    if (frameBytes_ != static_cast<unsigned>(width * height * 2))
        Fail("the intersection chose another frame size");
    capture_ = Open(STREAM_CAPTURE, format);
    if (capture_->IndicateMasterClock(&clock_).status != STATUS_SUCCESS)
        Fail("the capture stream refused the master clock");
}

void Board::OpenVideo(int width, int height)
{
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
    opened_.clear();
    videoPort_ = capture_ = vbi_ = nullptr;
}

std::vector<CompletionStamp> Board::TakeCompletions()
{
    std::lock_guard<std::mutex> guard(*stampsLock_);
    std::vector<CompletionStamp> taken;
    taken.swap(*stamps_);
    return taken;
}

Rig::Rig(size_t boards)
{
    kernel::UseRealTime();
    ddraw::Reset();
    std::string error;
    driver_ = host::Driver::Load(VEXCAP_MODULE_PATH, {}, &error);
    if (!driver_ || !driver_->IsRegistered())
        Fail("cannot load the driver: " + error);
    for (size_t i = 0; i < boards; ++i)
        boards_.push_back(std::make_unique<Board>(*driver_));
}

Rig::~Rig()
{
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
    buffers_.push_back(std::move(buffer));
    queue_.push_back(stream_.SendDataAsync(SRB_READ_DATA, data));
}

host::Request ReadQueue::WaitOldest()
{
    const host::Request& oldest = queue_.front();
    if (!oldest.Wait(kAnswerWithin))
        Fail("a read never completed");
    if (oldest.Result().status != STATUS_SUCCESS)
        Fail("a read failed");
    return oldest;
}

void ReadQueue::Recycle()
{
    queue_.pop_front();
    std::vector<uint8_t> buffer = std::move(buffers_.front());
    buffers_.pop_front();
    SendWith(std::move(buffer));
}

void ReadQueue::StopAndWait()
{
    stream_.SetState(KSSTATE_STOP);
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
        if (held == count)
            return;
        if (std::chrono::steady_clock::now() > end)
            Fail("DirectDraw never held the buffers");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::vector<int64_t> Latencies(const std::vector<ddraw::BufferReturn>& returns,
                               const std::vector<CompletionStamp>& completions)
{
    // A buffer's return comes before the completion of its read, and its MDL
    // is not reused before that completion: match them in order per MDL.
    std::map<const void*, std::deque<const ddraw::BufferReturn*>> waiting;
    size_t next = 0;
    std::vector<int64_t> latencies;
    for (const CompletionStamp& completion : completions) {
        for (; next < returns.size() && returns[next].eventSetNs <= completion.atNs; ++next)
            waiting[returns[next].mdl].push_back(&returns[next]);
        auto found = waiting.find(completion.mdl);
        if (found == waiting.end() || found->second.empty())
            continue;  // a read the host gave back without DirectDraw
        const ddraw::BufferReturn* back = found->second.front();
        found->second.pop_front();
        if (back->result == DD_OK)
            latencies.push_back(completion.atNs - back->eventSetNs);
    }
    return latencies;
}

double Quantile(std::vector<int64_t>& values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * (values.size() - 1) + 0.5));
    return static_cast<double>(values[at]);
}

}  // namespace vexbench

// Streams: open and close as adapter requests, and the stream's own data
// and control requests.
#include "sim/host/stream.h"

#include <algorithm>
#include <cstring>

#include "sim/host/adapter.h"
#include "sim/host/host_state.h"
#include "sim/host/master_clock.h"
#include "sim/host/rules.h"
#include "sim/kernel/objects.h"
#include "sim/kernel/verifier.h"

namespace vexsim::host {
namespace detail {
namespace {

// One stream header with the stream's extended header after it, the
// buffer, and an IRP whose MDL describes the buffer.
void AttachData(RequestState& request, const StreamState& stream, const DataParameters& data)
{
    // The driver's open handler sets this size in the stream object, so it is known only after a
    // successful open. Header and extension share one block because the driver finds the extension
    // directly behind the header.
    const ULONG extended = stream.object->StreamHeaderMediaSpecific;
    request.header = request.NewBlock(sizeof(KSSTREAM_HEADER) + extended);
    ULONG size = 0;
    // A non-null clientMemory wins even when `buffer` is filled too. The request then only borrows
    // the memory, whereas the other branch gives it a copy of its own.
    if (data.clientMemory != nullptr) {
        size = data.clientBytes;
        request.dataAt = data.clientMemory;
    } else {
        size = static_cast<ULONG>(data.buffer.size());
        request.data = HostBlock(size);
        if (size != 0)
            std::memcpy(request.data.get(), data.buffer.data(), size);
        request.dataAt = static_cast<uint8_t*>(request.data.get());
    }
    request.dataBytes = size;

    auto* header = static_cast<PKSSTREAM_HEADER>(request.header.get());
    header->Size = sizeof(KSSTREAM_HEADER) + extended;
    header->FrameExtent = size;
    header->DataUsed = request.command == SRB_WRITE_DATA ? size : 0;
    header->Data = request.dataAt;
    header->OptionsFlags = data.optionsFlags;
    // header + 1 is the first byte of the extended header. The copy stops at the smaller size: 16
    // bytes given for an extension of 8 copy 8, and 4 given copy 4 and leave the rest as it was.
    if (!data.extendedHeader.empty())
        std::memcpy(header + 1, data.extendedHeader.data(),
                    std::min<size_t>(data.extendedHeader.size(), extended));

    // Room for the IRP and one stack location, which lies right behind it; that is why irp + 1
    // below is the current location.
    request.irp = request.NewBlock(IoSizeOfIrp(1));
    auto* irp = static_cast<PIRP>(request.irp.get());
    irp->Type = IO_TYPE_IRP;
    irp->Size = IoSizeOfIrp(1);
    irp->StackCount = 1;
    irp->CurrentLocation = 1;
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
    // The MDL is part of the request and is set up in either case; withoutMdl only leaves it off
    // the IRP.
    kernel::InitializeMdl(&request.mdl, request.dataAt, size);
    irp->MdlAddress = data.withoutMdl ? nullptr : &request.mdl;

    HW_STREAM_REQUEST_BLOCK& srb = *request.srb;
    srb.CommandData.DataBufferArray = header;
    srb.NumberOfBuffers = 1;
    srb.Irp = irp;
    // Added with |= to keep SRB_HW_FLAGS_STREAM_REQUEST. MakeStreamRequest assigns Flags outright,
    // so it has to run before AttachData.
    srb.Flags |= SRB_HW_FLAGS_DATA_TRANSFER;
    srb.NumberOfBytesToTransfer = size;
}

// A pin's format is a KSDATAFORMAT whose FormatSize is the length of what
// the client gave.
bool FormatHoldsItsSize(const std::vector<uint8_t>& format)
{
    // Too short a vector has no complete FormatSize to read, so this test comes first. The field
    // is then copied out because a byte vector promises no alignment for a KSDATAFORMAT.
    if (format.size() < sizeof(KSDATAFORMAT))
        return false;
    ULONG formatSize = 0;
    std::memcpy(&formatSize, format.data() + offsetof(KSDATAFORMAT, FormatSize),
                sizeof formatSize);
    // FormatSize may be less than the vector's length but not more. With 88 bytes given, 64 (the
    // bare KSDATAFORMAT) to 88 pass, while 63 and 89 are refused.
    return formatSize >= sizeof(KSDATAFORMAT) && formatSize <= format.size();
}

// An adapter request about `stream` (SRB_OPEN_STREAM, SRB_CLOSE_STREAM).
// An open whose format does not hold its FormatSize is refused by the host.
std::shared_ptr<RequestState> SendAboutStream(const std::shared_ptr<AdapterState>& adapter,
                                              const std::shared_ptr<StreamState>& stream,
                                              SRB_COMMAND command,
                                              const RequestParameters& parameters)
{
    auto request = std::make_shared<RequestState>(adapter, command, parameters);
    // Ties the request to the stream so that its callbacks are counted there, but it remains an
    // adapter request: streamObject and isStreamRequest are not set, and CloseStream's sweep
    // passes it over.
    request->stream = stream;
    request->srb->StreamObject = stream->object.get();
    if (command == SRB_OPEN_STREAM && !FormatHoldsItsSize(parameters.hostBuffer))
        AnswerByHost(*request, STATUS_INVALID_PARAMETER, 0);
    else
        Dispatch(request, adapter->registration.HwReceivePacket);
    return request;
}

}  // namespace

std::shared_ptr<StreamState> StateOf(const Stream& stream)
{
    return stream.state_;
}

void MakeStreamRequest(RequestState& request, const std::shared_ptr<StreamState>& stream)
{
    request.stream = stream;
    request.isStreamRequest = true;
    request.streamObject = stream->object.get();
    request.srb->StreamObject = stream->object.get();
    request.srb->Flags = SRB_HW_FLAGS_STREAM_REQUEST;
}

// The order matters: the driver handles SRB_CLOSE_STREAM while extension and object still exist,
// then running callbacks drain, then leftover requests are taken off the pending list, and only
// then is the memory freed. The stream goes whatever status the driver returned.
RequestResult CloseStream(const std::shared_ptr<AdapterState>& adapter,
                          const std::shared_ptr<StreamState>& stream)
{
    CloseStreamEvents(*adapter, *stream);
    const RequestResult result =
        AwaitResult(SendAboutStream(adapter, stream, SRB_CLOSE_STREAM, {}), kDefaultWait);
    // Completion of the close does not mean that its callback, or a time-out handler of this
    // stream, has returned; either may still be using the extension.
    WaitForCallbacks(*adapter, stream->callbacksInFlight);
    ForgetStreamEvents(*stream);

    std::vector<std::shared_ptr<RequestState>> left;
    {
        std::lock_guard<std::mutex> guard(adapter->lock);
        auto& pending = adapter->pending;
        for (auto at = pending.begin(); at != pending.end();) {
            // isStreamRequest spares the close request itself, which is still in the list if the
            // driver never completed it. Clearing pending also keeps Tick from calling the
            // time-out handler for a request it has already gathered.
            if ((*at)->stream == stream && (*at)->isStreamRequest) {
                (*at)->pending = false;
                // This reference keeps the request alive through the erase, so it is neither
                // reported nor destroyed while the adapter's lock is held.
                left.push_back(*at);
                at = pending.erase(at);
            } else {
                ++at;
            }
        }
    }
    for (const auto& request : left)
        kernel::ReportViolation(
            rules::RequestNotCompleted,
            reinterpret_cast<const void*>(adapter->registration.HwReceivePacket),
            CommandName(request->command) + " of stream " + std::to_string(stream->number) +
                " still pending when the stream is closed");
    left.clear();

    // Pointers handed out earlier by StreamObject and StreamExtension end here, as does the
    // StreamObject in the SRB of a request the client still holds.
    stream->extension.reset();
    stream->object.reset();
    auto& streams = adapter->streams;
    for (auto at = streams.begin(); at != streams.end(); ++at) {
        if (StateOf(**at) == stream) {
            // Destroys the Stream, and with it the pointer the client got from OpenStream.
            streams.erase(at);
            break;
        }
    }
    return result;
}

}  // namespace detail

OpenedStream Adapter::OpenStream(ULONG number, const std::vector<uint8_t>& format)
{
    auto stream = std::make_shared<detail::StreamState>();
    stream->number = number;
    stream->adapter = state_;
    stream->extension = detail::HostBlock(state_->registration.PerStreamExtensionSize);
    stream->object = std::make_unique<HW_STREAM_OBJECT>();
    HW_STREAM_OBJECT& object = *stream->object;
    object.SizeOfThisPacket = sizeof object;
    object.StreamNumber = number;
    object.HwStreamExtension = stream->extension.get();
    object.HwDeviceExtension = state_->deviceExtension.get();

    RequestParameters parameters;
    // The constructor of RequestState copies the format and points CommandData at the copy, which
    // is how the driver receives it.
    parameters.hostBuffer = format;
    OpenedStream opened;
    opened.result = detail::AwaitResult(
        detail::SendAboutStream(state_, stream, SRB_OPEN_STREAM, parameters), kDefaultWait);
    // completed is tested too, because with a recording verifier AwaitResult also returns for an
    // open that ran out of time.
    if (!opened.result.completed || !NT_SUCCESS(opened.result.status)) {
        // The host never closes a stream whose open failed: its extension
        // goes once the open's callback has returned.
        detail::WaitForCallbacks(*state_, stream->callbacksInFlight);
        return opened;
    }
    if (object.ReceiveDataPacket == nullptr || object.ReceiveControlPacket == nullptr)
        kernel::ReportViolation(rules::StreamCallbackMissing,
                                reinterpret_cast<const void*>(state_->registration.HwReceivePacket),
                                "stream " + std::to_string(number));
    detail::OpenStreamEvents(stream);
    // The constructor is private, so std::make_unique could not call it. The adapter owns the
    // Stream; the client gets a plain pointer.
    state_->streams.push_back(std::unique_ptr<Stream>(new Stream(state_, stream)));
    opened.stream = state_->streams.back().get();
    return opened;
}

RequestResult Adapter::CloseStream(Stream* stream)
{
    // StateOf returns a copy of the shared pointer, which keeps the state alive while the call
    // destroys the Stream that held it.
    return detail::CloseStream(state_, detail::StateOf(*stream));
}

Stream::Stream(std::shared_ptr<detail::AdapterState> adapter,
               std::shared_ptr<detail::StreamState> state)
    : adapter_(std::move(adapter)), state_(std::move(state))
{
}

Stream::~Stream() = default;

// A null `data` means a control request. Only that kind can be answered by the host, in which case
// it returns without being dispatched. The callbacks are read from the stream object at each send.
Request Stream::Send(SRB_COMMAND command, const RequestParameters& parameters,
                     const DataParameters* data)
{
    // A data request's record and blocks come from the stream's pool.
    auto request = data != nullptr
                       ? std::allocate_shared<detail::RequestState>(
                             detail::PoolAllocator<detail::RequestState>(state_->pool), adapter_,
                             command, parameters, state_->pool)
                       : std::make_shared<detail::RequestState>(adapter_, command, parameters);
    detail::MakeStreamRequest(*request, state_);
    if (data != nullptr)
        detail::AttachData(*request, *state_, *data);
    else if (detail::AnswerStreamPropertyRequest(*request))
        return Request(request);
    detail::Dispatch(request, data != nullptr ? state_->object->ReceiveDataPacket
                                              : state_->object->ReceiveControlPacket);
    return Request(request);
}

Request Stream::SendDataAsync(SRB_COMMAND command, const DataParameters& parameters)
{
    RequestParameters request;
    // Only the time-out passes through RequestParameters; AttachData fills in the buffer, header
    // and byte count afterwards.
    request.timeoutSeconds = parameters.timeoutSeconds;
    return Send(command, request, &parameters);
}

RequestResult Stream::SendData(SRB_COMMAND command, const DataParameters& parameters,
                               std::chrono::milliseconds limit)
{
    // When the limit passes, the request is still pending with the driver, so clientMemory must
    // stay valid even though this call has returned.
    return detail::AwaitResult(SendDataAsync(command, parameters).state_, limit);
}

Request Stream::SendControlAsync(SRB_COMMAND command, const RequestParameters& parameters)
{
    return Send(command, parameters, nullptr);
}

RequestResult Stream::SendControl(SRB_COMMAND command, const RequestParameters& parameters,
                                  std::chrono::milliseconds limit)
{
    return detail::AwaitResult(SendControlAsync(command, parameters).state_, limit);
}

RequestResult Stream::SetState(KSSTATE state)
{
    RequestParameters parameters;
    parameters.commandData.StreamState = state;
    return SendControl(SRB_SET_STREAM_STATE, parameters);
}

RequestResult Stream::IndicateMasterClock(const MasterClock* clock)
{
    RequestParameters parameters;
    parameters.commandData.MasterClockHandle = clock != nullptr ? clock->Handle() : nullptr;
    return SendControl(SRB_INDICATE_MASTER_CLOCK, parameters);
}

ULONG Stream::StreamNumber() const
{
    return state_->number;
}

PHW_STREAM_OBJECT Stream::StreamObject() const
{
    return state_->object.get();
}

PVOID Stream::StreamExtension() const
{
    return state_->extension.get();
}

}  // namespace vexsim::host

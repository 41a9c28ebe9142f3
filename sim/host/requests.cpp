// Requests: a fresh SRB with its zeroed per-request area for each, tracked
// from before the driver sees it until its completion; the client's handle.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "sim/host/host_state.h"
#include "sim/host/rules.h"
#include "sim/kernel/verifier.h"

namespace vexsim::host {
namespace detail {

// The code itself picks the table: stream commands count from 0 and index kStreamNames directly,
// adapter commands index kAdapterNames once SRB_GET_STREAM_INFO is taken off. Both tables must
// therefore stay in the order of the command values. Code 3 gives "SRB_SET_STREAM_STATE (0x3)"; a
// code in neither table gives "command" with its number.
std::string CommandName(SRB_COMMAND command)
{
    static const char* const kStreamNames[] = {
        "SRB_READ_DATA",          "SRB_WRITE_DATA",           "SRB_GET_STREAM_STATE",
        "SRB_SET_STREAM_STATE",   "SRB_SET_STREAM_PROPERTY",  "SRB_GET_STREAM_PROPERTY",
        "SRB_OPEN_MASTER_CLOCK",  "SRB_INDICATE_MASTER_CLOCK", "SRB_UNKNOWN_STREAM_COMMAND",
        "SRB_SET_STREAM_RATE",    "SRB_PROPOSE_DATA_FORMAT",  "SRB_CLOSE_MASTER_CLOCK",
        "SRB_PROPOSE_STREAM_RATE", "SRB_SET_DATA_FORMAT",     "SRB_GET_DATA_FORMAT",
        "SRB_BEGIN_FLUSH",        "SRB_END_FLUSH"};
    static const char* const kAdapterNames[] = {
        "SRB_GET_STREAM_INFO",        "SRB_OPEN_STREAM",
        "SRB_CLOSE_STREAM",           "SRB_OPEN_DEVICE_INSTANCE",
        "SRB_CLOSE_DEVICE_INSTANCE",  "SRB_GET_DEVICE_PROPERTY",
        "SRB_SET_DEVICE_PROPERTY",    "SRB_INITIALIZE_DEVICE",
        "SRB_CHANGE_POWER_STATE",     "SRB_UNINITIALIZE_DEVICE",
        "SRB_UNKNOWN_DEVICE_COMMAND", "SRB_PAGING_OUT_DRIVER",
        "SRB_GET_DATA_INTERSECTION",  "SRB_INITIALIZATION_COMPLETE",
        "SRB_SURPRISE_REMOVAL"};
    const auto code = static_cast<unsigned>(command);
    const char* name = "command";
    if (code < std::size(kStreamNames))
        name = kStreamNames[code];
    else if (code >= SRB_GET_STREAM_INFO && code - SRB_GET_STREAM_INFO < std::size(kAdapterNames))
        name = kAdapterNames[code - SRB_GET_STREAM_INFO];
    // The longest name has 27 characters; with " (0x", eight hex digits, the bracket and the
    // terminator that makes 41, so no name is cut off.
    char text[64];
    std::snprintf(text, sizeof text, "%s (0x%X)", name, code);
    return text;
}

// Members are initialised in the order the struct declares them, not in the order of this list:
// adapter must come before deviceExtension, and pool before srbExtension, because NewBlock reads
// pool.
RequestState::RequestState(std::shared_ptr<AdapterState> owner, SRB_COMMAND command,
                           const RequestParameters& parameters, std::shared_ptr<RequestPool> from)
    : adapter(std::move(owner)),
      deviceExtension(adapter->deviceExtension.get()),
      command(command),
      pool(std::move(from)),
      srbExtension(NewBlock(adapter->registration.PerRequestExtensionSize)),
      buffer(parameters.hostBuffer.size())
{
    HW_STREAM_REQUEST_BLOCK& block = *srb;
    block.SizeOfThisPacket = sizeof block;
    block.Command = command;
    block.Status = kStatusNotSetByDriver;
    block.HwDeviceExtension = deviceExtension;
    block.SRBExtension = srbExtension.get();
    block.CommandData = parameters.commandData;
    if (buffer.get() != nullptr) {
        std::memcpy(buffer.get(), parameters.hostBuffer.data(), buffer.size());
        void* const address = buffer.get();
        // CommandData is a union, so an address written over its first bytes is what the driver
        // reads through whichever pointer member the command uses. It replaces what
        // parameters.commandData held there.
        std::memcpy(&block.CommandData, &address, sizeof address);  // every pointer member
    }
    block.TimeoutOriginal = parameters.timeoutSeconds;
    // Tick takes one off per second and skips a counter that is already 0, so 15 expires on the
    // fifteenth tick and 0 never does.
    block.TimeoutCounter = parameters.timeoutSeconds;
    block.NumberOfBytesToTransfer = parameters.numberOfBytesToTransfer;
    result.command = command;
}

RequestState::~RequestState()
{
    // These are the blocks NewBlock may have taken from the pool. The data buffer is not among
    // them, since AttachData allocates it outside the pool.
    UnregisterRequest(srb);
    if (pool != nullptr) {
        pool->Give(srbExtension);
        pool->Give(header);
        pool->Give(irp);
    }
}

HostBlock RequestState::NewBlock(size_t size)
{
    return pool != nullptr ? pool->Take(size) : HostBlock(size);
}

// The request is registered and pending before the driver is called, because the driver may
// complete it inside the callback or from another thread before the callback returns. The
// adapter's lock is released before the call. With a null callback the request just stays pending,
// until AwaitResult's limit passes or CloseStream sweeps it up.
void Dispatch(const std::shared_ptr<RequestState>& request,
              void (STREAMAPI *receive)(PHW_STREAM_REQUEST_BLOCK))
{
    AdapterState& adapter = *request->adapter;
    RegisterRequest(request);
    {
        std::lock_guard<std::mutex> guard(adapter.lock);
        adapter.pending.push_back(request);
        request->pending = true;
    }
    PHW_STREAM_REQUEST_BLOCK const srb = request->srb;
    NoteSend(*request);
    if (receive != nullptr)  // none: reported at open, and never completed
        CallDriver(adapter, request->stream.get(), [&] { receive(srb); });
}

std::shared_ptr<RequestState> SendRequest(const std::shared_ptr<AdapterState>& adapter,
                                          SRB_COMMAND command,
                                          const RequestParameters& parameters)
{
    auto request = std::make_shared<RequestState>(adapter, command, parameters);
    // True means the host has answered the request, which then must not reach the driver as well.
    if (!AnswerDevicePropertyRequest(*request))
        Dispatch(request, adapter->registration.HwReceivePacket);
    return request;
}

namespace {

// The predicate is checked under the adapter's lock before the first wait and after each wake-up,
// so an earlier completion returns at once and a spurious wake-up does no harm. Code that sets
// result.completed must hold the same lock, or a wake-up could be missed.
bool WaitFor(RequestState& request, std::chrono::milliseconds limit)
{
    AdapterState& adapter = *request.adapter;
    std::unique_lock<std::mutex> guard(adapter.lock);
    return request.done.wait_for(guard, limit, [&] { return request.result.completed; });
}

RequestResult ResultOf(const RequestState& request)
{
    std::lock_guard<std::mutex> guard(request.adapter->lock);
    return request.result;
}

}  // namespace

// When the verifier only records, a request that ran out of time still yields a result, normally
// with completed false. The result is read after the report, so a completion that arrives in
// between does show up in it.
RequestResult AwaitResult(const std::shared_ptr<RequestState>& request,
                          std::chrono::milliseconds limit)
{
    if (!WaitFor(*request, limit))
        kernel::ReportViolation(
            rules::RequestNotCompleted,
            reinterpret_cast<const void*>(request->adapter->registration.HwReceivePacket),
            CommandName(request->command) + " not completed within " +
                std::to_string(limit.count()) + " ms");
    return ResultOf(*request);
}

}  // namespace detail

Request::Request(std::shared_ptr<detail::RequestState> state) : state_(std::move(state)) {}

// This and the other accessors dereference state_, so the handle must hold a request; test a
// default-constructed one with operator bool first.
bool Request::Wait(std::chrono::milliseconds limit) const
{
    return detail::WaitFor(*state_, limit);
}

bool Request::IsCompleted() const
{
    std::lock_guard<std::mutex> guard(state_->adapter->lock);
    return state_->result.completed;
}

RequestResult Request::Result() const
{
    return detail::ResultOf(*state_);
}

PHW_STREAM_REQUEST_BLOCK Request::Srb() const
{
    return state_->srb;
}

namespace {

std::vector<uint8_t> BytesOf(const detail::HostBlock& block)
{
    const auto* bytes = static_cast<const uint8_t*>(block.get());
    return std::vector<uint8_t>(bytes, bytes + block.size());
}

}  // namespace

// Copies without taking the adapter's lock, so nothing here keeps a driver that is still writing
// out of the way.
std::vector<uint8_t> Request::Buffer() const
{
    return BytesOf(state_->buffer);
}

PKSSTREAM_HEADER Request::StreamHeader() const
{
    return static_cast<PKSSTREAM_HEADER>(state_->header.get());
}

// Copies the whole buffer, however little the driver transferred; actualBytesTransferred tells how
// much that was. For a request on clientMemory it reads the client's memory as it is now, so that
// memory must still exist.
std::vector<uint8_t> Request::Data() const
{
    const uint8_t* bytes = state_->dataAt;
    return bytes == nullptr ? std::vector<uint8_t>()
                            : std::vector<uint8_t>(bytes, bytes + state_->dataBytes);
}

}  // namespace vexsim::host

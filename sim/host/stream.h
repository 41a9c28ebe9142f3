// An open stream of an adapter (Adapter::OpenStream). The host gives it a
// HW_STREAM_OBJECT and a zero-filled stream extension of the registered
// size; the open's handler fills in the stream's callbacks, which then
// receive the stream's data and control requests on the sending thread.
// The driver completes them with StreamRequestComplete on this stream
// object. Adapter::CloseStream sends SRB_CLOSE_STREAM and frees the
// extension once no callback of the stream is running.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/stream_class.h"
#include "sim/host/request.h"

namespace vexsim::host {

class Stream;
class MasterClock;

namespace detail {
struct AdapterState;
struct StreamState;
std::shared_ptr<StreamState> StateOf(const Stream& stream);
}  // namespace detail

// A data request's one buffer, behind one KSSTREAM_HEADER followed by the
// stream's extended header (StreamHeaderMediaSpecific bytes, zeroed).
struct DataParameters {
    // The buffer: FrameExtent is its size; a write sends all of it
    // (DataUsed = size), a read starts from these bytes with DataUsed 0.
    std::vector<uint8_t> buffer;
    // A buffer of the client's own in place of `buffer`: the request's
    // buffer is this memory itself, with no copy, as the host locks a
    // client's pages for a transfer. It must stay valid, and the client
    // must leave it alone, until the request completes. Null: `buffer`.
    uint8_t* clientMemory = nullptr;
    ULONG clientBytes = 0;
    // What the client puts at the start of the extended header, as far as
    // the stream's extended header reaches.
    std::vector<uint8_t> extendedHeader;
    ULONG optionsFlags = 0;
    ULONG timeoutSeconds = kDefaultTimeoutSeconds;
    // The IRP carries no MDL for the buffer.
    bool withoutMdl = false;
};

class Stream {
public:
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream();

    // SRB_READ_DATA or SRB_WRITE_DATA to the stream's ReceiveDataPacket.
    Request SendDataAsync(SRB_COMMAND command, const DataParameters& parameters);
    RequestResult SendData(SRB_COMMAND command, const DataParameters& parameters,
                           std::chrono::milliseconds limit = kDefaultWait);
    // A control request to the stream's ReceiveControlPacket.
    Request SendControlAsync(SRB_COMMAND command, const RequestParameters& parameters = {});
    RequestResult SendControl(SRB_COMMAND command, const RequestParameters& parameters = {},
                              std::chrono::milliseconds limit = kDefaultWait);
    // SRB_SET_STREAM_STATE.
    RequestResult SetState(KSSTATE state);
    // SRB_INDICATE_MASTER_CLOCK with the clock's handle, or none.
    RequestResult IndicateMasterClock(const MasterClock* clock);

    ULONG StreamNumber() const;
    PHW_STREAM_OBJECT StreamObject() const;
    PVOID StreamExtension() const;

private:
    friend class Adapter;
    friend std::shared_ptr<detail::StreamState> detail::StateOf(const Stream& stream);
    Stream(std::shared_ptr<detail::AdapterState> adapter,
           std::shared_ptr<detail::StreamState> state);
    Request Send(SRB_COMMAND command, const RequestParameters& parameters,
                 const DataParameters* data);
    std::shared_ptr<detail::AdapterState> adapter_;
    std::shared_ptr<detail::StreamState> state_;
};

// The result of SRB_OPEN_STREAM; `stream` only when it succeeded. The
// stream belongs to its adapter until CloseStream or removal.
struct OpenedStream {
    RequestResult result;
    Stream* stream = nullptr;
};

}  // namespace vexsim::host

// The data path: reads and writes with any buffer size, options flags and
// extended header, on any stream, mixed with any state changes and with
// fields arriving from the video port. Every request must complete by the
// time its stream has closed, with no more data than its buffer holds.
//
// Input: stream (1 byte), set-up (1: bit 0 opens the video-port stream 1
// and connects the video port through it, bit 3 the same with the VBI
// video-port stream 3, bit 1 opens the VBI stream 2 beside them, bit 2
// closes without stopping first), then up to 16 operations, each a byte
// whose value modulo 7 says what it is:
//   0 a request: flags (1: bit 0 write, bit 1 size in 4-byte units, bit 2
//     to the VBI stream beside the stream, when it is open),
//     options flags (4), buffer size (2), extended-header length (1), the
//     extended header, and for a write its data;
//   1 a state change of the stream: the state (1);
//   2 fields arriving: their count (1);
//   3 a state change of the companion streams: the state (1);
//   4 a property request on the stream: set (1, one of kPropertySets), id
//     (1), bit 0 of a byte (1) a set, else a get, data size (1), the data;
//   5 a display event: bit 0 of a byte (1) a mode change, else a DOS box;
//   6 another control request (1: modulo 3, a state query, the master
//     clock, given or taken away by bit 2, or a proposed format: its size
//     (1) and bytes over the stream's own format).
#include <algorithm>
#include <cstring>

#include "platform/ksmedia.h"
#include "sim/ddraw/ddraw.h"
#include "sim/host/master_clock.h"
#include "sim/host/properties.h"
#include "sim/kernel/clock.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using vexsim::host::Request;
using vexsim::host::Stream;

const size_t kMaxOperations = 16;
const LONGLONG kFieldPeriod = 166833;  // 100 ns units
const ULONG kVideoPortStream = 1;
const ULONG kVbiStream = 2;
const ULONG kVbiPortStream = 3;

const KSSTATE kStates[] = {KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN};

const GUID* const kPropertySets[] = {&KSPROPSETID_VPConfig, &KSPROPSETID_VPVBIConfig,
                                     &KSPROPSETID_Connection, &PROPSETID_VIDCAP_DROPPEDFRAMES};

class DataRun {
public:
    explicit DataRun(vexfuzz::InputReader& input) : input_(input) {}

    void Run()
    {
        const ULONG number = input_.U8() % session_.StreamCount();
        const uint8_t setup = input_.U8();
        if (setup & 1)
            videoPort_ = OpenCompanion(kVideoPortStream, number);
        if (setup & 8)
            vbiPort_ = OpenCompanion(kVbiPortStream, number);
        if (setup & 2)
            vbi_ = OpenCompanion(kVbiStream, number);
        stream_ = Open(number);
        if (setup & 1)
            Connect(number == kVideoPortStream ? *stream_ : *videoPort_);
        if (setup & 8)
            Connect(number == kVbiPortStream ? *stream_ : *vbiPort_);

        for (size_t i = 0; i < kMaxOperations && input_.Remaining() != 0; i++) {
            Operation();
            vexfuzz::SettleSystemThreads();
        }

        if (!(setup & 4))
            stream_->SetState(KSSTATE_STOP);
        Close(stream_);
        Close(vbi_);
        Close(vbiPort_);
        Close(videoPort_);
        CheckRequests();
    }

    ~DataRun()
    {
        if (directDraw_ != 0)
            vexsim::ddraw::DestroyDirectDraw(directDraw_);
    }

private:
    Stream* Open(ULONG number)
    {
        format_ = session_.DefaultFormat(number);
        const vexsim::host::OpenedStream opened = session_.Adapter().OpenStream(number, format_);
        if (opened.stream == nullptr)
            vexfuzz::Fail("stream %u does not open with its own format", number);
        return opened.stream;
    }

    Stream* OpenCompanion(ULONG number, ULONG target)
    {
        return number == target ? nullptr : Open(number);
    }

    void SetPort(Stream& stream, ULONG id, ULONG value)
    {
        const GUID& set = stream.StreamNumber() == kVbiPortStream ? KSPROPSETID_VPVBIConfig
                                                                   : KSPROPSETID_VPConfig;
        std::vector<uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        vexsim::host::SendStreamProperty(
            stream, vexsim::host::PropertyRecord(set, id, KSPROPERTY_TYPE_SET), bytes);
    }

    // Both video-port streams name the same DirectDraw object and port.
    void Connect(Stream& stream)
    {
        if (directDraw_ == 0) {
            directDraw_ = vexsim::ddraw::CreateDirectDraw();
            port_ = vexsim::ddraw::CreateVideoPort(directDraw_);
        }
        SetPort(stream, KSPROPERTY_VPCONFIG_DDRAWHANDLE, directDraw_);
        SetPort(stream, KSPROPERTY_VPCONFIG_VIDEOPORTID, port_.id);
    }

    void Close(Stream*& stream)
    {
        if (stream == nullptr)
            return;
        const ULONG number = stream->StreamNumber();
        const vexsim::host::RequestResult closed = session_.Adapter().CloseStream(stream);
        if (closed.status != STATUS_SUCCESS)
            vexfuzz::Fail("close of stream %u returned 0x%08X", number,
                          static_cast<unsigned>(closed.status));
        stream = nullptr;
    }

    void Operation()
    {
        const uint8_t op = input_.U8();
        switch (op % 7) {
        case 0:
            SendRequest();
            break;
        case 1:
            stream_->SetState(kStates[input_.U8() % 4]);
            break;
        case 2:
            Fields(input_.U8() % 8);
            break;
        case 3: {
            const KSSTATE state = kStates[input_.U8() % 4];
            for (Stream* companion : {videoPort_, vbiPort_, vbi_})
                if (companion != nullptr)
                    companion->SetState(state);
            break;
        }
        case 4:
            SendProperty();
            break;
        case 5:
            if (input_.U8() & 1)
                vexsim::ddraw::FireDisplayModeChange();
            else
                vexsim::ddraw::FireDosBox();
            break;
        default:
            SendControl();
            break;
        }
    }

    void SendControl()
    {
        const uint8_t kind = input_.U8();
        vexsim::host::RequestResult result;
        if (kind % 3 == 0) {
            result = stream_->SendControl(SRB_GET_STREAM_STATE);
        } else if (kind % 3 == 1) {
            result = stream_->IndicateMasterClock((kind & 4) ? nullptr : &clock_);
        } else {
            // The host passes a proposal that holds at least a format head.
            vexsim::host::RequestParameters parameters;
            parameters.hostBuffer = format_;
            const std::vector<uint8_t> bytes = input_.Bytes(input_.U8());
            parameters.hostBuffer.resize(
                std::max({bytes.size(), format_.size(), sizeof(KSDATAFORMAT)}), 0);
            std::copy(bytes.begin(), bytes.end(), parameters.hostBuffer.begin());
            result = stream_->SendControl(SRB_PROPOSE_DATA_FORMAT, parameters);
        }
        if (!result.completed)
            vexfuzz::Fail("control request never completed");
    }

    void SendProperty()
    {
        const GUID& set = *kPropertySets[input_.U8() % 4];
        const ULONG id = input_.U8();
        const ULONG flags = (input_.U8() & 1) ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
        const size_t size = input_.U8();
        std::vector<uint8_t> data = input_.Bytes(size);
        data.resize(size, 0);
        // The record is as long as the data, as a client's call sends it.
        const vexsim::host::PropertyReply reply = vexsim::host::SendStreamProperty(
            *stream_,
            vexsim::host::PropertyRecord(set, id, flags, std::max(sizeof(KSPROPERTY), size)),
            data);
        if (!reply.result.completed)
            vexfuzz::Fail("stream property request never completed");
        if (reply.result.status == STATUS_SUCCESS &&
            reply.result.actualBytesTransferred > data.size())
            vexfuzz::Fail("property reply of %u bytes for a %zu-byte buffer",
                          reply.result.actualBytesTransferred, data.size());
    }

    void SendRequest()
    {
        const uint8_t flags = input_.U8();
        vexsim::host::DataParameters parameters;
        parameters.optionsFlags = input_.U32();
        const size_t size = size_t(input_.U16()) * ((flags & 2) ? 4 : 1);
        parameters.extendedHeader = input_.Bytes(input_.U8() % 64);
        const bool write = flags & 1;
        if (write)
            parameters.buffer = input_.Bytes(size);
        parameters.buffer.resize(size, 0);
        Stream* to = (flags & 4) && vbi_ != nullptr ? vbi_ : stream_;
        requests_.push_back(
            to->SendDataAsync(write ? SRB_WRITE_DATA : SRB_READ_DATA, parameters));
    }

    void Fields(unsigned count)
    {
        for (unsigned i = 0; i < count && port_.directDraw != 0; i++) {
            vexsim::kernel::AdvanceVirtualTime(kFieldPeriod);
            vexsim::ddraw::Step(port_, 1);
        }
    }

    void CheckRequests()
    {
        for (const Request& request : requests_) {
            if (!request.IsCompleted())
                vexfuzz::Fail("a data request is still pending after its stream closed");
            const KSSTREAM_HEADER* header = request.StreamHeader();
            if (header->DataUsed > header->FrameExtent)
                vexfuzz::Fail("%u bytes used of a %u-byte buffer", header->DataUsed,
                              header->FrameExtent);
            if (request.Result().actualBytesTransferred > header->FrameExtent)
                vexfuzz::Fail("%u bytes transferred into a %u-byte buffer",
                              request.Result().actualBytesTransferred, header->FrameExtent);
        }
    }

    vexfuzz::InputReader& input_;
    vexsim::host::MasterClock clock_;  // outlives the streams that read it
    vexfuzz::Session session_;
    std::vector<uint8_t> format_;  // the format the stream opened with last
    Stream* stream_ = nullptr;
    Stream* videoPort_ = nullptr;
    Stream* vbiPort_ = nullptr;
    Stream* vbi_ = nullptr;
    DWORD directDraw_ = 0;
    vexsim::ddraw::VideoPortRef port_;
    std::vector<Request> requests_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexfuzz::InputReader input(data, size);
    {
        DataRun run(input);
        run.Run();
    }
    // The driver has given every DirectDraw handle back; the interface
    // starts the next input empty.
    vexsim::ddraw::Reset();
    return 0;
}

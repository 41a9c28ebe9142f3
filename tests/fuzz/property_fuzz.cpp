// Adapter and stream property requests with any set, id, flags and sizes:
// through the host, which checks them against the driver's tables first,
// and straight to the adapter's handlers on a board of their own, with
// what the host would never pass (unknown ids, flags that disagree with
// the request, short buffers where a handler checks sizes itself).
//
// Input: path (1 byte: 0 adapter through the host, 1 stream through the
// host, 2 adapter handlers straight), stream number (1), set (1: one of
// the sets below, else 16 bytes of GUID follow), id (4), flags (4),
// property record size (2), data buffer size (2), then the bytes of the
// record after its KSPROPERTY and of the data buffer.
#include <cstring>

#include "adapter/adapter_properties.h"
#include "adapter/device_extension.h"
#include "device/device.h"
#include "platform/ksmedia.h"
#include "sim/host/properties.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/board_fixture.h"

namespace {

const GUID* const kSets[] = {
    &PROPSETID_VIDCAP_CROSSBAR,   &PROPSETID_VIDCAP_VIDEOPROCAMP,
    &PROPSETID_VIDCAP_VIDEODECODER, &KSPROPSETID_Connection,
    &PROPSETID_VIDCAP_DROPPEDFRAMES, &KSPROPSETID_VPConfig,
    &KSPROPSETID_VPVBIConfig,
};
const size_t kSetCount = sizeof kSets / sizeof kSets[0];

// The most a record or buffer of these sets needs, and then some.
const size_t kMaxBytes = 1024;

enum Path { AdapterThroughHost, StreamThroughHost, AdapterHandlers, PathCount };

struct Request {
    Path path;
    ULONG stream;
    KSPROPERTY header;
    std::vector<uint8_t> property;
    std::vector<uint8_t> data;
};

Request ReadRequest(vexfuzz::InputReader& input)
{
    Request request;
    request.path = Path(input.U8() % PathCount);
    request.stream = input.U8();
    const uint8_t set = input.U8();
    if (set < kSetCount) {
        request.header.Set = *kSets[set];
    } else {
        const std::vector<uint8_t> guid = input.Bytes(sizeof(GUID));
        std::memset(&request.header.Set, 0, sizeof(GUID));
        if (!guid.empty())
            std::memcpy(&request.header.Set, guid.data(), guid.size());
    }
    request.header.Id = input.U32();
    request.header.Flags = input.U32();
    const size_t propertySize = input.U16() % kMaxBytes;
    const size_t dataSize = input.U16() % kMaxBytes;

    request.property.assign(std::max(propertySize, sizeof(KSPROPERTY)), 0);
    std::memcpy(request.property.data(), &request.header, sizeof(KSPROPERTY));
    const std::vector<uint8_t> tail = input.Bytes(request.property.size() - sizeof(KSPROPERTY));
    if (!tail.empty())
        std::memcpy(request.property.data() + sizeof(KSPROPERTY), tail.data(), tail.size());
    request.property.resize(propertySize);  // the host takes a short record too
    request.data = input.Bytes(dataSize);
    request.data.resize(dataSize, 0);
    return request;
}

bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

const KSPROPERTY_ITEM* TableItem(const KSPROPERTY& header)
{
    for (const KSPROPERTY_SET& set : AdapterPropertyTable) {
        if (!SameGuid(*set.Set, header.Set))
            continue;
        for (ULONG i = 0; i < set.PropertiesCount; i++)
            if (set.PropertyItem[i].PropertyId == header.Id)
                return &set.PropertyItem[i];
    }
    return nullptr;
}

void CheckReply(const vexsim::host::PropertyReply& reply, const Request& request)
{
    if (!reply.result.completed)
        vexfuzz::Fail("property request never completed");
    if (reply.result.status == STATUS_SUCCESS &&
        reply.result.actualBytesTransferred > request.data.size())
        vexfuzz::Fail("property reply of %u bytes for a %zu-byte buffer",
                      reply.result.actualBytesTransferred, request.data.size());
}

void ThroughHost(Request& request)
{
    vexfuzz::Session session;
    if (request.path == AdapterThroughHost) {
        CheckReply(vexsim::host::SendDeviceProperty(session.Adapter(), request.property,
                                                    request.data),
                   request);
        return;
    }
    const ULONG stream = request.stream % session.StreamCount();
    const vexsim::host::OpenedStream opened =
        session.Adapter().OpenStream(stream, session.DefaultFormat(stream));
    if (opened.stream == nullptr)
        vexfuzz::Fail("stream %u does not open with its own format", stream);
    CheckReply(vexsim::host::SendStreamProperty(*opened.stream, request.property, request.data),
               request);
    session.Adapter().CloseStream(opened.stream);
}

// The host's least guarantee: a record that holds a KSPROPERTY and, for an
// item of the table, records and buffers of at least its sizes. The
// crossbar's queries check their buffer themselves.
void ToHandlerContract(Request& request, bool isSet)
{
    // The header as the handler reads it from a record cut short and
    // padded again.
    request.property.resize(std::max(request.property.size(), sizeof(KSPROPERTY)), 0);
    KSPROPERTY header;
    std::memcpy(&header, request.property.data(), sizeof header);
    if (const KSPROPERTY_ITEM* item = TableItem(header)) {
        request.property.resize(std::max<size_t>(request.property.size(), item->MinProperty), 0);
        if (isSet || !SameGuid(header.Set, PROPSETID_VIDCAP_CROSSBAR))
            request.data.resize(std::max<size_t>(request.data.size(), item->MinData), 0);
    }
}

void StraightToHandlers(Request& request)
{
    const bool isSet = request.stream & 1;  // the request, whatever the flags say
    ToHandlerContract(request, isSet);
    vextest::BoardSetup setup;
    setup.inf = vexfuzz::BoardInf();
    vextest::BoardFixture board(setup);
    PORT_CONFIGURATION_INFORMATION config = board.ConfigInfo();
    Device* device = new (NonPagedPool) Device(&config);
    if (device == nullptr)
        vexfuzz::Fail("no pool for the Device");
    board.Extension()->BoardDevice = device;

    const ULONG kUntouched = 0xA5A5A5A5;
    STREAM_PROPERTY_DESCRIPTOR descriptor = {
        reinterpret_cast<PKSPROPERTY>(request.property.data()), 0,
        request.data.empty() ? nullptr : request.data.data(), ULONG(request.property.size()),
        ULONG(request.data.size())};
    HW_STREAM_REQUEST_BLOCK srb = {};
    srb.Command = isSet ? SRB_SET_DEVICE_PROPERTY : SRB_GET_DEVICE_PROPERTY;
    srb.Status = STATUS_SUCCESS;
    srb.HwDeviceExtension = board.Extension();
    srb.CommandData.PropertyInfo = &descriptor;
    srb.ActualBytesTransferred = kUntouched;
    if (isSet)
        AdapterSetProperty(&srb);
    else
        AdapterGetProperty(&srb);

    if (srb.Status == STATUS_SUCCESS && srb.ActualBytesTransferred != kUntouched &&
        srb.ActualBytesTransferred > request.data.size())
        vexfuzz::Fail("handler reports %u bytes in a %zu-byte buffer", srb.ActualBytesTransferred,
                      request.data.size());
    if (board.Bus().IsHeld())
        vexfuzz::Fail("handler left the I2C bus held");
    delete device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexfuzz::InputReader input(data, size);
    Request request = ReadRequest(input);
    if (request.path == AdapterHandlers)
        StraightToHandlers(request);
    else
        ThroughHost(request);
    return 0;
}

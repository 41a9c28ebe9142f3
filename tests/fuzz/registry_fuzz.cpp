// The board's registry values with any type and data: the values the
// Device reads from the driver key (the decoder's address, the two inputs,
// the three switches and the decoder's default width as text), written
// into the key before the adapter starts. An adapter that comes up must
// open its video-port stream, which programs the default window, and its
// capture stream, and close them again.
//
// Input: up to 8 values, each: name (1 byte, an index into the names
// below), type (1: 0 REG_SZ, 1 REG_DWORD, 2 REG_BINARY, 3 REG_MULTI_SZ,
// else the 4 bytes that follow), data length (2), the data.
#include "sim/kernel/registry.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const char16_t* const kNames[] = {
    u"I2cAddress",      u"MUX0",
    u"MUX1",            u"MUX2",
    u"DataWidth",       u"EmbeddedControl",
    u"OutputEnablePolarity", u"DefaultDecoderWidth",
};
const size_t kNameCount = sizeof kNames / sizeof kNames[0];
const size_t kMaxValues = 8;
const size_t kMaxDataBytes = 600;  // past what the Device reads

const ULONG kTypes[] = {REG_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ};

const ULONG kVideoPortStream = 1;
const ULONG kCaptureStream = 0;

struct Value {
    const char16_t* name;
    ULONG type;
    std::vector<uint8_t> data;
};

std::vector<Value> ReadValues(vexfuzz::InputReader& input)
{
    std::vector<Value> values;
    while (values.size() < kMaxValues && input.Remaining() != 0) {
        Value value;
        value.name = kNames[input.U8() % kNameCount];
        const uint8_t type = input.U8();
        value.type = type < 4 ? kTypes[type] : input.U32();
        value.data = input.Bytes(input.U16() % kMaxDataBytes);
        values.push_back(value);
    }
    return values;
}

void OpenAndClose(vexfuzz::Session& session, ULONG number)
{
    const vexsim::host::OpenedStream opened =
        session.Adapter().OpenStream(number, session.DefaultFormat(number));
    if (opened.stream == nullptr)
        vexfuzz::Fail("stream %u does not open with its own format: 0x%08X", number,
                      static_cast<unsigned>(opened.result.status));
    session.Adapter().CloseStream(opened.stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexfuzz::InputReader input(data, size);
    const std::vector<Value> values = ReadValues(input);
    vexfuzz::Session session([&](vexsim::board::Board& board) {
        for (const Value& value : values)
            vexsim::kernel::SetRegistryValue(board.PhysicalDeviceObject(), value.name,
                                             value.type, value.data.data(), value.data.size());
    });
    if (!session.Adapter().IsInitialized())
        return 0;
    OpenAndClose(session, kVideoPortStream);
    OpenAndClose(session, kCaptureStream);
    return 0;
}

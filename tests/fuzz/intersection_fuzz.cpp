// The data intersection with any range bytes, any stream number and any
// format buffer size. Input: stream number (4 bytes), buffer size (2),
// then the range. A format the driver makes must fit the buffer, say its
// own size, and open the stream it was made for.
#include <cstring>

#include "sim/host/intersection.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexfuzz::InputReader input(data, size);
    const ULONG stream = input.U32();
    const ULONG bufferSize = input.U16();
    const std::vector<uint8_t> range = input.Rest();

    vexfuzz::Session session;
    const vexsim::host::IntersectionReply reply =
        vexsim::host::SendDataIntersection(session.Adapter(), stream, range, bufferSize);
    const vexsim::host::RequestResult& result = reply.result;
    if (!result.completed)
        vexfuzz::Fail("intersection never completed");
    if (result.status != STATUS_SUCCESS)
        return 0;
    if (result.actualBytesTransferred > bufferSize)
        vexfuzz::Fail("intersection reports %u bytes in a %u-byte buffer",
                      result.actualBytesTransferred, bufferSize);
    if (bufferSize == sizeof(ULONG))
        return 0;  // the size query
    if (result.actualBytesTransferred < sizeof(KSDATAFORMAT))
        vexfuzz::Fail("intersection made a format of %u bytes", result.actualBytesTransferred);

    std::vector<uint8_t> format(reply.format.begin(),
                                reply.format.begin() + result.actualBytesTransferred);
    KSDATAFORMAT head;
    std::memcpy(&head, format.data(), sizeof head);
    if (head.FormatSize != format.size())
        vexfuzz::Fail("format says %u bytes, intersection gave %zu", head.FormatSize,
                      format.size());

    const vexsim::host::OpenedStream opened = session.Adapter().OpenStream(stream, format);
    if (opened.stream == nullptr)
        vexfuzz::Fail("stream %u refused the format its intersection made: 0x%08X", stream,
                      static_cast<unsigned>(opened.result.status));
    session.Adapter().CloseStream(opened.stream);
    return 0;
}

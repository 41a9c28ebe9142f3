// Stream open with any format bytes for each stream. Input: stream number
// (1 byte, any value), then the format. Whatever opens must close again
// and take its pool with it; a format the open refused leaves the adapter
// as it was, so a second stream still opens with its own format.
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// The video-port stream: it needs no capture thread and shares no
// resource with the others.
const ULONG kProbeStream = 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexfuzz::InputReader input(data, size);
    const ULONG stream = input.U8();
    const std::vector<uint8_t> format = input.Rest();

    vexfuzz::Session session;
    vexsim::host::Adapter& adapter = session.Adapter();
    const size_t poolBefore = vexfuzz::DriverPool();
    const vexsim::host::OpenedStream opened = adapter.OpenStream(stream, format);
    if (!opened.result.completed)
        vexfuzz::Fail("open never completed");
    if ((opened.stream != nullptr) != (opened.result.status == STATUS_SUCCESS))
        vexfuzz::Fail("open of stream %u returned 0x%08X", stream,
                      static_cast<unsigned>(opened.result.status));
    if (opened.stream == nullptr && vexfuzz::DriverPool() != poolBefore)
        vexfuzz::Fail("refused open of stream %u kept %zd bytes of pool", stream,
                      static_cast<ssize_t>(vexfuzz::DriverPool() - poolBefore));

    if (stream != kProbeStream) {
        const vexsim::host::OpenedStream probe =
            adapter.OpenStream(kProbeStream, session.DefaultFormat(kProbeStream));
        if (probe.stream == nullptr)
            vexfuzz::Fail("after an open of stream %u the video-port stream does not open: "
                          "0x%08X", stream, static_cast<unsigned>(probe.result.status));
        adapter.CloseStream(probe.stream);
    }
    if (opened.stream != nullptr) {
        const vexsim::host::RequestResult closed = adapter.CloseStream(opened.stream);
        if (closed.status != STATUS_SUCCESS)
            vexfuzz::Fail("close of stream %u returned 0x%08X", stream,
                          static_cast<unsigned>(closed.status));
        if (vexfuzz::DriverPool() != poolBefore)
            vexfuzz::Fail("open and close of stream %u kept %zd bytes of pool", stream,
                          static_cast<ssize_t>(vexfuzz::DriverPool() - poolBefore));
    }
    return 0;
}

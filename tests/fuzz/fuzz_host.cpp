/*
 * Loads the driver once, on first use, and gives each Session a newly built board with an adapter
 * started on it. The constructor builds the board, lets the caller change it and then starts the
 * adapter; the destructor removes the adapter and checks what the driver still holds. The stream
 * helpers read the adapter's catalogue and send a stream's first range through the data
 * intersection to get a format for opening it. Broken expectations end in Fail, which aborts the
 * process.
 */
#include "tests/fuzz/fuzz_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim/board/default_inf.h"
#include "sim/board/inf_edit.h"
#include "sim/host/driver.h"
#include "sim/host/intersection.h"
#include "sim/kernel/clock.h"
#include "sim/kernel/pool.h"
#include "sim/kernel/threads.h"
#include "tests/support/module_under_test.h"

namespace vexfuzz {
namespace {

vexsim::host::Driver& LoadedDriver()
{
    // The static's initializer runs on the first call only, so later sessions share this driver.
    static vexsim::host::Driver* driver = [] {
        vexsim::kernel::UseVirtualTime();
        std::string error;
        // Stays loaded for the life of the process.
        vexsim::host::Driver* loaded =
            vexsim::host::Driver::Load(vextest::DriverModule(), {}, &error).release();
        if (loaded == nullptr)
            Fail("driver module did not load: %s", error.c_str());
        if (!loaded->IsRegistered())
            Fail("driver did not register: %s", loaded->RegistrationError().c_str());
        return loaded;
    }();
    return *driver;
}

}  // namespace

const std::string& BoardInf()
{
    static const std::string inf =
        vexsim::board::InfWithValues(vexsim::board::DefaultInf(), {{"MUX0", "svideo"}});
    return inf;
}

void Fail(const char* format, ...)
{
    std::fputs("fuzz finding: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    // abort() runs no destructors, so a failure while a Session is alive does not go on to the
    // checks in ~Session.
    std::abort();
}

Session::Session(const std::function<void(vexsim::board::Board&)>& install)
{
    vexsim::host::Driver& driver = LoadedDriver();
    vexsim::kernel::UseVirtualTime();
    vexsim::board::BoardConfig config;
    config.decoderAddress = 0x8A;
    vexsim::board::BuiltBoard built = vexsim::board::BuildBoard(BoardInf(), config);
    if (!built.errors.empty())
        Fail("board registry text refused");
    board_ = std::move(built.board);
    // An empty std::function must not be called: it would throw.
    if (install)
        install(*board_);
    vexsim::host::AdapterConfig adapter;
    adapter.physicalDeviceObject = board_->PhysicalDeviceObject();
    adapter_ = driver.AddAdapter(adapter);
    if (adapter_ == nullptr)
        Fail("host did not start the adapter");
}

Session::~Session()
{
    if (adapter_->PendingRequestCount() != 0)
        Fail("%zu requests still pending at the end of the input",
             adapter_->PendingRequestCount());
    // Runs before the members are destroyed, so board_ still exists while the adapter on it is
    // removed.
    LoadedDriver().RemoveAdapter(adapter_);
    // The count is for the whole driver, not one adapter, so Sessions must not overlap.
    if (DriverPool() != 0)
        Fail("driver holds %zu bytes of pool with no adapter", DriverPool());
}

ULONG Session::StreamCount()
{
    const std::vector<uint8_t>& catalogue = adapter_->StreamCatalogue();
    if (catalogue.size() < sizeof(HW_STREAM_HEADER))
        return 0;
    HW_STREAM_HEADER header;
    std::memcpy(&header, catalogue.data(), sizeof header);
    return header.NumberOfStreams;
}

std::vector<uint8_t> Session::CatalogueRange(ULONG stream)
{
    const std::vector<uint8_t>& catalogue = adapter_->StreamCatalogue();
    // Stream 1 starts one header plus one HW_STREAM_INFORMATION into the catalogue. The offset is
    // used only once the stream number and the catalogue's length have been checked.
    const size_t at = sizeof(HW_STREAM_HEADER) + stream * sizeof(HW_STREAM_INFORMATION);
    if (stream >= StreamCount() || catalogue.size() < at + sizeof(HW_STREAM_INFORMATION))
        return {};
    HW_STREAM_INFORMATION entry;
    std::memcpy(&entry, catalogue.data() + at, sizeof entry);
    if (entry.NumberOfFormatArrayEntries == 0)
        return {};
    const auto* range = reinterpret_cast<const uint8_t*>(entry.StreamFormatsArray[0]);
    return std::vector<uint8_t>(range, range + entry.StreamFormatsArray[0]->FormatSize);
}

std::vector<uint8_t> Session::DefaultFormat(ULONG stream)
{
    const std::vector<uint8_t> range = CatalogueRange(stream);
    if (range.empty())
        return {};
    vexsim::host::IntersectionReply reply =
        vexsim::host::SendDataIntersection(*adapter_, stream, range, 1024);
    if (reply.result.status != STATUS_SUCCESS)
        return {};
    // Cuts the reply to the bytes the driver reported, so the format's length is not that of the
    // 1024-byte buffer.
    reply.format.resize(reply.result.actualBytesTransferred);
    return reply.format;
}

size_t DriverPool()
{
    return vexsim::kernel::PoolBytesOutstanding(vexsim::host::kDriverPoolTag);
}

// A thread just woken may still count as waiting: the threads have settled
// when they are all seen waiting three polls in a row.
void SettleSystemThreads()
{
    // Real time, so threads that never settle cannot hang the run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int settledPolls = 0;
    while (vexsim::kernel::RunningSystemThreadCount() != 0 && settledPolls < 3 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        // One poll that sees a thread running starts the count again: waiting, waiting, running
        // gives 1, 2, 0, and three more waiting polls are needed.
        if (vexsim::kernel::ThreadsWaiting() >= vexsim::kernel::RunningSystemThreadCount())
            settledPolls++;
        else
            settledPolls = 0;
    }
}

}  // namespace vexfuzz

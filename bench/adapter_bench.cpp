// Adapter-side costs: the I2C traffic of each board operation with its time
// on the wire, and adapter property gets through the host per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "bench/rig.h"
#include "platform/ksmedia.h"
#include "sim/host/adapter.h"
#include "sim/host/properties.h"
#include "streams/stream_extension.h"

namespace vexbench {
namespace {

using namespace vexsim;

// The provider's bus clock.
constexpr double kBusClockHz = 10000;

// Bit times on the wire: a start, a repeated start and a stop one each,
// every byte (address, sub-address, data, read) 8 bits and its
// acknowledge bit.
struct Wire {
    double transactions = 0;
    double bytes = 0;
    double bits = 0;
};

// Adds up the log in the units above. A write of one data byte with a sub-address is 1 + 1 + 1 = 3
// bytes, so 3 x 9 + 2 = 29 bit times. An empty log gives zeros.
Wire WireOf(const std::vector<board::Transaction>& log)
{
    Wire wire;
    for (const board::Transaction& t : log) {
        double bytes = 1 + (t.subAddress ? 1 : 0) + t.written.size() + t.read.size();
        double conditions = 2;  // start, stop
        // Reading turns the bus round with a repeated start. With a sub-address and one byte read,
        // that makes 1 + 1 + 1 + 1 = 4 bytes and 3 conditions, 39 bit times.
        if (t.kind == board::TransferKind::WriteThenRead) {
            bytes += 1;  // the address again, for reading
            conditions += 1;
        }
        wire.transactions += 1;
        wire.bytes += bytes;
        wire.bits += bytes * 9 + conditions;
    }
    return wire;
}

// Works on its own copy of the record, so client threads can share one record and the flags set
// here stay out of it. The record has to be plain data with a Property member, as it is sent as
// raw bytes.
template <class Record>
host::RequestResult SendProperty(host::Adapter& adapter, Record record, ULONG flags)
{
    record.Property.Flags = flags;
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    // The same bytes serve as both buffers, and just the result is returned, so a value a get
    // writes back is dropped with them.
    return host::SendDeviceProperty(adapter, bytes, bytes).result;
}

KSPROPERTY_VIDEOPROCAMP_S ProcAmp(ULONG id, LONG value)
{
    KSPROPERTY_VIDEOPROCAMP_S record{};
    record.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
    record.Property.Id = id;
    record.Value = value;
    record.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    return record;
}

KSPROPERTY_CROSSBAR_CAPS_S CrossbarCaps()
{
    KSPROPERTY_CROSSBAR_CAPS_S record{};
    record.Property.Set = PROPSETID_VIDCAP_CROSSBAR;
    record.Property.Id = KSPROPERTY_CROSSBAR_CAPS;
    return record;
}

// Compares with STATUS_SUCCESS itself, so another status that NT_SUCCESS would accept, such as
// STATUS_PENDING, fails too.
void Expect(NTSTATUS status, const char* what)
{
    if (status != STATUS_SUCCESS)
        Fail(std::string(what) + " failed");
}

// A plain function pointer takes lambdas without captures, so what one operation leaves for the
// next has to live in the board.
struct BoardOperation {
    const char* name;
    void (*run)(Board& board);
};

// In this order on one board, from its bring-up on.
const BoardOperation kOperations[] = {
    {"bring-up (adapter start)", nullptr},
    {"first stream open: RestoreState", [](Board& board) { board.OpenVideoPort(); }},
    {"capture stream open 640x480: SetRect through Scale",
     [](Board& board) { board.OpenCapture(640, 480); }},
    {"last stream close: SaveState", [](Board& board) { board.CloseAll(); }},
    {"power D3: SaveState",
     [](Board& board) {
         Expect(board.Adapter().ChangePowerState(PowerDeviceD3).status, "power D3");
     }},
    {"power D0: RestoreState",
     [](Board& board) {
         Expect(board.Adapter().ChangePowerState(PowerDeviceD0).status, "power D0");
     }},
    {"proc-amp brightness set",
     [](Board& board) {
         Expect(SendProperty(board.Adapter(), ProcAmp(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 150),
                             KSPROPERTY_TYPE_SET)
                    .status,
                "brightness set");
     }},
    {"proc-amp contrast set",
     [](Board& board) {
         Expect(SendProperty(board.Adapter(), ProcAmp(KSPROPERTY_VIDEOPROCAMP_CONTRAST, 100),
                             KSPROPERTY_TYPE_SET)
                    .status,
                "contrast set");
     }},
    {"proc-amp hue set",
     [](Board& board) {
         Expect(SendProperty(board.Adapter(), ProcAmp(KSPROPERTY_VIDEOPROCAMP_HUE, 100),
                             KSPROPERTY_TYPE_SET)
                    .status,
                "hue set");
     }},
    {"proc-amp saturation set",
     [](Board& board) {
         Expect(SendProperty(board.Adapter(), ProcAmp(KSPROPERTY_VIDEOPROCAMP_SATURATION, 100),
                             KSPROPERTY_TYPE_SET)
                    .status,
                "saturation set");
     }},
};

// Operation k is measured on its own, after operations 1 .. k-1 ran.
void BM_BusCost(benchmark::State& state)
{
    const auto index = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        Rig rig;
        Board& board = rig.At(0);
        // Starts at 1 because row 0 has no function: its traffic is what building the rig left in
        // the log. For index 2 the video port and then the capture stream are opened.
        for (size_t i = 1; i <= index; ++i) {
            // Clearing before each operation, not after the loop, leaves the log with the last
            // one's transactions alone.
            board.Hardware().Bus().ClearLogs();
            kOperations[i].run(board);
        }
        const Wire wire = WireOf(board.Hardware().Bus().Transactions());
        state.counters["transactions"] = wire.transactions;
        state.counters["bytes"] = wire.bytes;
        state.counters["bit_times"] = wire.bits;
        state.counters["bus_ms_at_10kHz"] = wire.bits / kBusClockHz * 1000.0;
    }
    state.SetLabel(kOperations[index].name);
}

// Adapter property gets through the host from 1 or 4 client threads at
// once.
template <class Record>
void Gets(benchmark::State& state, const Record& record, int perThread)
{
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Rig rig;
        host::Adapter& adapter = rig.At(0).Adapter();
        std::atomic<int> failed{0};
        std::atomic<int> elsewhere{0};  // completed on another thread than the sender's
        // Taken before the threads exist and read again after the joins, so starting and ending
        // them counts in the wall time; a large perThread keeps that share small.
        const int64_t start = NowNs();
        std::vector<std::thread> clients;
        for (int t = 0; t < threads; ++t)
            clients.emplace_back([&] {
                for (int i = 0; i < perThread; ++i) {
                    const host::RequestResult result =
                        SendProperty(adapter, record, KSPROPERTY_TYPE_GET);
                    // Failures are counted here and reported after the joins, from the benchmark's
                    // own thread.
                    if (result.status != STATUS_SUCCESS)
                        ++failed;
                    if (result.completingThread != std::this_thread::get_id())
                        ++elsewhere;
                }
            });
        for (std::thread& client : clients)
            client.join();
        const int64_t wallNs = NowNs() - start;
        if (failed != 0)
            Fail("a property get failed");
        // The 1e9 turns the count per nanosecond into one per second: 4 threads of 20000 gets in 2
        // s make 40000.
        state.counters["gets_per_s"] = threads * perThread * 1e9 / wallNs;
        state.counters["completed_elsewhere_pct"] = 100.0 * elsewhere / (threads * perThread);
        state.counters["threads"] = threads;
    }
}

void BM_PropertyGetCrossbarCaps(benchmark::State& state)
{
    Gets(state, CrossbarCaps(), 20000);
}

void BM_PropertyGetBrightness(benchmark::State& state)
{
    Gets(state, ProcAmp(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 0), 5000);
}

// DenseRange includes its upper end, hence the - 1: ten rows give arguments 0 to 9. One iteration
// is enough to count, as it builds a new rig and replays the rows before.
BENCHMARK(BM_BusCost)->DenseRange(0, sizeof kOperations / sizeof kOperations[0] - 1)->Iterations(1);
// Real time, since the gets run on the client threads and the CPU time of the benchmark's own
// thread would miss them.
BENCHMARK(BM_PropertyGetCrossbarCaps)->ArgName("threads")->Arg(1)->Arg(4)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PropertyGetBrightness)->ArgName("threads")->Arg(1)->Arg(4)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace vexbench

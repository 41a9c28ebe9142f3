// Every pool allocation of bring-up and of each stream's open fails in
// turn; the property paths allocate nothing, so they have no points. A
// clean run counts the allocations of the path; then allocation k = 1..N
// fails. Each point must end with the documented status, every request
// completed once, no verifier report and the driver's pool back where it
// was; where the adapter stays in service it must go on working.
#include <functional>
#include <sstream>

#include "sim/board/inf_edit.h"
#include "sim/kernel/pool.h"
#include "sim/kernel/threads.h"
#include "streams/stream_extension.h"
#include "tests/faults/fault_fixture.h"

namespace faulttest {
namespace {

using namespace vexsim;

constexpr ULONG kIrpTag = kernel::PoolTag("Irp ");

// What a started board shows a client: the start-up status, and after a
// power-up (the saved settings written back) the chip's registers and the
// crossbar's input types.
struct BoardOutcome {
    NTSTATUS status = 0;
    std::vector<uint8_t> registers;
    std::vector<ULONG> inputTypes;

    bool operator==(const BoardOutcome& other) const
    {
        return status == other.status && registers == other.registers &&
               inputTypes == other.inputTypes;
    }
};

std::ostream& operator<<(std::ostream& out, const BoardOutcome& outcome)
{
    out << "status 0x" << std::hex << outcome.status << std::dec << ", inputs";
    for (ULONG type : outcome.inputTypes)
        out << " " << type;
    return out;
}

std::string Describe(const kernel::PoolBlock& block)
{
    std::ostringstream text;
    text << block.size << " bytes of pool type " << block.type << ", tag '"
         << kernel::PoolTagText(block.tag) << "'";
    return text.str();
}

const char* const kConfiguredValues[] = {"I2cAddress", "MUX0", "MUX1",
                                         "DataWidth", "EmbeddedControl",
                                         "OutputEnablePolarity", "DefaultDecoderWidth"};

class PoolMatrix : public FaultTest {
protected:
    // Starts an adapter on a new board with `arm` called right before, looks
    // at it and removes it. The pool the driver holds must come back.
    BoardOutcome BringUp(const std::string& inf, const std::function<void()>& arm)
    {
        board::BoardConfig config = vextest::BoardSpec::Decoder8A();
        config.provider = provider_;
        board::Board& board = NewBoard(inf, config);
        const size_t poolBefore = DriverPool();
        arm();
        host::Adapter& adapter = StartOn(board);
        const std::vector<kernel::PoolBlock> failed = kernel::InjectedPoolFailures();
        kernel::ClearPoolFaults();

        BoardOutcome outcome;
        outcome.status = adapter.Startup().initialize.status;
        EXPECT_EQ(adapter.Startup().initialize.completionCount, 1u);
        if (outcome.status == STATUS_SUCCESS) {
            EXPECT_EQ(adapter.ChangePowerState(PowerDeviceD0).status, STATUS_SUCCESS);
            for (int reg = 0; reg < 256; reg++)
                outcome.registers.push_back(board.Chip().Register(uint8_t(reg)));
            for (ULONG input = 0; input < 2; input++)
                outcome.inputTypes.push_back(InputType(adapter, input));
        }
        Remove(adapter);
        EXPECT_EQ(DriverPool(), poolBefore);
        EXPECT_EQ(kernel::PoolBytesOutstanding(kIrpTag), 0u);
        lastFailures_ = failed;
        return outcome;
    }

    // Every allocation point of one bring-up.
    void BringUpPoints(Tally& tally);

    ULONG InputType(host::Adapter& adapter, ULONG input)
    {
        KSPROPERTY_CROSSBAR_PININFO_S record{};
        record.Property.Set = PROPSETID_VIDCAP_CROSSBAR;
        record.Property.Id = KSPROPERTY_CROSSBAR_PININFO;
        record.Property.Flags = KSPROPERTY_TYPE_GET;
        record.Direction = KSPIN_DATAFLOW_IN;
        record.Index = input;
        const host::PropertyReply reply =
            host::SendDeviceProperty(adapter, BytesOf(record), BytesOf(record));
        EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
        return RecordOf<KSPROPERTY_CROSSBAR_PININFO_S>(reply.data).PinType;
    }

    std::vector<kernel::PoolBlock> lastFailures_;
    board::ProviderMode provider_ = board::ProviderMode::Synchronous;
};

// Bring-up: a missing driver object or provider query refuses the board;
// an unreadable registry value is a value the installer did not write.
// The provider answers its query at once or later from a thread of its own.
TEST_F(PoolMatrix, BringUp)
{
    Tally tally;
    for (board::ProviderMode provider :
         {board::ProviderMode::Synchronous, board::ProviderMode::Pending}) {
        SCOPED_TRACE(provider == board::ProviderMode::Pending ? "pending provider"
                                                              : "synchronous provider");
        provider_ = provider;
        BringUpPoints(tally);
    }
    tally.Write("pool: bring-up");
    EXPECT_EQ(tally.Of("no leak, no report"), tally.Points());
}

void PoolMatrix::BringUpPoints(Tally& tally)
{
    const auto none = [] {};
    const uint64_t before = kernel::PoolAllocationCount();
    const BoardOutcome clean = BringUp(ConfiguredInf(), none);
    const uint64_t points = kernel::PoolAllocationCount() - before;
    ASSERT_EQ(clean.status, STATUS_SUCCESS);
    // The power-up and the pin queries of the look allocate nothing.
    ASSERT_GE(points, 5u) << "the Device and its three objects, and the provider query";

    std::vector<BoardOutcome> absent;
    for (const char* name : kConfiguredValues) {
        absent.push_back(
            BringUp(board::InfWithValues(ConfiguredInf(), {{name, std::nullopt}}), none));
        // Each value shows, so a value left unread cannot pass for one read.
        EXPECT_FALSE(absent.back() == clean) << name;
    }

    for (uint64_t k = 1; k <= points; k++) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        tally.Point();
        const BoardOutcome outcome =
            BringUp(ConfiguredInf(), [k] { kernel::FailNthAllocation(k); });
        ASSERT_EQ(lastFailures_.size(), 1u) << "the path reaches allocation " << k;
        const kernel::PoolBlock& failed = lastFailures_[0];
        SCOPED_TRACE(Describe(failed));

        const bool registryBuffer =
            failed.tag == host::kDriverPoolTag && failed.type == PagedPool;
        if (!registryBuffer) {
            EXPECT_EQ(outcome.status, STATUS_NO_SUCH_DEVICE);
            tally.Count("documented status: board refused", outcome.status == STATUS_NO_SUCH_DEVICE);
        } else {
            bool asAbsent = !(outcome == clean);
            bool matched = false;
            for (const BoardOutcome& reference : absent)
                matched = matched || reference == outcome;
            asAbsent = asAbsent && matched;
            EXPECT_TRUE(asAbsent) << outcome;
            tally.Count("documented status: value read as absent", asAbsent);
            tally.Count("adapter usable after", outcome.status == STATUS_SUCCESS);
        }
        const std::vector<std::string> reports = Reports();
        EXPECT_EQ(reports, std::vector<std::string>{});
        tally.Count("no leak, no report", reports.empty() && !HasFailure());
    }
}

// Each stream's open: a format copy without pool, or a capture thread that
// cannot start, fails the open with STATUS_INSUFFICIENT_RESOURCES and
// leaves nothing behind; the adapter then opens the stream as before.
TEST_F(PoolMatrix, StreamOpen)
{
    Tally tally;
    const size_t poolBaseline = DriverPool();
    const size_t threadBaseline = kernel::RunningSystemThreadCount();
    // A closed stream's thread ends itself after its last acknowledgement.
    const auto threadsEnded = [&] {
        return Eventually([&] { return kernel::RunningSystemThreadCount() == threadBaseline; });
    };

    // After a failed open: the video port opens and takes a display event
    // (which reaches the capture streams the adapter records), and the
    // stream opens and closes cleanly.
    const auto usable = [&](ULONG number, const std::vector<uint8_t>& format) {
        Stream& videoPort = Open(STREAM_VIDEOPORT);
        ConnectVideoPort(videoPort);
        ddraw::FireDosBox();
        EXPECT_EQ(Close(videoPort).status, STATUS_SUCCESS);
        const host::OpenedStream again = TryOpen(number, format);
        EXPECT_EQ(again.result.status, STATUS_SUCCESS);
        if (again.stream != nullptr) {
            EXPECT_EQ(Close(*again.stream).status, STATUS_SUCCESS);
        }
        return again.stream != nullptr && DriverPool() == poolBaseline && threadsEnded();
    };
    const auto checkPoint = [&](const host::OpenedStream& opened, ULONG number,
                                const std::vector<uint8_t>& format) {
        EXPECT_EQ(opened.result.status, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(opened.result.completionCount, 1u);
        EXPECT_EQ(opened.stream, nullptr);
        tally.Count("documented status", opened.result.status == STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(DriverPool(), poolBaseline);
        EXPECT_TRUE(threadsEnded());
        if (opened.stream != nullptr)
            Close(*opened.stream);
        tally.Count("adapter usable after", usable(number, format));
        const std::vector<std::string> reports = Reports();
        EXPECT_EQ(reports, std::vector<std::string>{});
        tally.Count("no leak, no report", reports.empty() && DriverPool() == poolBaseline);
    };

    for (ULONG number = 0; number < STREAM_COUNT; number++) {
        SCOPED_TRACE("stream " + std::to_string(number));
        const std::vector<uint8_t> format = DefaultFormat(number);
        const uint64_t before = kernel::PoolAllocationCount();
        Stream& clean = Open(number, format);
        const uint64_t points = kernel::PoolAllocationCount() - before;
        EXPECT_EQ(Close(clean).status, STATUS_SUCCESS);
        // Only the capture streams keep a copy of their format.
        EXPECT_EQ(points, number == STREAM_CAPTURE || number == STREAM_VBI ? 1u : 0u);

        for (uint64_t k = 1; k <= points; k++) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            tally.Point();
            kernel::FailNthAllocation(k);
            const host::OpenedStream opened = TryOpen(number, format);
            EXPECT_EQ(kernel::InjectedPoolFailures().size(), 1u);
            kernel::ClearPoolFaults();
            checkPoint(opened, number, format);
        }
        if (number == STREAM_CAPTURE || number == STREAM_VBI) {
            SCOPED_TRACE("capture thread");
            tally.Point();
            kernel::FailNthThreadCreation(1);
            const host::OpenedStream opened = TryOpen(number, format);
            kernel::FailNthThreadCreation(0);
            checkPoint(opened, number, format);
        }
    }
    tally.Write("pool: stream open");
    EXPECT_EQ(tally.Of("adapter usable after"), tally.Points());
}

// Adapter and stream property requests, and power changes, allocate no
// pool: nothing in them can fail for want of memory.
TEST_F(PoolMatrix, PropertyPathsAllocateNothing)
{
    Stream& videoPort = Open(STREAM_VIDEOPORT);
    ConnectVideoPort(videoPort);
    Stream& capture = Open(STREAM_CAPTURE);

    const auto procAmp = [&](ULONG flags) {
        KSPROPERTY_VIDEOPROCAMP_S record{};
        record.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
        record.Property.Id = KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS;
        record.Property.Flags = flags;
        record.Value = 100;
        return host::SendDeviceProperty(*adapter_, BytesOf(record), BytesOf(record)).result;
    };
    const auto route = [&] {
        KSPROPERTY_CROSSBAR_ROUTE_S record{};
        record.Property.Set = PROPSETID_VIDCAP_CROSSBAR;
        record.Property.Id = KSPROPERTY_CROSSBAR_ROUTE;
        record.Property.Flags = KSPROPERTY_TYPE_SET;
        record.IndexInputPin = 1;
        return host::SendDeviceProperty(*adapter_, BytesOf(record), BytesOf(record)).result;
    };
    const auto decoderStatus = [&] {
        KSPROPERTY_VIDEODECODER_STATUS_S record{};
        record.Property.Set = PROPSETID_VIDCAP_VIDEODECODER;
        record.Property.Id = KSPROPERTY_VIDEODECODER_STATUS;
        record.Property.Flags = KSPROPERTY_TYPE_GET;
        return host::SendDeviceProperty(*adapter_, BytesOf(record), BytesOf(record)).result;
    };
    const auto streamGet = [&](Stream& stream, const GUID& set, ULONG id, size_t property,
                               size_t data) {
        return host::SendStreamProperty(
                   stream, host::PropertyRecord(set, id, KSPROPERTY_TYPE_GET, property),
                   std::vector<uint8_t>(data))
            .result;
    };
    struct Path {
        const char* name;
        std::function<RequestResult()> send;
    };
    const Path paths[] = {
        {"proc-amp get", [&] { return procAmp(KSPROPERTY_TYPE_GET); }},
        {"proc-amp set", [&] { return procAmp(KSPROPERTY_TYPE_SET); }},
        {"crossbar route set", route},
        {"decoder status get", decoderStatus},
        {"power D3", [&] { return adapter_->ChangePowerState(PowerDeviceD3); }},
        {"power D0", [&] { return adapter_->ChangePowerState(PowerDeviceD0); }},
        {"allocator framing get",
         [&] {
             return streamGet(capture, KSPROPSETID_Connection,
                              KSPROPERTY_CONNECTION_ALLOCATORFRAMING, sizeof(KSPROPERTY),
                              sizeof(KSALLOCATOR_FRAMING));
         }},
        {"dropped frames get",
         [&] {
             return streamGet(capture, PROPSETID_VIDCAP_DROPPEDFRAMES,
                              KSPROPERTY_DROPPEDFRAMES_CURRENT,
                              sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
                              sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S));
         }},
        {"video-port data info get",
         [&] {
             return streamGet(videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_VPDATAINFO,
                              sizeof(KSPROPERTY), sizeof(KS_AMVPDATAINFO));
         }},
        {"surface handle set",
         [&] {
             return host::SendStreamProperty(
                        videoPort,
                        host::PropertyRecord(KSPROPSETID_VPConfig,
                                             KSPROPERTY_VPCONFIG_DDRAWSURFACEHANDLE,
                                             KSPROPERTY_TYPE_SET),
                        BytesOf(surface_))
                 .result;
         }},
    };

    const size_t poolBaseline = DriverPool();
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        const uint64_t before = kernel::PoolAllocationCount();
        const RequestResult clean = path.send();
        ASSERT_TRUE(clean.completed);
        EXPECT_EQ(clean.completionCount, 1u);
        EXPECT_EQ(kernel::PoolAllocationCount() - before, 0u);
        EXPECT_EQ(DriverPool(), poolBaseline);
    }
    EXPECT_EQ(SetState(capture, KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(capture).status, STATUS_SUCCESS);
    EXPECT_EQ(Close(videoPort).status, STATUS_SUCCESS);
    EXPECT_EQ(Reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace faulttest

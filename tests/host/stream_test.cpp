// Streams: open and close, data and control requests on the stream's own
// callbacks, stream completions, and the host's master clock.
#include <cstring>
#include <set>

#include "sim/host/master_clock.h"
#include "sim/host/rules.h"
#include "sim/kernel/clock.h"
#include "tests/host/host_fixture.h"

namespace vexsim::host::testing {
namespace {

// Opens streams on the test minidriver and follows data, control and clock requests through the
// stream's own callbacks and back. StreamTest::Open starts the adapter on first use and opens a
// stream with a marked format; the tests then send requests and compare the result, the stream
// header and the control block. Settings that affect opening are written before the open, while
// DataCompletion can be changed later, before the data request it should affect. Faults by the
// driver are recorded as reports and matched against the expected rule.
constexpr UCHAR kLastFormatByte = 0x9C;

// A KSDATAFORMAT with `extra` bytes of format after it.
std::vector<uint8_t> Format(size_t extra = 16)
{
    std::vector<uint8_t> bytes(sizeof(KSDATAFORMAT) + extra);
    KSDATAFORMAT format{};
    // The size covers the trailing bytes too, so the driver can tell how far the format reaches.
    format.FormatSize = static_cast<ULONG>(bytes.size());
    std::memcpy(bytes.data(), &format, sizeof format);
    // A marker at the very end shows that the whole block arrived and not just the KSDATAFORMAT.
    // With extra at 0 it would overwrite the last byte of that structure itself.
    bytes.back() = kLastFormatByte;
    return bytes;
}

DataParameters Buffer(size_t size, ULONG timeoutSeconds = kDefaultTimeoutSeconds)
{
    DataParameters data;
    data.buffer.assign(size, 0);
    data.timeoutSeconds = timeoutSeconds;
    return data;
}

class StreamTest : public HostTest {
protected:
    // Later calls reuse the adapter from the first, so one test can open several streams on it.
    // Fails the test if the driver refuses, so a test of a failing open calls OpenStream itself.
    Stream& Open(ULONG number = 2)
    {
        Adapter& adapter = adapter_ != nullptr ? *adapter_ : Start();
        adapter_ = &adapter;
        const OpenedStream opened = adapter.OpenStream(number, Format());
        EXPECT_EQ(opened.result.status, STATUS_SUCCESS);
        EXPECT_NE(opened.stream, nullptr);
        return *opened.stream;
    }

    // Null until Open has run; tests that call Start directly use their own reference instead.
    Adapter* adapter_ = nullptr;
};

TEST_F(StreamTest, OpenHandsTheDriverItsStreamObjectAndFormat)
{
    Stream& stream = Open(3);
    EXPECT_EQ(control_->StreamNumberSeen, 3u);
    EXPECT_EQ(Seen(control_->DirtyStreamExtension), 0);
    EXPECT_EQ(control_->FormatSizeSeen, sizeof(KSDATAFORMAT) + 16);
    EXPECT_EQ(control_->LastFormatByte, kLastFormatByte);
    const HW_STREAM_OBJECT& object = *stream.StreamObject();
    EXPECT_EQ(object.SizeOfThisPacket, sizeof(HW_STREAM_OBJECT));
    EXPECT_EQ(object.StreamNumber, 3u);
    EXPECT_EQ(object.HwStreamExtension, stream.StreamExtension());
    EXPECT_EQ(object.HwDeviceExtension, adapter_->DeviceExtension());
    EXPECT_NE(object.ReceiveDataPacket, nullptr);
}

TEST_F(StreamTest, FailedOpenGivesNoStreamAndIsNeverClosed)
{
    control_->OpenStatus = STATUS_INVALID_PARAMETER;
    Adapter& adapter = Start();
    const OpenedStream opened = adapter.OpenStream(7, Format());
    EXPECT_EQ(opened.result.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(opened.stream, nullptr);
    driver_->RemoveAdapter(&adapter);
    // A stream whose open failed was never the driver's to close, so removal must not send a close
    // for it.
    EXPECT_EQ(Seen(control_->StreamsClosed), 0);
}

TEST_F(StreamTest, RemovalClosesOpenStreamsBeforeUninitialising)
{
    Open(0);
    Open(2);
    driver_->RemoveAdapter(adapter_);
    const std::vector<ULONG> commands = CommandsSeen();
    ASSERT_GE(commands.size(), 3u);
    // Compares just the last three commands, as start-up and the two opens come before them in the
    // log.
    EXPECT_EQ(std::vector<ULONG>(commands.end() - 3, commands.end()),
              (std::vector<ULONG>{SRB_CLOSE_STREAM, SRB_CLOSE_STREAM, SRB_UNINITIALIZE_DEVICE}));
}

TEST_F(StreamTest, ReadComesBackThroughTheStreamFilled)
{
    RecordReports();
    Stream& stream = Open();
    const Request read = stream.SendDataAsync(SRB_READ_DATA, Buffer(100));
    ASSERT_TRUE(read.Wait());
    const RequestResult result = read.Result();
    EXPECT_EQ(result.through, Notification::StreamRequestComplete);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    const PHW_STREAM_REQUEST_BLOCK srb = read.Srb();
    EXPECT_EQ(srb->Flags, ULONG{SRB_HW_FLAGS_STREAM_REQUEST | SRB_HW_FLAGS_DATA_TRANSFER});
    EXPECT_EQ(srb->NumberOfBuffers, 1u);
    EXPECT_EQ(srb->Irp->MdlAddress->ByteCount, 100u);
    const PKSSTREAM_HEADER header = read.StreamHeader();
    // The header's size includes the driver's extension, which follows the KSSTREAM_HEADER
    // directly.
    EXPECT_EQ(header->Size, sizeof(KSSTREAM_HEADER) + TEST_EXTENDED_HEADER_SIZE);
    EXPECT_EQ(header->DataUsed, 100u);
    // header + 1 points just past the standard header, so this index is the last byte of the
    // extension.
    EXPECT_EQ(reinterpret_cast<const UCHAR*>(header + 1)[TEST_EXTENDED_HEADER_SIZE - 1], 0xE7);
    const std::vector<uint8_t> data = read.Data();
    ASSERT_EQ(data.size(), 100u);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], TEST_DATA_BYTE(i)) << "byte " << i;
    EXPECT_EQ(TakeRules(), std::vector<std::string>{});
}

// A stream read steadily reuses the records of reads that are over; each
// still reaches the driver as fresh as the first: zeroed per-request area
// and extended header, its own buffer, its own status.
TEST_F(StreamTest, SteadyReadsReuseRecordsThatArriveZeroed)
{
    RecordReports();
    Stream& stream = Open();
    std::set<PHW_STREAM_REQUEST_BLOCK> srbs;
    for (size_t round = 0; round < 50; ++round) {
        // Cycles through 8, 9, 10 and back to 8, so consecutive reads differ in size and a length
        // left over in a reused record would be noticed.
        const size_t size = 8 + round % 3;
        // The handle goes out of scope at the end of each round, so no earlier read is still held
        // when the next is sent.
        const Request read = stream.SendDataAsync(SRB_READ_DATA, Buffer(size));
        ASSERT_TRUE(read.Wait());
        EXPECT_EQ(read.Result().status, STATUS_SUCCESS);
        EXPECT_EQ(read.Result().completionCount, 1u);
        EXPECT_EQ(read.StreamHeader()->DataUsed, size);
        EXPECT_EQ(read.Data().size(), size);
        srbs.insert(read.Srb());
    }
    EXPECT_EQ(Seen(control_->DirtyDataRequests), 0);
    // Fifty reads may use at most two distinct blocks; a host that took a new record each time
    // would show many more.
    EXPECT_LE(srbs.size(), 2u) << "reads one at a time took new records";
    EXPECT_EQ(TakeRules(), std::vector<std::string>{});
}

TEST_F(StreamTest, WriteDeliversItsBuffer)
{
    Stream& stream = Open(4);
    DataParameters data;
    data.buffer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const RequestResult result = stream.SendData(SRB_WRITE_DATA, data);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(control_->WrittenBytes, 16u);
    // The contents are compared for the first 8 bytes; the full length of 16 is checked through
    // WrittenBytes.
    EXPECT_EQ(std::vector<uint8_t>(control_->WrittenSeen, control_->WrittenSeen + 8),
              std::vector<uint8_t>(data.buffer.begin(), data.buffer.begin() + 8));
}

TEST_F(StreamTest, ControlRequestsReachTheStreamsControlCallback)
{
    Stream& stream = Open();
    EXPECT_EQ(stream.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    EXPECT_EQ(control_->LastState, KSSTATE_RUN);
    // Even a command the module does not implement has to be completed, and through the stream's
    // notification, not the device's.
    const RequestResult other = stream.SendControl(SRB_PROPOSE_DATA_FORMAT);
    EXPECT_EQ(other.status, STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(other.through, Notification::StreamRequestComplete);
}

struct StreamFaultCase {
    const char* name;
    TEST_DATA_COMPLETION how;
    std::string_view rule;
};

void PrintTo(const StreamFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class FaultyStreamCompletion : public StreamTest,
                               public ::testing::WithParamInterface<StreamFaultCase> {};

TEST_P(FaultyStreamCompletion, IsReported)
{
    RecordReports();
    Stream& stream = Open();
    control_->DataCompletion = GetParam().how;
    const RequestResult result = stream.SendData(SRB_READ_DATA, Buffer(8));
    // A completion made the wrong way still counts, so the sender is not left waiting; the fault
    // shows up in the reports alone.
    EXPECT_EQ(result.completionCount, 1u);
    EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(GetParam().rule)});
}

INSTANTIATE_TEST_SUITE_P(
    Host, FaultyStreamCompletion,
    ::testing::Values(
        StreamFaultCase{"WrongStreamObject", TestDataWrongStreamObject, rules::WrongStreamObject},
        StreamFaultCase{"AsDeviceRequest", TestDataAsDeviceRequest, rules::WrongNotification}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, OpenWithoutCallbacksIsReported)
{
    RecordReports();
    control_->OpenWithoutCallbacks = TRUE;
    Adapter& adapter = Start();
    // Missing callbacks do not fail the open: the caller gets a stream, and the verifier gets the
    // report.
    EXPECT_NE(adapter.OpenStream(1, Format()).stream, nullptr);
    EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(rules::StreamCallbackMissing)});
}

TEST_F(StreamTest, HeldRequestTimesOutIsCancelledAndIsReportedIfLeftAtClose)
{
    RecordReports();
    Stream& stream = Open();
    // Makes the module hold data requests until they are cancelled, so both reads below stay open.
    control_->DataCompletion = TestDataOnCancel;
    // One read times out after one second, the other has 0 and no time limit. A single tick must
    // therefore cause exactly one timeout call, for the first.
    const Request cancelled = stream.SendDataAsync(SRB_READ_DATA, Buffer(8, 1));
    const Request left = stream.SendDataAsync(SRB_READ_DATA, Buffer(8, 0));
    // Moves the timeout count by hand, so the test need not wait a real second.
    adapter_->TickOneSecond();
    EXPECT_EQ(Seen(control_->TimeoutCalls), 1);
    EXPECT_EQ(cancelled.Result().timeoutCalls, 1u);
    ASSERT_TRUE(adapter_->Cancel(cancelled));
    // Read without a Wait, so the cancelled request has to be complete by the time Cancel returns.
    EXPECT_EQ(cancelled.Result().status, STATUS_CANCELLED);
    EXPECT_EQ(cancelled.Result().through, Notification::StreamRequestComplete);
    // Closing finds the read that was neither completed nor cancelled; the one report expected
    // below is for it.
    adapter_->CloseStream(&stream);
    EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(rules::RequestNotCompleted)});
    EXPECT_FALSE(left.IsCompleted());
}

TEST_F(StreamTest, MasterClockStampsReadsInKernelTime)
{
    // Virtual time moves only when advanced, which makes the exact comparisons below possible.
    kernel::UseVirtualTime();
    Stream& stream = Open();
    MasterClock clock;
    clock.SetTime(5 * kernel::kSecond);
    ASSERT_EQ(stream.IndicateMasterClock(&clock).status, STATUS_SUCCESS);
    const Request first = stream.SendDataAsync(SRB_READ_DATA, Buffer(4));
    // Read straight after sending, without a Wait, so the header must be stamped before
    // SendDataAsync returns.
    EXPECT_EQ(first.StreamHeader()->PresentationTime.Time, 5 * kernel::kSecond);
    EXPECT_EQ(control_->ClockSystemTimeSeen, kernel::SystemTime());
    // The clock runs on from the time it was set to: 5 s plus the 2 s advanced here gives the 7 s
    // expected next.
    kernel::AdvanceVirtualTime(2 * kernel::kSecond);
    const Request second = stream.SendDataAsync(SRB_READ_DATA, Buffer(4));
    EXPECT_EQ(second.StreamHeader()->PresentationTime.Time, 7 * kernel::kSecond);
    // A null clock withdraws the master clock; later reads must say through the missing TIMEVALID
    // flag that their time means nothing.
    ASSERT_EQ(stream.IndicateMasterClock(nullptr).status, STATUS_SUCCESS);
    const Request unstamped = stream.SendDataAsync(SRB_READ_DATA, Buffer(4));
    EXPECT_EQ(unstamped.StreamHeader()->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID, 0u);
    // The time source is shared by the whole process, so it is put back for the tests that follow.
    kernel::UseRealTime();
}

TEST_F(StreamTest, ClockGoneIsReportedWhenQueried)
{
    RecordReports();
    Stream& stream = Open();
    {
        // Destroyed at the end of this block while the stream still has it as its master clock.
        MasterClock clock;
        stream.IndicateMasterClock(&clock);
    }
    // The read makes the module ask the vanished clock for the time; the host must recognise that
    // it is gone and report it.
    stream.SendData(SRB_READ_DATA, Buffer(4));
    EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(rules::UnknownMasterClock)});
}

}  // namespace
}  // namespace vexsim::host::testing

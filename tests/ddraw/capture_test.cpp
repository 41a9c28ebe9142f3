// Capture devices: buffers filled by the fields their N selects, what is
// written, flushes, and the driver's right to reuse a buffer the moment its
// event is set.
#include <atomic>
#include <memory>
#include <thread>

#include "tests/ddraw/ddraw_fixture.h"

namespace ddrawtest {
namespace {

using vexsim::kernel::AdvanceVirtualTime;
using vexsim::kernel::SystemTime;
using vexsim::kernel::UseVirtualTime;

// The tests run one video port by hand on a virtual clock: buffers are added to a capture device,
// Step brings fields, and each buffer's record, event and contents show what happened. Because
// fields come only from Step, the test decides which field meets which buffer and at what time. A
// buffer leaves the device by being filled or flushed, and both set its event. The device counters
// and the list of buffer returns confirm that this happens once for each accepted buffer.
constexpr LONGLONG kStart = 130'000'000'000'000'000LL;

class DxCaptureTest : public DdrawTest {
protected:
    // Virtual time is on before the port opens, so no field is stamped from the real clock.
    void SetUp() override
    {
        DdrawTest::SetUp();
        UseVirtualTime(kStart);
        open = OpenClientPort();
    }

    // A request gives the first line, the last line, N and the kind of capture, as in {20, 31, 1,
    // DDOPENCAPTURE_VBI}. A failed open is reported here, but the test goes on with the handle it
    // got.
    HANDLE Capture(const CaptureRequest& request = {})
    {
        const Opened capture = OpenCapture(open.kernelDirectDraw, open.kernelVideoPort, request);
        EXPECT_EQ(capture.result, kOk);
        return capture.handle;
    }

    OpenPort open;
};

// captured holds the field numbers expected in the three buffers, in rising order. The test steps
// up to its last entry and reads three entries, so it must have exactly as many as there are
// buffers.
struct EveryNCase {
    DWORD everyNFields;
    DWORD firstField;  // set through the video port before the fields
    std::vector<DWORD> captured;
};

class DxEveryNFieldsTest : public DxCaptureTest, public ::testing::WithParamInterface<EveryNCase> {};

// With N = 2 from field 7, six fields arrive, 7 to 12: the odd ones fill nothing, and 8, 10 and 12
// go to the buffers in the order these were added.
TEST_P(DxEveryNFieldsTest, FieldsWhoseNumberNDividesFillTheOldestBuffer)
{
    const EveryNCase& c = GetParam();
    const HANDLE capture = Capture({10, 249, c.everyNFields, DDOPENCAPTURE_VIDEO});
    ASSERT_EQ(SetFieldNumber(open.kernelDirectDraw, open.kernelVideoPort, c.firstField), kOk);
    CaptureBuffer buffers[3];
    for (CaptureBuffer& buffer : buffers)
        ASSERT_EQ(buffer.Add(capture), kOk);

    std::vector<int64_t> arrivals;
    for (DWORD field = c.firstField; field <= c.captured.back(); ++field) {
        // The clock moves before each field, so no two fields share a time and a stamp taken from
        // the wrong field shows.
        AdvanceVirtualTime(vexsim::kernel::kMillisecond);
        arrivals.push_back(SystemTime());
        Step(open.port);
    }

    for (size_t i = 0; i < 3; ++i) {
        CaptureBuffer& buffer = buffers[i];
        ASSERT_TRUE(buffer.Signalled()) << "buffer " << i;
        EXPECT_EQ(buffer.info.ddRVal, kOk);
        EXPECT_EQ(buffer.info.dwFieldNumber, c.captured[i]);
        EXPECT_EQ(buffer.info.bPolarity, c.captured[i] % 2);
        // arrivals starts at firstField, so field 10 in a run from 7 is entry 3.
        EXPECT_EQ(buffer.info.liTimeStamp.QuadPart, arrivals[c.captured[i] - c.firstField]);
        EXPECT_EQ(BurntInFieldNumber(buffer.Data()), c.captured[i]);
        EXPECT_EQ(ReturnsOf(buffer.event), 1u);
    }
    const CaptureDeviceView device = CaptureDevice(capture);
    EXPECT_EQ(device.counters.buffersFilled, 3u);
    EXPECT_EQ(device.counters.eventsSet, 3u);
    EXPECT_TRUE(device.held.empty());
}

// The last case starts at 0, which every N divides, so the very first field is captured. The names
// come out as Every2From7, since test names allow no punctuation.
INSTANTIATE_TEST_SUITE_P(
    EveryN, DxEveryNFieldsTest,
    ::testing::Values(EveryNCase{1, 7, {7, 8, 9}}, EveryNCase{2, 7, {8, 10, 12}},
                      EveryNCase{3, 0, {0, 3, 6}}),
    [](const ::testing::TestParamInfo<EveryNCase>& info) {
        return "Every" + std::to_string(info.param.everyNFields) + "From" +
               std::to_string(info.param.firstField);
    });

TEST_F(DxCaptureTest, FieldsWithoutBuffersAreLost)
{
    const HANDLE capture = Capture();
    // Fields 0 to 4 pass with nothing to fill; they still count, so the buffer added afterwards
    // gets number 5.
    Step(open.port, 5);
    CaptureBuffer buffer;
    ASSERT_EQ(buffer.Add(capture), kOk);
    EXPECT_FALSE(buffer.Signalled()) << "nothing fills a buffer but a field";
    Step(open.port);
    EXPECT_EQ(buffer.info.dwFieldNumber, 5u);
    EXPECT_EQ(FieldsArrived(open.port), 6u);
}

TEST_F(DxCaptureTest, EveryDeviceOfThePortTakesTheField)
{
    const HANDLE video = Capture({10, 249, 2, DDOPENCAPTURE_VIDEO});
    const HANDLE vbi = Capture({20, 31, 1, DDOPENCAPTURE_VBI});
    CaptureBuffer videoBuffer, vbiBuffer[2];
    ASSERT_EQ(videoBuffer.Add(video), kOk);
    for (CaptureBuffer& buffer : vbiBuffer)
        ASSERT_EQ(buffer.Add(vbi), kOk);
    // Fields 0 and 1 arrive. The video device takes only even numbers and gets field 0; the VBI
    // device takes both, one buffer each.
    Step(open.port, 2);
    EXPECT_EQ(videoBuffer.info.dwFieldNumber, 0u);
    EXPECT_EQ(vbiBuffer[0].info.dwFieldNumber, 0u);
    EXPECT_EQ(vbiBuffer[1].info.dwFieldNumber, 1u);
    EXPECT_EQ(vbiBuffer[1].info.bPolarity, 1u);
}

TEST_F(DxCaptureTest, PictureFillsExactlyTheBuffer)
{
    const HANDLE capture = Capture({0, 3, 1, DDOPENCAPTURE_VIDEO});
    CaptureBuffer mapped(4 * 640, 100);
    CaptureBuffer unmapped(4 * 640, 3000);
    // Described by its page and offset only.
    unmapped.mdl.MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    // The pointer goes along with the flag, so the writer has no ready mapping to use.
    unmapped.mdl.MappedSystemVa = nullptr;
    // All four bytes are non-zero, so a number burnt in with its top bytes lost would not read
    // back the same. The second buffer gets the next number.
    ASSERT_EQ(SetFieldNumber(open.kernelDirectDraw, open.kernelVideoPort, 0x01020304), kOk);
    for (CaptureBuffer* buffer : {&mapped, &unmapped}) {
        ASSERT_EQ(buffer->Add(capture), kOk);
        Step(open.port);
        EXPECT_EQ(buffer->info.ddRVal, kOk);
        EXPECT_EQ(BurntInFieldNumber(buffer->Data()), buffer->info.dwFieldNumber);
        EXPECT_TRUE(buffer->GuardIntact()) << "written outside the buffer";
        // Chroma of a YUY2 test picture sits at 0x80 in every odd byte.
        EXPECT_EQ(buffer->Data()[buffer->Size() - 1], 0x80);
    }
}

TEST_F(DxCaptureTest, PictureSourceIsPluggable)
{
    const HANDLE capture = Capture({20, 31, 1, DDOPENCAPTURE_VBI});
    std::vector<FieldPicture> asked;
    // The source writes to a local vector by reference, so it must not be called once the test has
    // ended.
    SetPictureSource(open.port, [&](const FieldPicture& field, uint8_t* buffer, size_t length) {
        asked.push_back(field);
        std::fill(buffer, buffer + length, 0x42);
    });
    CaptureBuffer buffer(1600 * 12);
    ASSERT_EQ(buffer.Add(capture), kOk);
    // Two fields but one buffer: the second finds nothing to fill, and the source is not asked for
    // it.
    Step(open.port, 2);
    ASSERT_EQ(asked.size(), 1u) << "only a field that fills a buffer is rendered";
    EXPECT_EQ(asked[0].fieldNumber, 0u);
    EXPECT_EQ(asked[0].kind, DWORD{DDOPENCAPTURE_VBI});
    EXPECT_EQ(asked[0].startLine, 20u);
    EXPECT_EQ(asked[0].endLine, 31u);
    EXPECT_EQ(asked[0].timeStamp, buffer.info.liTimeStamp.QuadPart);
    EXPECT_EQ(buffer.Data()[0], 0x42);
    EXPECT_EQ(buffer.Data()[buffer.Size() - 1], 0x42);

    // An empty source restores the built-in pattern. The next field is number 2, since fields 0
    // and 1 have gone by.
    SetPictureSource(open.port, {});
    CaptureBuffer again(1600 * 12);
    ASSERT_EQ(again.Add(capture), kOk);
    Step(open.port);
    EXPECT_EQ(BurntInFieldNumber(again.Data()), 2u) << "the test pattern is back";
}

TEST_F(DxCaptureTest, FlushGivesBackEveryBufferInTheOrderAdded)
{
    const HANDLE capture = Capture();
    CaptureBuffer buffers[4];
    for (CaptureBuffer& buffer : buffers)
        ASSERT_EQ(buffer.Add(capture), kOk);
    ASSERT_EQ(Flush(capture), kOk);

    const std::vector<BufferReturn> returns = BufferReturns();
    ASSERT_EQ(returns.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Events are compared by address, which ties each return to one particular buffer.
        EXPECT_EQ(returns[i].event, &buffers[i].event) << "in the order added";
        EXPECT_EQ(returns[i].capture, capture);
        EXPECT_TRUE(buffers[i].Signalled());
        EXPECT_EQ(buffers[i].info.ddRVal, kFlushedBuffer);
    }
    Step(open.port);
    EXPECT_EQ(BufferReturns().size(), 4u) << "no buffer is left to fill";
    // A flush of an empty device succeeds and returns nothing, so the counters below stay at four.
    EXPECT_EQ(Flush(capture), kOk) << "a flush with nothing held";
    const CaptureDeviceView device = CaptureDevice(capture);
    EXPECT_EQ(device.counters.buffersAdded, 4u);
    EXPECT_EQ(device.counters.buffersFlushed, 4u);
    EXPECT_EQ(device.counters.eventsSet, 4u);
}

TEST_F(DxCaptureTest, BufferStillHeldCannotBeAddedAgain)
{
    const HANDLE capture = Capture();
    CaptureBuffer buffer;
    ASSERT_EQ(buffer.Add(capture), kOk);
    EXPECT_EQ(buffer.Add(capture), kBadRecord);
    // The refused add is also recorded as a broken rule. The first add stays in force, and the
    // next field fills the buffer once.
    EXPECT_EQ(TakeRules(), std::vector<std::string>{std::string(rules::BufferAddedTwice)});
    Step(open.port);
    EXPECT_EQ(ReturnsOf(buffer.event), 1u);
    EXPECT_EQ(buffer.Add(capture), kOk) << "once given back it may come again";
}

TEST_F(DxCaptureTest, BufferMustBeInSystemMemoryWithItsRecords)
{
    const HANDLE capture = Capture();
    CaptureBuffer buffer;
    // The record is built by hand to go past the Add helper, so that one member at a time can be
    // wrong: first the memory type, then a missing event. Each has its own error.
    DDADDVPCAPTUREBUFF in{};
    in.hCapture = capture;
    in.pMDL = &buffer.mdl;
    in.pKEvent = &buffer.event;
    in.lpBuffInfo = &buffer.info;
    DWORD result = 0;
    in.dwFlags = DDADDBUFF_NONLOCALVIDMEM;
    DxApi(DD_DXAPI_ADDVPCAPTUREBUFFER, &in, sizeof in, &result, sizeof result);
    EXPECT_EQ(result, kNotServed);
    in.dwFlags = DDADDBUFF_SYSTEMMEMORY;
    in.pKEvent = nullptr;
    DxApi(DD_DXAPI_ADDVPCAPTUREBUFFER, &in, sizeof in, &result, sizeof result);
    EXPECT_EQ(result, kBadRecord);
    EXPECT_TRUE(CaptureDevice(capture).held.empty());
}

// The driver's buffer records, freed by its thread the moment the event is
// set: the interface must not touch them after that.
struct DriverBuffer {
    CaptureBuffer buffer{256};
};

TEST_F(DxCaptureTest, BufferRecordsMayBeFreedAsSoonAsTheEventIsSet)
{
    const HANDLE capture = Capture();
    constexpr int kRounds = 8;
    constexpr size_t kBuffers = 16;
    for (int round = 0; round < kRounds; ++round) {
        // The threads of a round refer to this counter; they are all joined before it goes out of
        // scope.
        std::atomic<size_t> freed{0};
        std::vector<std::thread> waiters;
        for (size_t i = 0; i < kBuffers; ++i) {
            auto* owned = new DriverBuffer;
            ASSERT_EQ(owned->buffer.Add(capture), kOk);
            // The thread takes over the records and deletes them itself. After this point the test
            // must not touch owned, as an event may already be set.
            waiters.emplace_back([owned, &freed] {
                const bool returned = owned->buffer.WaitFilledOrReturned();
                delete owned;
                if (returned)
                    ++freed;
            });
        }
        // Every waiter blocked on its event, so that it frees the records
        // the moment the event is set.
        const auto giveUp = std::chrono::steady_clock::now() + kEventually;
        while (vexsim::kernel::ThreadsWaiting() < kBuffers &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        // Eight of the sixteen buffers return through fields and eight through the flush, so both
        // ways of setting an event meet records that vanish at once.
        Step(open.port, kBuffers / 2);  // half filled, half flushed
        ASSERT_EQ(Flush(capture), kOk);
        for (std::thread& waiter : waiters)
            waiter.join();
        EXPECT_EQ(freed.load(), kBuffers);
    }
    // 8 rounds of 16 buffers make 128 events, one for each buffer.
    EXPECT_EQ(CaptureDevice(capture).counters.eventsSet, uint64_t{kRounds * kBuffers});
}

}  // namespace
}  // namespace ddrawtest

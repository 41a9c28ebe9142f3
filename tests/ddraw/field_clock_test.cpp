// The video port's field clock: timed at 59.94 fields per second on the
// kernel's (virtual) clock, fast, or stepped; its number set by the driver
// and jumped by a test.
#include "tests/ddraw/ddraw_fixture.h"

namespace ddrawtest {
namespace {

using vexsim::kernel::AdvanceVirtualTime;
using vexsim::kernel::SystemTime;
using vexsim::kernel::UseVirtualTime;

// Times are checked as this start plus an offset, so a time stamp counted from zero would not
// match.
constexpr LONGLONG kStart = 130'000'000'000'000'000LL;

// When field k arrives after the clock starts: k fields at 60000/1001 per
// second, in 100 ns units, rounded up.
LONGLONG FieldTime(uint64_t k)
{
    // Adding 59,999 before the division rounds up: field 1 is due at 166,833.3 and gives 166,834.
    // Each time is worked out from the start, so rounding does not add up: field 2 gives 333,667,
    // not twice 166,834. The product fits 64 bits up to about 1.8 billion fields.
    return static_cast<LONGLONG>((k * 10'000'000ull * 1001 + 59'999) / 60'000);
}

class DxFieldClockTest : public DdrawTest {
protected:
    void SetUp() override
    {
        DdrawTest::SetUp();
        open = OpenClientPort();
        capture = OpenCapture(open.kernelDirectDraw, open.kernelVideoPort).handle;
    }

    // Moves virtual time to `time` after the start and lets the clock catch up.
    void AdvanceTo(LONGLONG time)
    {
        // The step is worked out from the current time, so successive calls name points after the
        // start and do not add up. The wait is needed before counting, because the fields due are
        // delivered by the clock and not by this call.
        AdvanceVirtualTime(kStart + time - SystemTime());
        WaitForFieldClock(open.port);
    }

    OpenPort open;
    HANDLE capture = nullptr;
};

TEST_F(DxFieldClockTest, TimedClockRunsAt5994FieldsPerSecondOfVirtualTime)
{
    // Virtual time has to be in place before the timed clock starts, since field times count from
    // that moment.
    UseVirtualTime(kStart);
    SetFieldClock(open.port, FieldClock::Timed);
    for (uint64_t fields : {1u, 2u, 60u, 599u, 60000u}) {
        // One unit before field n only n - 1 fields may have arrived. The last round also tests
        // catching up: a single jump from field 599 has to deliver 59,400 fields.
        AdvanceTo(FieldTime(fields) - 1);
        EXPECT_EQ(FieldsArrived(open.port), fields - 1) << "just before field " << fields;
        AdvanceTo(FieldTime(fields));
        EXPECT_EQ(FieldsArrived(open.port), fields) << "at field " << fields;
    }
    EXPECT_EQ(FieldTime(60000), 1001 * vexsim::kernel::kSecond) << "60000 fields in 1001 s";
}

TEST_F(DxFieldClockTest, TimedFieldsCarryTheirArrivalTime)
{
    UseVirtualTime(kStart);
    SetFieldClock(open.port, FieldClock::Timed);
    CaptureBuffer buffers[3];
    for (CaptureBuffer& buffer : buffers)
        ASSERT_EQ(buffer.Add(capture), kOk);
    // One jump covers 59 fields, as field 60 is due only at 10,010,000 units. The stamps must
    // still be each field's own time and not the time after the jump.
    AdvanceTo(vexsim::kernel::kSecond);
    for (uint64_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(buffers[k].Signalled());
        // Numbers start at 0 but FieldTime counts from 1, so field number 0 carries the time of
        // FieldTime(1).
        EXPECT_EQ(buffers[k].info.dwFieldNumber, k);
        EXPECT_EQ(buffers[k].info.liTimeStamp.QuadPart, kStart + FieldTime(k + 1));
    }
}

TEST_F(DxFieldClockTest, FastClockFillsBuffersAndRestsWithoutThem)
{
    const HANDLE everySecond =
        OpenCapture(open.kernelDirectDraw, open.kernelVideoPort, {10, 249, 2, DDOPENCAPTURE_VIDEO})
            .handle;
    SetFieldClock(open.port, FieldClock::Fast);
    CaptureBuffer buffers[5];
    for (CaptureBuffer& buffer : buffers)
        ASSERT_EQ(buffer.Add(everySecond), kOk);
    for (DWORD i = 0; i < 5; ++i) {
        // The fast clock runs beside the test, so each buffer is waited for before its information
        // is read.
        ASSERT_TRUE(buffers[i].WaitFilledOrReturned());
        EXPECT_EQ(buffers[i].info.ddRVal, kOk);
        EXPECT_EQ(buffers[i].info.dwFieldNumber, 2 * i);
    }
    // Stepping stops the clock, so the number can be read without a race. Field 8 filled the last
    // buffer; a 9 here means that the clock rested from then on.
    SetFieldClock(open.port, FieldClock::Stepped);
    EXPECT_EQ(NextFieldNumber(open.port), 9u) << "no field after the last buffer was filled";
}

TEST_F(DxFieldClockTest, DriverSetsTheNextFieldNumber)
{
    ASSERT_EQ(SetFieldNumber(open.kernelDirectDraw, open.kernelVideoPort, 1000), kOk);
    EXPECT_EQ(NextFieldNumber(open.port), 1000u);
    CaptureBuffer buffer;
    ASSERT_EQ(buffer.Add(capture), kOk);
    // The number set is used by the next field itself, not by the one after it, and counting goes
    // on from there.
    Step(open.port);
    EXPECT_EQ(buffer.info.dwFieldNumber, 1000u);
    EXPECT_EQ(buffer.info.bPolarity, 0u);
    EXPECT_EQ(NextFieldNumber(open.port), 1001u);
}

TEST_F(DxFieldClockTest, SkippedFieldsLeaveAGap)
{
    CaptureBuffer first, second;
    ASSERT_EQ(first.Add(capture), kOk);
    ASSERT_EQ(second.Add(capture), kOk);
    Step(open.port);
    // Field 0 has arrived, numbers 1 to 5 are passed over, and the next field is number 6. Skipped
    // numbers do not count as arrived, so the total stays at 2.
    SkipFields(open.port, 5);
    Step(open.port);
    EXPECT_EQ(first.info.dwFieldNumber, 0u);
    EXPECT_EQ(second.info.dwFieldNumber, 6u);
    EXPECT_EQ(FieldsArrived(open.port), 2u);
}

TEST_F(DxFieldClockTest, DestroyingARunningPortStopsItsClock)
{
    SetFieldClock(open.port, FieldClock::Fast);
    CaptureBuffer buffer;
    ASSERT_EQ(buffer.Add(capture), kOk);
    // The clock may or may not have filled the buffer by now, so its result is left open. Either
    // way it must be given back exactly once.
    DestroyVideoPort(open.port);
    ASSERT_TRUE(buffer.Signalled()) << "filled, or given back at the close";
    EXPECT_EQ(ReturnsOf(buffer.event), 1u);
}

}  // namespace
}  // namespace ddrawtest

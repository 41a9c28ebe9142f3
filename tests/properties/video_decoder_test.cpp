// The analog video decoder set through the host: caps, the one standard,
// the decoder's line count and lock, and its output.
#include <gtest/gtest.h>

#include <string>

#include "tests/properties/property_fixture.h"

namespace {

using proptest::Bits;
using proptest::Make;

// Adds typed access to the decoder property set. The read is a template because caps, status and
// the plain values each answer with their own record type.
class VideoDecoder : public proptest::PropertyTest {
protected:
    template <class Record>
    proptest::Reply<Record> GetRecord(ULONG id)
    {
        return Get(Make<Record>(PROPSETID_VIDCAP_VIDEODECODER, id));
    }
    // Hands back the result unchecked, since setting a standard other than the supported one is
    // expected to fail.
    vexsim::host::RequestResult SetValue(ULONG id, ULONG value)
    {
        auto record = Make<KSPROPERTY_VIDEODECODER_S>(PROPSETID_VIDCAP_VIDEODECODER, id);
        record.Value = value;
        return Set(record).result;
    }
};

// The capabilities are compared as a whole, so an additional flag fails the test just as a missing
// one does.
TEST_F(VideoDecoder, CapsNameTheStandardAndWhatTheDecoderCanDo)
{
    auto reply = GetRecord<KSPROPERTY_VIDEODECODER_CAPS_S>(KSPROPERTY_VIDEODECODER_CAPS);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSPROPERTY_VIDEODECODER_CAPS_S));
    EXPECT_EQ(reply.record.StandardsSupported, ULONG(KS_AnalogVideo_NTSC_M));
    EXPECT_EQ(reply.record.Capabilities, ULONG(KS_VIDEODECODER_FLAGS_CAN_DISABLE_OUTPUT |
                                               KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED));
    EXPECT_EQ(reply.record.SettlingTime, 2u);
    EXPECT_EQ(reply.record.HSyncPerVSync, 6u);
}

// The match must be exact: the closely related NTSC_M_J is refused like PAL_B, and so is None.
TEST_F(VideoDecoder, StandardIsTheOneItRuns)
{
    auto reply = GetRecord<KSPROPERTY_VIDEODECODER_S>(KSPROPERTY_VIDEODECODER_STANDARD);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSPROPERTY_VIDEODECODER_S));
    EXPECT_EQ(reply.record.Value, ULONG(KS_AnalogVideo_NTSC_M));

    EXPECT_EQ(SetValue(KSPROPERTY_VIDEODECODER_STANDARD, KS_AnalogVideo_NTSC_M).status,
              STATUS_SUCCESS);
    for (ULONG other :
         {ULONG(KS_AnalogVideo_None), ULONG(KS_AnalogVideo_NTSC_M_J), ULONG(KS_AnalogVideo_PAL_B)})
        EXPECT_EQ(SetValue(KSPROPERTY_VIDEODECODER_STANDARD, other).status, STATUS_UNSUCCESSFUL)
            << other;
    // Neither the accepted set nor the refused ones may write to the chip. The log reaches back to
    // the start of the board, so it covers them all.
    EXPECT_TRUE(TakeWrittenRegisters().empty());
}

// One state of the chip's status inputs and the line count and lock flag a client should read for
// it.
struct StatusCase {
    uint8_t inputs;  // status register bits 4 (625 lines) and 6 (horizontal lock)
    ULONG lines;
    ULONG locked;
};

class DecoderStatus : public VideoDecoder, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DecoderStatus, ReportsLinesAndLockFromTheChip)
{
    const StatusCase& c = GetParam();
    // Both bits are in the mask, so a case that leaves a bit out of its inputs drives it to 0
    // instead of keeping the chip's earlier state.
    Chip().SetStatusInputs(
        vexsim::board::kStatusLineCount625 | vexsim::board::kStatusHorizontalLock, c.inputs);
    auto reply = GetRecord<KSPROPERTY_VIDEODECODER_STATUS_S>(KSPROPERTY_VIDEODECODER_STATUS);
    EXPECT_EQ(reply.result.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSPROPERTY_VIDEODECODER_STATUS_S));
    EXPECT_EQ(reply.record.NumberOfLines, c.lines);
    EXPECT_EQ(reply.record.SignalLocked, c.locked);
}

// All four combinations of the two bits, which shows that line count and lock are reported
// independently: 625 lines without lock is a valid answer.
INSTANTIATE_TEST_SUITE_P(Properties, DecoderStatus,
                         ::testing::Values(StatusCase{vexsim::board::kStatusHorizontalLock, 525, 1},
                                           StatusCase{0, 525, 0},
                                           StatusCase{vexsim::board::kStatusLineCount625, 625, 0},
                                           StatusCase{vexsim::board::kStatusLineCount625 |
                                                          vexsim::board::kStatusHorizontalLock,
                                                      625, 1}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                             // Gives names such as Lines525_Locked. They must differ between cases
                             // and use only letters, digits and underscores, as gtest requires.
                             return "Lines" + std::to_string(info.param.lines) +
                                    (info.param.locked ? "_Locked" : "_Unlocked");
                         });

// With polarity 0 the output is on while its bit (0x16 bit 7) is 0.
TEST_F(VideoDecoder, OutputEnableSwitchesTheOutput)
{
    // The order matters: the level goes 0, 1, 0, so the second and third sets must really change
    // the bit. Any nonzero value means on, so 5 drives the bit to 0 and reads back as 1.
    const struct {
        ULONG value;
        unsigned level;
        ULONG reads;
    } cases[] = {{1, 0, 1}, {0, 1, 0}, {5, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(SetValue(KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, c.value).status, STATUS_SUCCESS);
        EXPECT_EQ(Bits(Chip(), 0x16, 7, 1), c.level) << c.value;
        auto reply = GetRecord<KSPROPERTY_VIDEODECODER_S>(KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE);
        EXPECT_EQ(reply.result.actualBytesTransferred, sizeof(KSPROPERTY_VIDEODECODER_S));
        EXPECT_EQ(reply.record.Value, c.reads) << c.value;
    }
}

}  // namespace

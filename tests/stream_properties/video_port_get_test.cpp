// What the video-port streams tell their client about the decoder's feed
// to the graphics chip's video port, for the picture and for VBI.
#include <gtest/gtest.h>

#include "tests/stream_properties/stream_property_fixture.h"

namespace streamprops {
namespace {

// Keeps the two port streams side by side, so that a test can put the same question to both, each
// through its own property set.
class VideoPortGet : public StreamPropertyTest {
protected:
    // The video-port streams with the decoder capturing width x height.
    void OpenPorts(LONG width = 320, LONG height = 240)
    {
        // Opened first, so the decoder already has its size when the ports are opened and queried.
        // The stream is left open, because the ports' answers follow the current capture.
        OpenCapture(width, height);
        videoPort = &Open(1);
        vbiPort = &Open(3);
    }

    // Null until OpenPorts runs; a later call points both at streams of the adapter then in use.
    Stream* videoPort = nullptr;
    Stream* vbiPort = nullptr;
};

// The data info carries the current capture size and the decoder
// revision's VBI lines; everything the record does not name is 0, VBI's
// aspect ratio included.
TEST_F(VideoPortGet, DataInfoFollowsTheCaptureSizeAndTheDecoderRevision)
{
    struct Case {
        int revision;
        DWORD vbiLines;
        DWORD vrefLines;
    };
    // Both line counts drop by one from revision 3 to revision 4, so a driver that ignored the
    // revision would fail one of the rows.
    for (const Case& c : {Case{3, 19, 4}, Case{4, 18, 3}}) {
        SCOPED_TRACE(c.revision);
        // Starts a further adapter beside the one from SetUp. It has to come before OpenPorts,
        // which opens its streams on the current adapter.
        StartAdapter(BoardOfRevision(c.revision));
        OpenPorts();

        // With every byte preset to 0xAA, the fields expected to be 0 pass only if the driver
        // clears them.
        const auto video = Get<KS_AMVPDATAINFO>(*videoPort, KSPROPSETID_VPConfig,
                                                KSPROPERTY_VPCONFIG_VPDATAINFO, 0xAA);
        const auto vbi = Get<KS_AMVPDATAINFO>(*vbiPort, KSPROPSETID_VPVBIConfig,
                                              KSPROPERTY_VPCONFIG_VPDATAINFO, 0xAA);
        // These fields are the same for picture and VBI; the valid region and the aspect ratio
        // differ and are checked separately below.
        for (const auto* reply : {&video, &vbi}) {
            EXPECT_EQ(reply->result.status, STATUS_SUCCESS);
            EXPECT_EQ(reply->result.actualBytesTransferred, sizeof(KS_AMVPDATAINFO));
            const KS_AMVPDATAINFO& info = reply->record;
            EXPECT_EQ(info.dwSize, 80u);
            // One sixtieth of a second, rounded: 1000000 / 60 = 16666.7, so 16667.
            EXPECT_EQ(info.dwMicrosecondsPerField, 16667u);
            EXPECT_EQ(info.amvpDimInfo.dwFieldWidth, 320u);
            // A field holds the VBI lines and the picture: 240 + 19 = 259 lines for revision 3,
            // 240 + 18 = 258 for revision 4.
            EXPECT_EQ(info.amvpDimInfo.dwFieldHeight, 240u + c.vbiLines);
            EXPECT_EQ(info.amvpDimInfo.dwVBIWidth, 1600u);
            EXPECT_EQ(info.amvpDimInfo.dwVBIHeight, c.vbiLines);
            EXPECT_EQ(info.bEnableDoubleClock, 0);
            EXPECT_EQ(info.bEnableVACT, 0);
            EXPECT_EQ(info.bDataIsInterlaced, 1);
            EXPECT_EQ(info.lHalfLinesOdd, 0);
            EXPECT_EQ(info.bFieldPolarityInverted, 0);
            EXPECT_EQ(info.dwNumLinesInVREF, c.vrefLines);
            EXPECT_EQ(info.lHalfLinesEven, 0);
            EXPECT_EQ(info.dwReserved1, 0u);
        }
        const KS_RECT& region = video.record.amvpDimInfo.rcValidRegion;
        EXPECT_EQ(region.left, 0);
        EXPECT_EQ(region.top, static_cast<LONG>(c.vbiLines));
        EXPECT_EQ(region.right, 320);
        EXPECT_EQ(region.bottom, static_cast<LONG>(240 + c.vbiLines));
        EXPECT_EQ(video.record.dwPictAspectRatioX, 4u);
        EXPECT_EQ(video.record.dwPictAspectRatioY, 3u);

        // The VBI region ends where the picture begins but skips the first three lines: 19 - 3 =
        // 16 lines for revision 3 and 15 for revision 4. Its width is the VBI width of 1600, not
        // the picture's 320.
        const KS_RECT& vbiRegion = vbi.record.amvpDimInfo.rcValidRegion;
        EXPECT_EQ(vbiRegion.left, 0);
        EXPECT_EQ(vbiRegion.top, 3);
        EXPECT_EQ(vbiRegion.right, 1600);
        EXPECT_EQ(vbiRegion.bottom, static_cast<LONG>(c.vbiLines));
        EXPECT_EQ(vbi.record.dwPictAspectRatioX, 0u);
        EXPECT_EQ(vbi.record.dwPictAspectRatioY, 0u);
    }
}

TEST_F(VideoPortGet, TheMaximumPixelRateIsThirtyCaptureFramesASecond)
{
    OpenPorts(320, 240);
    // This item needs the longer record that carries a size. The helper leaves that size zero, so
    // the 320 x 240 in the reply has to come from the capture and not from the request.
    const auto rate = Get<KSVPMAXPIXELRATE>(*videoPort, KSPROPSETID_VPConfig,
                                            KSPROPERTY_VPCONFIG_MAXPIXELRATE, 0xAA,
                                            sizeof(KSVPSIZE_PROP));
    EXPECT_EQ(rate.result.status, STATUS_SUCCESS);
    EXPECT_EQ(rate.result.actualBytesTransferred, sizeof(KSVPMAXPIXELRATE));
    EXPECT_EQ(rate.record.Size.dwWidth, 320u);
    EXPECT_EQ(rate.record.Size.dwHeight, 240u);
    // 320 x 240 = 76800 pixels a frame, times 30 frames gives 2304000.
    EXPECT_EQ(rate.record.MaxPixelsPerSecond, 2304000u);
    EXPECT_EQ(rate.record.Reserved, 0u);
}

TEST_F(VideoPortGet, TheConnectionIsASixteenBitPortOfTheGraphicsChip)
{
    OpenPorts();
    for (Stream* stream : {videoPort, vbiPort}) {
        // Each port answers only to its own set; the host would refuse the other one before the
        // driver saw it.
        const GUID& set = stream == videoPort ? KSPROPSETID_VPConfig : KSPROPSETID_VPVBIConfig;
        // The item takes the longer multiple-data record: with one of 31 bytes the host answers in
        // the driver's place.
        const auto connect = Get<DDVIDEOPORTCONNECT>(*stream, set, KSPROPERTY_VPCONFIG_GETCONNECTINFO,
                                                     0xAA, sizeof(KSMULTIPLE_DATA_PROP));
        EXPECT_EQ(connect.result.status, STATUS_SUCCESS);
        EXPECT_EQ(connect.result.actualBytesTransferred, sizeof(DDVIDEOPORTCONNECT));
        EXPECT_EQ(connect.record.dwSize, sizeof(DDVIDEOPORTCONNECT));
        EXPECT_EQ(connect.record.dwPortWidth, 16u);
        EXPECT_TRUE(SameGuid(connect.record.guidTypeID, DDVPTYPE_QUILLON));
        // Flags and the reserved field start as 0xAA bytes, so these zeros were written by the
        // driver.
        EXPECT_EQ(connect.record.dwFlags, 0u);
        EXPECT_EQ(connect.record.dwReserved1, 0u);
    }
}

TEST_F(VideoPortGet, PixelFormatsAreYuy2AndVbiSamples)
{
    OpenPorts();
    const auto video = Get<DDPIXELFORMAT>(*videoPort, KSPROPSETID_VPConfig,
                                          KSPROPERTY_VPCONFIG_GETVIDEOFORMAT, 0xAA,
                                          sizeof(KSMULTIPLE_DATA_PROP));
    EXPECT_EQ(video.result.status, STATUS_SUCCESS);
    EXPECT_EQ(video.result.actualBytesTransferred, 32u);
    EXPECT_EQ(video.record.dwSize, 32u);
    EXPECT_EQ(video.record.dwFlags, static_cast<DWORD>(DDPF_FOURCC));
    // In memory order the bytes are 59 55 59 32, the characters YUY2.
    EXPECT_EQ(video.record.dwFourCC, 0x32595559u);
    EXPECT_EQ(video.record.dwYUVBitCount, 16u);
    // YUY2 stores two pixels in four bytes as Y, U, Y, V. Read as a little-endian 32-bit value, Y
    // is bytes 0 and 2, U is byte 1 and V is byte 3, which gives these three masks.
    EXPECT_EQ(video.record.dwYBitMask, 0x00FF00FFu);
    EXPECT_EQ(video.record.dwUBitMask, 0x0000FF00u);
    EXPECT_EQ(video.record.dwVBitMask, 0xFF000000u);
    EXPECT_EQ(video.record.dwYUVAlphaBitMask, 0u);

    // VBI samples have no colour masks: the reply leaves none of the
    // client's bytes behind.
    const auto vbi = Get<DDPIXELFORMAT>(*vbiPort, KSPROPSETID_VPVBIConfig,
                                        KSPROPERTY_VPCONFIG_GETVIDEOFORMAT, 0xAA,
                                        sizeof(KSMULTIPLE_DATA_PROP));
    EXPECT_EQ(vbi.result.status, STATUS_SUCCESS);
    EXPECT_EQ(vbi.record.dwSize, 32u);
    EXPECT_EQ(vbi.record.dwFlags, static_cast<DWORD>(DDPF_FOURCC));
    EXPECT_EQ(vbi.record.dwFourCC, 0x44494256u);
    // One byte a sample, against 16 bits a pixel for the picture.
    EXPECT_EQ(vbi.record.dwYUVBitCount, 8u);
    EXPECT_EQ(vbi.record.dwYBitMask, 0u);
    EXPECT_EQ(vbi.record.dwUBitMask, 0u);
    EXPECT_EQ(vbi.record.dwVBitMask, 0u);
    EXPECT_EQ(vbi.record.dwYUVAlphaBitMask, 0u);
}

// The host lets four bytes through for the 32-byte replies; the driver
// refuses them and writes nothing.
TEST_F(VideoPortGet, ARecordReplyNeedsRoomForTheRecord)
{
    OpenPorts();
    // Both items are tried on both ports, so all four combinations have to refuse a short buffer.
    for (ULONG id : {KSPROPERTY_VPCONFIG_GETCONNECTINFO, KSPROPERTY_VPCONFIG_GETVIDEOFORMAT}) {
        for (Stream* stream : {videoPort, vbiPort}) {
            SCOPED_TRACE(testing::Message() << "id " << id << ", stream " << stream->StreamNumber());
            const GUID& set = stream == videoPort ? KSPROPSETID_VPConfig : KSPROPSETID_VPVBIConfig;
            // 31 bytes is one short of the reply, so a driver that copied first and checked later
            // would be caught by the comparison of the data below.
            const auto reply = Send(*stream, set, id, KSPROPERTY_TYPE_GET,
                                    std::vector<uint8_t>(31, 0xAA), sizeof(KSMULTIPLE_DATA_PROP));
            // Shows that the refusal comes from the driver's own length check, as the request got
            // past the host's table.
            EXPECT_FALSE(reply.result.answeredByHost);
            EXPECT_EQ(reply.result.status, STATUS_BUFFER_TOO_SMALL);
            EXPECT_EQ(reply.result.actualBytesTransferred, 0u);
            EXPECT_EQ(reply.data, std::vector<uint8_t>(31, 0xAA));
        }
    }
}

TEST_F(VideoPortGet, OneConnectionOneFormatAndDecimationForThePicture)
{
    OpenPorts();
    struct Case {
        Stream* stream;
        GUID set;
        ULONG id;
        NTSTATUS status;
    };
    // The two ports differ in decimation: the picture port reports it, while the VBI port answers
    // that it is not implemented. The last two rows are gets that the driver does not implement.
    const Case cases[] = {
        {videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_NUMCONNECTINFO, STATUS_SUCCESS},
        {videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_NUMVIDEOFORMAT, STATUS_SUCCESS},
        {videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_DECIMATIONCAPABILITY, STATUS_SUCCESS},
        {vbiPort, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_NUMCONNECTINFO, STATUS_SUCCESS},
        {vbiPort, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_NUMVIDEOFORMAT, STATUS_SUCCESS},
        {vbiPort, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_DECIMATIONCAPABILITY,
         STATUS_NOT_IMPLEMENTED},
        {videoPort, KSPROPSETID_VPConfig, KSPROPERTY_VPCONFIG_INFORMVPINPUT, STATUS_NOT_IMPLEMENTED},
        {vbiPort, KSPROPSETID_VPVBIConfig, KSPROPERTY_VPCONFIG_SCALEFACTOR, STATUS_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stream " << c.stream->StreamNumber() << ", id " << c.id);
        // The buffer is larger than any answer here, so a refusal cannot be due to its size, and
        // the untouched bytes can be checked.
        const PropertyReply reply =
            Send(*c.stream, c.set, c.id, KSPROPERTY_TYPE_GET, std::vector<uint8_t>(32, 0xAA));
        EXPECT_EQ(reply.result.status, c.status);
        if (c.status == STATUS_SUCCESS) {
            // The length reported is that of the 32-bit value, not of the 32-byte buffer. The
            // value is 1 for the counts, and also for the decimation capability, where it means
            // yes.
            EXPECT_EQ(reply.result.actualBytesTransferred, 4u);
            EXPECT_EQ(RecordOf<ULONG>(reply.data), 1u);
        } else {
            // A refused get reports no bytes and must leave the client's buffer exactly as it was
            // sent.
            EXPECT_EQ(reply.result.actualBytesTransferred, 0u);
            EXPECT_EQ(reply.data, std::vector<uint8_t>(32, 0xAA));
        }
    }
}

}  // namespace
}  // namespace streamprops

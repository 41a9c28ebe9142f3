#include "gst/captions.h"

#include <cstring>

namespace vexsim::gst {

Line21Decoder::Line21Decoder()
{
    vbi_raw_decoder_init(&decoder_);
}

Line21Decoder::~Line21Decoder()
{
    vbi_raw_decoder_destroy(&decoder_);
}

std::string Line21Decoder::Configure(const KS_VBIINFOHEADER& info)
{
    vbi_raw_decoder_reset(&decoder_);
    decoder_.scanning = 525;
    decoder_.sampling_format = VBI_PIXFMT_YUV420;  // 8-bit samples, luma only
    decoder_.sampling_rate = static_cast<int>(info.SamplingFrequency);
    decoder_.bytes_per_line = static_cast<int>(info.StrideInBytes);
    // The first sample's time after the line's sync, in 10 ns units.
    decoder_.offset = static_cast<int>(static_cast<double>(info.ActualLineStartTime) * 1e-8 *
                                       info.SamplingFrequency);
    // One field a frame: its lines from StartLine on.
    decoder_.start[0] = static_cast<int>(info.StartLine);
    decoder_.count[0] = static_cast<int>(info.EndLine - info.StartLine + 1);
    decoder_.start[1] = 0;
    decoder_.count[1] = 0;
    decoder_.interlaced = FALSE;
    decoder_.synchronous = TRUE;
    frameBytes_ = static_cast<size_t>(decoder_.count[0]) * info.StrideInBytes;
    if ((vbi_raw_decoder_add_services(&decoder_, VBI_SLICED_CAPTION_525_F1, 0) &
         VBI_SLICED_CAPTION_525_F1) == 0)
        return "libzvbi cannot read line 21 at the VBI stream's sampling";
    copy_.resize(frameBytes_);
    return {};
}

bool Line21Decoder::Decode(const uint8_t* samples, size_t bytes, CaptionBytes* pair)
{
    // Before the first Configure frameBytes_ is 0 and nothing is decoded; bytes past one frame are
    // ignored.
    if (bytes < frameBytes_ || frameBytes_ == 0)
        return false;
    // The decoder takes writable samples.
    std::memcpy(copy_.data(), samples, frameBytes_);
    vbi_sliced sliced[32];
    const int lines = vbi_raw_decode(&decoder_, copy_.data(), sliced);
    for (int i = 0; i < lines; i++)
        if ((sliced[i].id & VBI_SLICED_CAPTION_525_F1) && sliced[i].line == 21) {
            (*pair)[0] = sliced[i].data[0];
            (*pair)[1] = sliced[i].data[1];
            return true;
        }
    return false;
}

}  // namespace vexsim::gst

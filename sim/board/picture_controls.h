// The decoder's picture controls acting on a pixel: luma gain about black
// (contrast, 216 is unity) plus an offset of one code per brightness step;
// U and V gains (254 and 180 are unity); then the chroma turned by the hue
// register, 90/128 of a degree a step. A monochrome picture has no chroma.
#pragma once

#include "sim/board/decoder_settings.h"
#include "sim/board/video_sources.h"

namespace vexsim::board {

class PictureControls {
public:
    PictureControls(const DecoderSettings& settings, bool monochrome);

    Yuv Apply(Yuv pixel) const;

private:
    int brightness_;
    int contrast_;
    int gainU_;
    int gainV_;
    int cosine_;  // of the hue angle, 1 << 14 for 1
    int sine_;
    bool monochrome_;
};

}  // namespace vexsim::board

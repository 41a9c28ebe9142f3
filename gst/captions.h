// Line 21 of the board's VBI fields as CEA-608 byte pairs: libzvbi's raw
// decoder, set up from the sampling the VBI stream's info header gives.
#pragma once

// The platform's declarations before GLib's (see controls.h).
#include "platform/ksmedia.h"

#include <libzvbi.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vexsim::gst {

using CaptionBytes = std::array<uint8_t, 2>;  // as sent, parity bits included

class Line21Decoder {
public:
    Line21Decoder();
    ~Line21Decoder();
    Line21Decoder(const Line21Decoder&) = delete;
    Line21Decoder& operator=(const Line21Decoder&) = delete;

    // Empty, or why libzvbi cannot slice captions at that sampling.
    std::string Configure(const KS_VBIINFOHEADER& info);
    // The pair on line 21 of one field-1 VBI frame, if it carries one.
    bool Decode(const uint8_t* samples, size_t bytes, CaptionBytes* pair);

private:
    vbi_raw_decoder decoder_;
    size_t frameBytes_ = 0;
    std::vector<uint8_t> copy_;
};

}  // namespace vexsim::gst

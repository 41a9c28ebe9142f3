// Where a capture's frames go as they arrive: the Y4M file, the contact
// sheet, the frame log and, with --json, the results. Every file is opened
// before the capture and put in place only when it is complete.
#pragma once

#include <memory>
#include <string>

#include "client/engine.h"
#include "tools/output_file.h"
#include "tools/pictures.h"
#include "client/y4m.h"

namespace vexsim::tool {

// What --out holds: Y4M (4:2:2 planar, with its header), or the driver's
// YUY2 bytes as they came (yuyv), or those with each byte pair swapped
// (uyvy).
enum class VideoFormat { Y4m, Yuyv, Uyvy };

struct CaptureOutputNames {
    std::string y4m, png, log;
    VideoFormat format = VideoFormat::Y4m;
    size_t sheetTiles = 0;  // tiles the contact sheet has room for
    int pngEvery = 1;       // every Kth picture goes on it
    bool json = false;      // log lines to the results too
};

class CaptureOutputs {
public:
    explicit CaptureOutputs(CaptureOutputNames names) : names_(std::move(names)) {}

    // Empty, or why an output cannot be written.
    std::string Open();
    // The negotiated layout and the fields a frame spans, before the first
    // frame; then each completed read. Empty, or why writing failed.
    std::string Start(const FrameLayout& layout, unsigned fieldsPerFrame);
    std::string Take(const Frame& frame);
    // The contact sheet written, every file put in place.
    std::string Finish();

    const FrameLayout& Layout() const { return layout_; }
    FrameRate Rate() const { return rate_; }
    // From the first picture's presentation time to the end of the last.
    LONGLONG Span() const { return firstTime_ < 0 ? 0 : endTime_ - firstTime_; }
    long long Drops() const { return drops_; }
    size_t Pictures() const { return pictures_; }

private:
    const CaptureOutputNames names_;
    OutputFile y4m_, png_, log_;
    FrameLayout layout_;
    FrameRate rate_;
    std::unique_ptr<ContactSheet> sheet_;
    size_t pictures_ = 0;
    long long drops_ = 0;
    LONGLONG firstTime_ = -1;
    LONGLONG endTime_ = 0;
    std::string chunk_;  // one Y4M frame, reused
};

}  // namespace vexsim::tool

/*
 * Sends each completed read of a capture to the files that were named and, with json set, to the
 * results. Open comes first; Start then fixes the layout and rate that Take relies on, and makes
 * the contact sheet. Take runs once a read and keeps the counts and times behind the accessors.
 * Finish writes the sheet and commits the files, so without it none is put in place.
 */
#include "tools/capture_outputs.h"

#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "client/catalogue.h"
#include "tools/global.h"

namespace vexsim::tool {
namespace {

// The log line of one completed read; units of 100 ns.
nlohmann::json LogLine(const Frame& frame)
{
    return {{"picture", frame.pictureNumber},
            {"drops", frame.dropCount},
            {"options", frame.options},
            {"option_names", OptionFlagNames(frame.options)},
            {"time", frame.presentation},
            {"duration", frame.duration},
            {"bytes", frame.bytes}};
}

}  // namespace

std::string CaptureOutputs::Open()
{
    const std::pair<OutputFile*, const std::string*> outputs[] = {
        {&y4m_, &names_.y4m}, {&png_, &names_.png}, {&log_, &names_.log}};
    for (const auto& [file, path] : outputs) {
        if (path->empty())
            continue;
        if (std::string error = file->Open(*path); !error.empty())
            return error;
        if (file->IsStandardOutput())
            ResultsToStandardError();
    }
    return {};
}

std::string CaptureOutputs::Start(const FrameLayout& layout, unsigned fieldsPerFrame)
{
    layout_ = layout;
    rate_ = RateOfFields(fieldsPerFrame);
    if (png_.IsOpen())
        sheet_ = std::make_unique<ContactSheet>(layout_, names_.sheetTiles);
    if (y4m_.IsOpen() && names_.format == VideoFormat::Y4m &&
        !y4m_.Write(Y4mHeader(layout_, rate_, layout_.height > kFieldLines)))
        return y4m_.Error();
    return {};
}

std::string CaptureOutputs::Take(const Frame& frame)
{
    const std::string line = LogLine(frame).dump() + "\n";
    if (names_.json)
        if (!(Results() << line))
            return ResultsError();
    if (log_.IsOpen() && !log_.Write(line))
        return log_.Error();
    // Such a read is logged above, but leaves the counts, times and picture files as they were.
    if (frame.bytes == 0)
        return {};  // a read a flush gave back is no picture
    drops_ = frame.dropCount;
    // A negative value marks that no picture has come yet; Span() is 0 until then.
    if (firstTime_ < 0)
        firstTime_ = frame.presentation;
    endTime_ = frame.presentation + frame.duration;
    // Tested before the count goes up, so the first picture is on the sheet; with pngEvery 3,
    // pictures 0, 3 and 6 follow suit.
    if (sheet_ && pictures_ % static_cast<size_t>(names_.pngEvery) == 0)
        sheet_->Add(frame.data, frame.bytes);
    pictures_++;
    if (y4m_.IsOpen()) {
        chunk_.clear();
        if (names_.format == VideoFormat::Y4m)
            AppendY4mFrame(frame.data, frame.bytes, layout_, &chunk_);
        else
            chunk_.assign(reinterpret_cast<const char*>(frame.data), frame.bytes);
        // Turns YUY2 order Y0 U Y1 V into U Y0 V Y1; an odd last byte would stay put.
        if (names_.format == VideoFormat::Uyvy)
            for (size_t at = 0; at + 1 < chunk_.size(); at += 2)
                std::swap(chunk_[at], chunk_[at + 1]);
        if (!y4m_.Write(chunk_))
            return y4m_.Error();
    }
    return {};
}

std::string CaptureOutputs::Finish()
{
    if (sheet_ && !png_.Write(sheet_->Png()))
        return png_.Error();
    // Stops at the first failed commit, with the files before it already in place.
    for (OutputFile* file : {&y4m_, &png_, &log_})
        if (file->IsOpen())
            if (std::string error = file->Commit(); !error.empty())
                return error;
    return {};
}

}  // namespace vexsim::tool

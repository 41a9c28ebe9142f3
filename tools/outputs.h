// What the tool writes: 4:2:2 planar Y4M from YUY2 frames, PNG pictures
// and contact sheets, JSON lines. Every file is written under a temporary
// name and renamed when complete, so a failed write leaves nothing under
// the final name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexsim::tool {

// Writes `bytes` to `path` through a temporary file; empty on success.
std::string WriteFileAtomically(const std::string& path, const std::string& bytes);

// The Y4M stream of YUY2 frames of width x height, at fps, interlaced or
// progressive. An interlaced frame is woven by the board from the field
// that completed it (even lines) and the one before (odd lines), so the
// bottom field comes first.
std::string Y4m(const std::vector<std::vector<uint8_t>>& frames, int width, int height,
                double fps, bool interlaced);

// RGB of YUY2 pictures tiled four to a row (one picture alone when one).
std::string YuyvContactSheetPng(const std::vector<std::vector<uint8_t>>& frames, int width,
                                int height);
// A grey picture of 8-bit samples, `width` a line.
std::string GreyPng(const std::vector<uint8_t>& samples, int width, int lines);

}  // namespace vexsim::tool

// What the board and its driver offer, as a user finds out before a
// capture: `info` (the driver module, the board and its INF values, the
// decoder's identity, the inputs, the filters with their pins and mediums,
// the streams and the property sets), `formats` (each stream's format
// ranges as the catalogue states them) and `controls` (every property with
// its type, range, step, default and current value from the driver's
// values records).
#pragma once

#include "tools/global.h"

namespace vexsim::tool {

int RunInfo(const Global& global);
int RunFormats(const Global& global);
int RunControls(const Global& global);

}  // namespace vexsim::tool

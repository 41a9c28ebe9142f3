// The checks of the controls (controls.h): round trips, values outside
// the range, and changes while a stream runs.
#pragma once

#include "tools/check/check.h"
#include "tools/check/controls.h"

namespace vexsim::check {

// Each announced value set reads back the same; the value before is put
// back afterwards.
void CheckRoundTrip(const Control& control, Findings& findings);
// Each value outside is refused or leaves the value as it was.
void CheckRefusesOutside(const Control& control, Findings& findings);
void CheckControlsWhileStreaming(Session& session, Findings& findings);

}  // namespace vexsim::check

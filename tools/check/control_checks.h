// The checks of the controls (controls.h): round trips, values outside
// the range, and changes while a stream runs.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "tools/check/check.h"
#include "tools/check/controls.h"

namespace vexsim::check {

// Each announced value set reads back the same; the value before is put
// back afterwards.
void CheckRoundTrip(const Control& control, Findings& findings);
// Each value outside is refused or leaves the value as it was.
void CheckRefusesOutside(const Control& control, Findings& findings);
// The announced properties, the streams they need open in `streams`.
// The controls with two values or more to go between.
std::vector<Control> ChangeableControls(Session& session,
                                        const std::vector<AnnouncedProperty>& properties);
// Client threads each setting every control through its values, pass
// after pass: `failures` counts the sets that failed, `running` the
// threads not done.
std::vector<std::thread> StartChanging(const std::vector<Control>& controls,
                                       std::atomic<int>& failures, std::atomic<int>& running);
void CheckControlsWhileStreaming(Session& session, OpenedStreams& streams,
                                 const std::vector<AnnouncedProperty>& properties,
                                 Findings& findings);

}  // namespace vexsim::check

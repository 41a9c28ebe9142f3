// The catalogue's property and event tables, as the host reads them.
#pragma once

#include "tools/check/check.h"

namespace vexsim::check {

void CheckPropertyTables(Session& session, Findings& findings);
void CheckEventTables(Session& session, Findings& findings);

}  // namespace vexsim::check

// A watcher of what the host hands a driver: told of every request just
// before the driver's callback sees it, on the sending thread, with a line
// that names it ("SRB_READ_DATA (0x0) to stream 1"). One process-wide; for
// a client that must name the last request when the driver goes down.
#pragma once

namespace vexsim::host {

using SendWatcher = void (*)(const char* request);

// Null: none.
void WatchSends(SendWatcher watcher);

}  // namespace vexsim::host

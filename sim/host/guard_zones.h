// Guard zones around every block the host hands a driver (a request's
// CommandData record and the buffers it points at, a data request's stream
// header and buffer, the per-request extension): each block sits between
// two zones of a fill pattern, as the platform's special pool places a
// buffer, and the request's first completion looks at them. A zone changed
// is a write past the block's end or before its start: a verifier report
// naming the request, the block and the byte's offset. Internal to
// sim/host.
#pragma once

#include <cstddef>
#include <new>

namespace vexsim::host::detail {

struct RequestState;

// A zero-filled block of `size` bytes between armed zones; null for 0.
void* NewGuardedBlock(size_t size, std::align_val_t alignment);
void FreeGuardedBlock(void* data, std::align_val_t alignment);

// Reports each block of the request written outside its bounds, then arms
// its zones again for the block's next use.
void CheckGuardZones(const RequestState& request, const void* caller);

}  // namespace vexsim::host::detail

// Spin locks held by the calling thread, for the host's rule that no
// notification is made while one is held.
#pragma once

#include <cstddef>

namespace vexsim::kernel {

size_t SpinLocksHeldByCurrentThread();

}  // namespace vexsim::kernel

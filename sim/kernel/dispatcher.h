// The dispatcher: one lock and one condition variable serve every wait,
// every event change and every move of virtual time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vexsim::kernel::detail {

struct Dispatcher {
    std::mutex lock;
    std::condition_variable changed;  // notified on every signal and clock move
    size_t waiting = 0;               // threads blocked in a wait
};

Dispatcher& TheDispatcher();

}  // namespace vexsim::kernel::detail

/*
 * Counts calls for each kind of system routine and makes a chosen one fail once. FailNthCall turns
 * a distance from now into an absolute call number, and CallFails compares each new count with it.
 * One lock guards the counts and the armed numbers.
 */
#include "sim/win32/call_faults.h"

#include <mutex>

namespace vexsim::win32 {
namespace {

struct CallFaults {
    std::mutex lock;
    uint64_t calls[kSystemCallKinds] = {};
    uint64_t failAt[kSystemCallKinds] = {};  // 0: none armed
    DWORD error[kSystemCallKinds] = {};
};

CallFaults &TheCallFaults() {
    static CallFaults faults;
    return faults;
}

}  // namespace

void FailNthCall(SystemCall call, uint64_t nth, DWORD error) {
    CallFaults &f = TheCallFaults();
    std::lock_guard<std::mutex> guard(f.lock);
    const int kind = static_cast<int>(call);
    // After 5 calls, nth 1 stores 6, the number CallFails gives the next call; a stored 0 matches
    // no call, since the count is raised before it is compared.
    f.failAt[kind] = nth == 0 ? 0 : f.calls[kind] + nth;
    f.error[kind] = error;
}

void ClearCallFaults() {
    CallFaults &f = TheCallFaults();
    std::lock_guard<std::mutex> guard(f.lock);
    for (uint64_t &at : f.failAt) at = 0;
}

uint64_t CallCount(SystemCall call) {
    CallFaults &f = TheCallFaults();
    std::lock_guard<std::mutex> guard(f.lock);
    return f.calls[static_cast<int>(call)];
}

bool CallFails(SystemCall call) {
    CallFaults &f = TheCallFaults();
    DWORD error = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(f.lock);
        const int kind = static_cast<int>(call);
        if (++f.calls[kind] != f.failAt[kind]) return false;
        // Disarmed as it fires, so later calls succeed until a new fault is armed.
        f.failAt[kind] = 0;
        error = f.error[kind];
    }
    SetLastError(error);
    return true;
}

}  // namespace vexsim::win32

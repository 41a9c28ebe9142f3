// The kernel's driver verifier: rule violations found by the simulated
// kernel services, and by the host through ReportViolation. By default a
// violation is printed to stderr with the rule and the caller and the
// process aborts; in record mode it is appended to a list a test reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexsim::kernel {

enum class VerifierMode { Abort, Record };

struct VerifierReport {
    std::string rule;
    std::string caller;  // module!symbol+0xoffset, or module+0xoffset
    std::string detail;
};

void SetVerifierMode(VerifierMode mode);
VerifierMode GetVerifierMode();

// Returns the recorded reports and clears the list.
std::vector<VerifierReport> TakeVerifierReports();

// Reports a violation of `rule` by the code that `caller`, a return
// address, returns to.
void ReportViolation(std::string_view rule, const void* caller, std::string detail = {});

// Names a code address (a function, say) by its module and symbol; hidden
// symbols get the module and the offset within it.
std::string DescribeCodeAddress(const void* address);

// The rules the kernel checks.
namespace rules {
inline constexpr std::string_view WaitAtRaisedIrql = "blocking wait at DISPATCH_LEVEL or above";
inline constexpr std::string_view DelayAtRaisedIrql = "delay at DISPATCH_LEVEL or above";
inline constexpr std::string_view ReleaseNotHeld = "spin lock released by a thread that does not hold it";
inline constexpr std::string_view SecondSpinLock = "spin lock acquired while another is held";
inline constexpr std::string_view IrqlRaisedDown = "IRQL raised to a lower level";
inline constexpr std::string_view IrqlLoweredUp = "IRQL lowered to a higher level";
inline constexpr std::string_view PoolFreedTwice = "pool block freed twice";
inline constexpr std::string_view FreeNotPool = "free of memory that is not from the pool";
inline constexpr std::string_view PoolWrongTag = "pool block freed with another tag";
inline constexpr std::string_view PoolHeaderCorrupt = "pool block header overwritten";
inline constexpr std::string_view PagedPoolAtRaisedIrql = "paged pool used at DISPATCH_LEVEL or above";
inline constexpr std::string_view PoolLeak = "pool block leaked";
inline constexpr std::string_view CallAbovePassive = "PASSIVE_LEVEL service called above PASSIVE_LEVEL";
inline constexpr std::string_view EventNotInitialised = "event used before it was initialised";
inline constexpr std::string_view WaitBlocksMissing = "wait on more objects than the thread's own wait blocks";
inline constexpr std::string_view ThreadStillRunning = "system thread still running";
inline constexpr std::string_view IrqlAtThreadExit = "system thread ended above PASSIVE_LEVEL";
inline constexpr std::string_view TerminateNotSystemThread = "PsTerminateSystemThread outside a system thread";
inline constexpr std::string_view InvalidHandle = "close of a handle that is not open";
inline constexpr std::string_view HandleLeft = "handle left open";
inline constexpr std::string_view NotReferenced = "dereference of an object not referenced";
inline constexpr std::string_view ReferenceLeft = "object reference left";
inline constexpr std::string_view NoStackLocation = "IRP sent with no stack location left";
inline constexpr std::string_view IrpCompletedTwice = "IRP completed twice or before it was sent";
inline constexpr std::string_view IrpNotReclaimed = "driver-allocated IRP completed past its sender";
}  // namespace rules

}  // namespace vexsim::kernel

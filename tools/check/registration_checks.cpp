// Registration: what DriverEntry hands the host, the start-up requests and
// the filters the adapter registers.
#include "platform/ks.h"
#include "tools/check/published.h"
#include "tools/check/registry.h"
#include "tools/check/runner.h"

namespace vexsim::check {
namespace {

bool IsPowerOfTwoLessOne(ULONG value)
{
    // Adding one to a run of low set bits clears them all: 7 & 8 = 0 passes, while 5 & 6 = 4
    // fails. 0 passes, and so does 0xFFFFFFFF, because the unsigned sum wraps to 0.
    return (value & (value + 1)) == 0;
}

// A refused registration ends the check, with the returned status given only as detail. The status
// is judged by itself only once the registration was accepted.
void CheckEntry(Session& session, Findings& findings)
{
    host::Driver& driver = session.Driver();
    const NTSTATUS status = driver.EntryStatus();
    if (!driver.IsRegistered()) {
        findings.Fail("the host refused the registration (" + driver.RegistrationError() +
                      "); DriverEntry returned " + StatusName(status));
        return;
    }
    if (status != STATUS_SUCCESS)
        findings.Fail("DriverEntry returned " + StatusName(status) +
                      " although StreamClassRegisterAdapter accepted the registration; the "
                      "contract wants its status passed on");
}

// Missing callbacks and zero extension sizes only warn, as a driver can register without them; a
// malformed alignment or name array fails.
void CheckRecord(Session& session, Findings& findings)
{
    host::Driver& driver = session.Driver();
    // The record is read only after this test, so a driver that did not register gets one finding
    // instead of several about its fields.
    if (!driver.IsRegistered()) {
        findings.Fail("no registration record: " + driver.RegistrationError());
        return;
    }
    const HW_INITIALIZATION_DATA& data = driver.Registration();
    if (data.HwCancelPacket == nullptr)
        findings.Warn("no HwCancelPacket: a client's cancel never reaches the driver");
    if (data.HwRequestTimeoutHandler == nullptr)
        findings.Warn("no HwRequestTimeoutHandler: a request that times out is never handled");
    if (data.DeviceExtensionSize == 0)
        findings.Warn("DeviceExtensionSize 0: the adapter has no extension of its own");
    if (data.PerStreamExtensionSize == 0)
        findings.Warn("PerStreamExtensionSize 0: streams have no extension of their own");
    if (!IsPowerOfTwoLessOne(data.BufferAlignment))
        findings.Fail("BufferAlignment " + std::to_string(data.BufferAlignment) +
                      ", the contract wants an alignment less one (0, 1, 3, 7, ...)");
    // A null array is accepted as long as the count is 0.
    if (data.NumNameExtensions != 0 && data.NameExtensionArray == nullptr)
        findings.Fail(std::to_string(data.NumNameExtensions) +
                      " name extensions announced without a NameExtensionArray");
    findings.Note("extensions: device " + std::to_string(data.DeviceExtensionSize) +
                  ", stream " + std::to_string(data.PerStreamExtensionSize) + ", request " +
                  std::to_string(data.PerRequestExtensionSize) + " bytes");
}

// One start-up request: answered once, with success, as an adapter request.
void CheckStartupRequest(const char* name, const std::optional<host::RequestResult>& result,
                         Findings& findings)
{
    // An empty result stands for a request that was not sent, which is kept apart from one sent
    // but left unanswered.
    if (!result) {
        findings.Fail(std::string(name) + " never sent: the request before it failed");
        return;
    }
    // Returns before the status and the completion path are looked at, since both describe a
    // completion. Those two are then tested independently, so one request can fail on both.
    if (!result->completed) {
        findings.Fail(std::string(name) + " never completed");
        return;
    }
    if (result->status != STATUS_SUCCESS)
        findings.Fail(std::string(name) + " answered " + StatusName(result->status));
    if (result->through != host::Notification::DeviceRequestComplete)
        findings.Fail(std::string(name) + " completed as a stream request");
}

void CheckStartup(Session& session, Findings& findings)
{
    host::Adapter* adapter = session.Adapter();
    if (adapter == nullptr) {
        findings.Fail("no adapter: the driver did not register");
        return;
    }
    const host::StartupResults& startup = adapter->Startup();
    // The first result is not optional in the start-up record; it converts to a filled optional
    // for this call, so the never-sent branch cannot apply to it.
    CheckStartupRequest("SRB_INITIALIZE_DEVICE", startup.initialize, findings);
    CheckStartupRequest("SRB_INITIALIZATION_COMPLETE", startup.initializationComplete, findings);
    CheckStartupRequest("SRB_GET_STREAM_INFO", startup.streamInfo, findings);
    // Orders are compared only when both later requests were sent. They must rise strictly: 1, 2,
    // 3 passes, while 2, 1, 3 fails at the first comparison.
    if (startup.initializationComplete && startup.streamInfo &&
        !(startup.initialize.order < startup.initializationComplete->order &&
          startup.initializationComplete->order < startup.streamInfo->order))
        findings.Fail("the start-up requests completed out of the order they were sent in");
    // The catalogue counts only for an initialized adapter, so a start-up that failed earlier adds
    // no catalogue finding here.
    if (adapter->IsInitialized() && !session.GetCatalogue().problem.empty())
        findings.Fail("SRB_GET_STREAM_INFO: " + session.GetCatalogue().problem);
    // Reports filed under a check's name are passed over, because the runner already turns those
    // into failures of that check.
    for (const AttributedReport& report : session.Reports())
        if (report.check == "start-up")
            findings.Fail("verifier during start-up: " + report.report.rule + " (" +
                          report.report.caller + ")");
}

void CheckFilters(Session& session, Findings& findings)
{
    // NeedsAdapter has already recorded the failure when it returns false, so returning is enough.
    if (!NeedsAdapter(session, findings))
        return;
    const std::vector<host::RegisteredFilter> filters = session.Adapter()->Filters();
    // An unknown category warns but a filter without pins fails. With no filters the loop adds
    // nothing and the note reads "0 filters".
    for (const host::RegisteredFilter& filter : filters) {
        const std::string name = "filter " + GuidText(filter.category);
        if (!IsKnownFilterCategory(filter.category))
            findings.Warn(name + ": not a category of the definitions");
        if (filter.pins.empty())
            findings.Fail(name + " registered with no pins");
    }
    findings.Note(std::to_string(filters.size()) + " filters");
}

}  // namespace

// The second string of an entry must equal a name in Categories(), because RunChecks selects by
// it; a misspelt one would never be run. The entries run in the order listed.
std::vector<Check> RegistrationChecks()
{
    return {
        {"registration.entry", "registration",
         "DriverEntry registers with StreamClassRegisterAdapter and returns its status",
         CheckEntry},
        {"registration.record", "registration",
         "the registration record names the callbacks the host calls and sane extension sizes",
         CheckRecord},
        {"registration.startup", "registration",
         "SRB_INITIALIZE_DEVICE, SRB_INITIALIZATION_COMPLETE and SRB_GET_STREAM_INFO are "
         "answered with success, in order, each once as an adapter request",
         CheckStartup},
        {"registration.filters", "registration",
         "the filters registered at SRB_INITIALIZATION_COMPLETE have known categories and pins",
         CheckFilters},
    };
}

}  // namespace vexsim::check

// The host's rules for a minidriver, reported through the kernel's verifier
// (abort by default; recorded when a test switched the verifier to record).
#pragma once

#include <string_view>

namespace vexsim::host::rules {

inline constexpr std::string_view UnknownRequest = "completion of a request the host did not send";
// RequestResult keeps the status of the first completion, while completionCount shows that there
// were more.
inline constexpr std::string_view CompletedTwice = "request completed twice";
// Adapter requests, which include SRB_OPEN_STREAM and SRB_CLOSE_STREAM, and a stream's own data
// and control requests are completed through different notifications.
inline constexpr std::string_view WrongNotification =
    "request completed through the notification of the other kind";
inline constexpr std::string_view WrongDeviceExtension =
    "adapter request completed with another device extension";
inline constexpr std::string_view WrongStreamObject =
    "stream request completed with another stream object";
// Checked by Adapter::OpenStream once the open has succeeded; one missing callback of the two is
// enough.
inline constexpr std::string_view StreamCallbackMissing =
    "stream opened without a data or control callback";
inline constexpr std::string_view UnknownMasterClock =
    "master clock queried with a handle the host did not hand out";
inline constexpr std::string_view UnsupportedClockFunction =
    "master clock queried for a function other than TIME_GET_STREAM_TIME";
// Separate from the IRQL rule below: holding a spin lock normally means DISPATCH_LEVEL, which that
// rule allows.
inline constexpr std::string_view CompletedUnderSpinLock =
    "request completed while a spin lock is held";
inline constexpr std::string_view CompletedAtWrongIrql =
    "request completed at an IRQL other than PASSIVE_LEVEL or DISPATCH_LEVEL";
inline constexpr std::string_view UnsupportedNotification =
    "notification the host does not support";
// Reported in two cases: the limit of AwaitResult passes, or CloseStream finds a data or control
// request of the stream still pending. In the first case the request stays pending and may yet
// complete, so the report means "not within the limit".
inline constexpr std::string_view RequestNotCompleted = "request never completed";
inline constexpr std::string_view WrittenOutsideBuffer =
    "buffer of a request written outside its bounds";
inline constexpr std::string_view CallbackStillRunning =
    "driver callback still running when its adapter is removed";
inline constexpr std::string_view UnknownFilterDevice =
    "filter registered on a device that is no adapter of the host";
inline constexpr std::string_view EventSignalledUnderSpinLock =
    "stream event signalled while a spin lock is held";
inline constexpr std::string_view EventOfUnknownStream =
    "stream event signalled on a stream object that is no open stream of the host";
inline constexpr std::string_view EventEntryNotEnabled =
    "stream event entry signalled that is not enabled: disabled, or never enabled";
inline constexpr std::string_view EventNotInTable =
    "stream event signalled that the stream's event table does not name";

}  // namespace vexsim::host::rules

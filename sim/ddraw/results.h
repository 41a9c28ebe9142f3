// The results the simulated DirectDraw kernel interface answers, and the
// verifier rules it reports.
#pragma once

#include <string_view>

#include "platform/ddkernel.h"

namespace vexsim::ddraw {

// ddRVal of a call:
//  - DD_OK: done.
//  - kBadRecord (DDERR_INVALIDPARAMS): a record of the wrong size or a
//    missing record (also reported to the verifier), or a value the call
//    cannot take: no callback, an event other than one display event,
//    several or no capture kinds, N of 0, a line range upside down, a
//    buffer without MDL, event or capture information, unregistering what
//    is not registered.
//  - kUnknownObject (DDERR_INVALIDOBJECT): a kernel handle that is not
//    open (never opened, closed, or closed by DirectDraw), of the wrong
//    kind, or not of the DirectDraw object the call names; a user-mode
//    DirectDraw handle or video-port ID that no client object has.
//  - kNotServed (DDERR_UNSUPPORTED): a function code this interface does
//    not serve, a buffer that is not in system memory, an event other than
//    the four display events.
//  - kRefused (DDERR_CURRENTLYNOTAVAIL): the default of the faults that
//    refuse a call.
inline constexpr DWORD kBadRecord = DDERR_INVALIDPARAMS;
inline constexpr DWORD kUnknownObject = DDERR_INVALIDOBJECT;
inline constexpr DWORD kNotServed = DDERR_UNSUPPORTED;
inline constexpr DWORD kRefused = DDERR_CURRENTLYNOTAVAIL;

// ddRVal in the DDCAPBUFFINFO of a buffer given back unfilled:
//  - by a flush;
//  - because its capture device was closed, by the driver or by DirectDraw.
inline constexpr DWORD kFlushedBuffer = DDERR_GENERIC;
inline constexpr DWORD kClosedBuffer = DDERR_INVALIDOBJECT;

namespace rules {
inline constexpr std::string_view WrongRecordSize = "DirectDraw call with a wrong record size";
inline constexpr std::string_view BufferAddedTwice =
    "capture buffer added while DirectDraw still holds it";
}  // namespace rules

}  // namespace vexsim::ddraw

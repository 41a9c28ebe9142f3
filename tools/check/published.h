// What the published kernel-streaming definitions fix, as the checks hold a
// driver to them: the GUIDs a client knows, the records of the published
// property sets, and the option flags of a stream header.
#pragma once

#include <optional>
#include <string>

#include "platform/ks.h"
#include "client/names.h"

namespace vexsim::check {

bool SameGuid(const GUID& a, const GUID& b);
bool IsNullGuid(const GUID& guid);
// "{73646976-0000-0010-8000-00AA00389B71}".
using tool::GuidText;

bool IsKnownMajorFormat(const GUID& guid);
// A subtype of the definitions, or one made of a four-character code.
bool IsKnownSubFormat(const GUID& guid);
bool IsKnownSpecifier(const GUID& guid);
// The major format a specifier's header describes; none for the bare one.
std::optional<GUID> MajorFormatOf(const GUID& specifier);

// A pin name of the video-capture family.
bool IsKnownPinName(const GUID& guid);
bool IsKnownFilterCategory(const GUID& guid);

// A property or event set by its name in the definitions, else its GUID.
std::string SetName(const GUID& set);

// The records a request of a published property carries.
struct PublishedRecord {
    ULONG propertySize = sizeof(KSPROPERTY);  // the request record
    ULONG dataSize = 0;  // the data record, or one entry of a list
    bool dataIsList = false;  // the reply is a list of such entries
    // The data record begins with a copy of the request's KSPROPERTY.
    bool dataEchoesProperty = false;
};
std::optional<PublishedRecord> PublishedPropertyRecord(const GUID& set, ULONG id);

// Every option flag a stream header may carry.
inline constexpr ULONG kDefinedOptionFlags =
    KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT | KSSTREAM_HEADER_OPTIONSF_PREROLL |
    KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY | KSSTREAM_HEADER_OPTIONSF_TYPECHANGED |
    KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY |
    KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID |
    KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM | KSSTREAM_HEADER_OPTIONSF_LOOPEDDATA;

// A status as its name ("STATUS_BUFFER_TOO_SMALL"), or its value in hex.
using tool::StatusName;

}  // namespace vexsim::check

// Names for the numbers the driver and the platform answer with: status
// codes, flag words, pin types, video standards, GUIDs and the board's
// inputs, as the tool prints them.
#pragma once

#include <optional>
#include <string>

#include "platform/ksmedia.h"

namespace vexsim::tool {

// STATUS_SUCCESS, ..., or the code in hex.
std::string StatusName(NTSTATUS status);
// "STOP", "ACQUIRE", "PAUSE", "RUN".
const char* StateName(KSSTATE state);

// A stream header's OptionsFlags: "key-frame|time-valid|duration-valid"
// ("none" for 0; unknown bits in hex).
std::string OptionFlagNames(ULONG options);
// A proc-amp Flags word: "manual", "auto", ...
std::string ProcAmpFlagNames(ULONG flags);
// A VBI frame's dwFrameFlags: "field1|vbi-info-changed", ...
std::string VbiFlagNames(ULONG flags);
// A decoder caps' Capabilities word: "can-disable-output|...".
std::string DecoderCapabilityNames(ULONG capabilities);
// Analog video standards of a bit mask: "ntsc-m|pal-b".
std::string StandardNames(ULONG standards);
// The standard named "ntsc-m", ..., if it is one.
std::optional<ULONG> StandardByName(const std::string& name);
// A crossbar pin type (KS_PhysConn_...): "composite", "s-video", ...
std::string PinTypeName(ULONG type);
// The platform's name of a GUID the driver uses, else the GUID in text.
std::string GuidName(const GUID& guid);
std::string GuidText(const GUID& guid);

// What the board's input carries when a connector is on it.
inline constexpr int kBoardInputs = 2;
const char* InputName(int input);  // "bars", "ramp"
// The input named by its number or its name, or -1.
int InputByName(const std::string& name);

}  // namespace vexsim::tool

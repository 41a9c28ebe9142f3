// The registry part of a board's INF file, as the platform's installer
// writes it into the device's driver key:
//
//   [Manufacturer]
//   %Maker%=VexCap.Models
//   [VexCap.Models]
//   %Device%=VexCap.Install,VEXCAP\QUILLON_CAPTURE
//   [VexCap.Install]
//   AddReg=VexCap.AddReg
//   [VexCap.AddReg]
//   HKR,,I2cAddress,,"0x8A"
//   HKR,,DefaultDecoderWidth,0x00010001,640
//
// The sections read are those the installer reads (inf_install.h): the
// AddReg sections the first model's install section names or, in a text
// without [Manufacturer], every section whose name ends in "AddReg". In
// them only HKR lines without a subkey count: values of the device's
// driver key (lines for the other roots are skipped). Lines are root,
// subkey, value name, flags, value. Flags empty or 0 give REG_SZ, stored
// as UTF-16 with its terminator; 0x00010001 REG_DWORD, a decimal or 0x-hex
// number; 0x00000001 REG_BINARY, the remaining fields one hex byte each.
// Fields may be quoted, with "" for a quote inside; ';' starts a comment
// outside quotes; a '\' at the end of a line continues it on the next one.
// Text is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel.h"
#include "sim/board/inf_install.h"
#include "sim/board/inf_text.h"

namespace vexsim::board {

struct InfValue {
    std::u16string name;
    ULONG type = REG_SZ;
    std::vector<uint8_t> data;  // as the registry holds it
    unsigned line = 0;          // where the value was given
};

struct InfAddReg {
    std::vector<InfValue> values;  // in the order given
    std::vector<InfError> errors;  // malformed lines, sections missing; in text order
};

// `family` is the platform's whose installer reads the text (inf_install.h).
InfAddReg ParseInfAddReg(std::string_view text, inf::Family family = inf::Family::Nt);

// Creates the device's driver key and writes the values into it; a later
// value of the same name replaces an earlier one, as the installer does.
void WriteDriverKey(PDEVICE_OBJECT device, const std::vector<InfValue>& values);

}  // namespace vexsim::board

// Which sections of an INF the platform's installer writes into the
// device's driver key. With a [Manufacturer] section: its first entry
// names the models section, whose first model names the install section
// and a hardware ID; the AddReg= directives of the install section name
// the sections, comma-separated. Include= and Needs= bring in the
// platform's own INF files, outside the board, and are not followed; a
// manufacturer entry's target-OS decorations are not either: the
// undecorated models section is read. Without a [Manufacturer] section
// every section whose name ends in "AddReg" is installed.
//
// The family of the platform decides the install section: the NT family
// reads its ".NTx86" or else ".NT" form where the text has one (its
// ".Services" beside it), the consumer family (98 SE, Me) only the
// undecorated section.
#pragma once

#include <vector>

#include "sim/board/inf_text.h"

namespace vexsim::board::inf {

struct InstalledAddReg {
    std::vector<const Section*> sections;  // in the order the installer reads them
    std::vector<InfError> errors;          // a section named but missing, ...
};

enum class Family { Nt, Consumer };

InstalledAddReg FindInstalledAddReg(const Document& document, Family family = Family::Nt);

}  // namespace vexsim::board::inf

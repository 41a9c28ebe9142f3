// Another board from an INF text: the text with values of its driver key
// replaced, added or removed, everything else as it was.
//
//   InfWithValues(DefaultInf(), {{"I2cAddress", "0x88"}, {"MUX0", std::nullopt}})
//
// A value is a string (REG_SZ), or nullopt to remove every line of that
// name. A value the text has is replaced in its first line (later lines of
// the name go); a new one is added at the end of the first AddReg section
// the installer reads. Changes apply in order. Only the sections the
// installer reads are touched (inf_install.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexsim::board {

using InfValueChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Throws std::invalid_argument when the installer would not read the text
// (a section missing, ...) or a value is to be added to a text without an
// AddReg section.
std::string InfWithValues(std::string_view infText, const InfValueChanges& changes);

}  // namespace vexsim::board
